#pragma once

// The connection's sending template, compiled into whoever sends packets.

#include "Common/Assert.hpp"
#include "Common/Network/PacketTypeHandler.hpp"

#include "VXR/Network/ConnectionBase.hpp"
#include "VXR/Network/PacketHeader.hpp"
#include "VXR/Network/PacketManager.hpp"

#include <cstdint>
#include <memory>

namespace VXR::Network {

template <typename TPacket>
bool ConnectionBase::SendPacket(const std::unique_ptr<TPacket>& packet, std::uint8_t sender)
{
    const std::uint64_t id = PacketTypeHandler<TPacket>::GetPacketTypeID();
    if (!GetPacketManager().IsPacketTypeRegistered(id)) {
        VXR::Assert(false, "The packet type '" + PacketTypeHandler<TPacket>::GetName() + "' is not registered!");
    }
    PacketHeader header;
    header.size = static_cast<std::uint32_t>(sizeof(TPacket));
    header.packetTypeID = id;
    header.sender = sender;
    return SendBytes(header, packet.get(), sizeof(TPacket));
}

} // namespace VXR::Network
