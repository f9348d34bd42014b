/*
 * Keeps one handler object per packet type, keyed by the type's hash. Registering builds the
 * handler and stores it in m_Handlers; unregistering works out the same hash and hands it to the
 * overload that takes an ID.
 */
#pragma once

// The packet manager's member templates, compiled into whoever registers packet types.

#include "Common/Assert.hpp"
#include "Common/Log/Log.hpp"
#include "Common/Network/PacketTypeHandler.hpp"

#include "VXR/Network/PacketManager.hpp"

#include <memory>
#include <mutex>

namespace VXR::Network {

template <typename TPacket>
void PacketManager::RegisterPacketType()
{
    // Held until return, so the duplicate check and the insertion act as one step towards other
    // holders of m_Lock.
    std::unique_lock lock(m_Lock);
    const std::uint64_t id = PacketTypeHandler<TPacket>::GetPacketTypeID();
    const std::string& name = PacketTypeHandler<TPacket>::GetName();
    VXR::Assert(!m_Handlers.contains(id), [&] { return "Packet type: '" + name + "' is already registered!"; });
    m_Handlers.emplace(id, std::make_unique<PacketTypeHandler<TPacket>>(m_Core, m_Events));
    Log(EnumLogLevel::Verbose) << "Registered packet: [Name: '" << name << "', ID: '" << id << "']" << std::endl;
}

template <typename TPacket>
void PacketManager::UnregisterPacketType()
{
    UnregisterPacketType(PacketTypeHandler<TPacket>::GetPacketTypeID());
}

} // namespace VXR::Network
