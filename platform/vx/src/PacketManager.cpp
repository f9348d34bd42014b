/*
 * Serialises sending on a connection and keeps the packet type handlers by id, with lookups
 * sharing a lock that changes take exclusively.
 */
#include "VXR/Network/PacketManager.hpp"

#include <mutex>

namespace VXR::Network {

ConnectionBase::~ConnectionBase() = default;

bool ConnectionBase::SendBytes(const PacketHeader& header, const void* bytes, std::size_t size)
{
    // Covers the check and the whole write, so packets sent from several threads do not mix.
    const std::lock_guard lock(m_SendMutex);
    if (!IsConnected()) {
        return false;
    }
    if (!Write(header, bytes, size)) {
        ConnectionInterruptedInternal();
        return false;
    }
    return true;
}
PacketTypeHandlerBase::~PacketTypeHandlerBase() = default;

void PacketManager::UnregisterPacketType(std::uint64_t packetTypeID)
{
    // Declared outside the locked block so that the handler is destroyed after the lock is
    // released.
    std::unique_ptr<PacketTypeHandlerBase> removed;
    {
        std::unique_lock lock(m_Lock);
        const auto it = m_Handlers.find(packetTypeID);
        if (it == m_Handlers.end()) {
            return;
        }
        removed = std::move(it->second);
        m_Handlers.erase(it);
    }
}

bool PacketManager::IsPacketTypeRegistered(std::uint64_t packetTypeID) const
{
    std::shared_lock lock(m_Lock);
    return m_Handlers.contains(packetTypeID);
}

bool PacketManager::WithPacketTypeHandler(
    std::uint64_t packetTypeID, const std::function<void(PacketTypeHandlerBase&)>& action) const
{
    std::shared_lock lock(m_Lock);
    const auto it = m_Handlers.find(packetTypeID);
    if (it == m_Handlers.end()) {
        return false;
    }
    // Runs under the shared lock, so the handler cannot be removed meanwhile. The action must
    // therefore not unregister packet types here, as that waits for the exclusive lock.
    action(*it->second);
    return true;
}

} // namespace VXR::Network
