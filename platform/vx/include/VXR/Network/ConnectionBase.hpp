#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/PacketHeader.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace VXR::Network {

class PacketManager;

// One peer connection. Packets that arrive on it name it in their events; packets sent on it
// are written whole, one at a time, under its send lock.
class VXR_EXPORT ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    explicit ConnectionBase(PacketManager& packets) : m_PacketManager(packets) {}
    ConnectionBase(const ConnectionBase&) = delete;
    ConnectionBase& operator=(const ConnectionBase&) = delete;
    virtual ~ConnectionBase();

    bool IsConnected() const { return m_Connected.load(); }
    virtual void Close() = 0;

    // Writes envelope header and packet; the packet's bytes are no longer used on return.
    // Defined with the sending template (ServiceBase/Network/ConnectionBase.hpp).
    template <typename TPacket>
    bool SendPacket(const std::unique_ptr<TPacket>& packet, std::uint8_t sender);

    // Under the send lock: nothing when disconnected (false); a failed write interrupts the
    // connection (false).
    bool SendBytes(const PacketHeader& header, const void* bytes, std::size_t size);

    // A write failed: marks the connection disconnected and queues its removal. Takes no lock of
    // whoever lists the connection, so it may be called while their lock is held.
    virtual void ConnectionInterruptedInternal() = 0;

protected:
    // Header, then the bytes, whole; false when they could not all be written in time.
    virtual bool Write(const PacketHeader& header, const void* bytes, std::size_t size) = 0;
    void MarkDisconnected() { m_Connected = false; }
    PacketManager& GetPacketManager() const { return m_PacketManager; }
    // Held by every write; whoever closes the descriptor takes it too, so a write never reaches a reused one.
    std::mutex& GetSendMutex() { return m_SendMutex; }

private:
    PacketManager& m_PacketManager;
    std::mutex m_SendMutex;
    std::atomic<bool> m_Connected = true;
};

} // namespace VXR::Network
