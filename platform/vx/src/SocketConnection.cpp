#include "VXR/Network/SocketConnection.hpp"

#include "VXR/Network/Protocol.hpp"

#include <cstring>
#include <utility>

namespace VXR::Network {

SocketConnection::SocketConnection(ConnectionID id, PacketManager& packets, Socket socket, MessageCallback onMessage,
    ClosedCallback onClosed, InterruptedCallback onInterrupted)
    : StreamConnection(packets, std::move(socket), nullptr, std::move(onMessage), std::move(onClosed)), m_ID(id),
      m_OnInterrupted(std::move(onInterrupted))
{
    // Clients send the daemon small requests only, never packets: any local process may connect.
    TakeRequestsOnly(kMaxRequestBytes);
}

void SocketConnection::ConnectionInterruptedInternal()
{
    // Runs under the send lock, often with the table's shared lock held: the removal is queued,
    // never done here.
    MarkDisconnected();
    if (m_OnInterrupted) {
        m_OnInterrupted(m_ID);
    }
}

std::optional<StreamConnection::Key> SocketConnection::SupersedeKey(
    const PacketHeader& header, const void* bytes, std::size_t size) const
{
    constexpr std::size_t kHead = 24;
    constexpr std::size_t kEdgeAt = 8;
    if (Protocol::IsMessageType(header.packetTypeID) || size < kHead) {
        return std::nullopt;
    }
    // Current data sent for a new subscription and published updates are kept apart.
    Key key{};
    const auto* body = static_cast<const std::byte*>(bytes);
    std::memcpy(key.data(), &header.packetTypeID, sizeof(header.packetTypeID));
    key[sizeof(header.packetTypeID)] = body[0];
    std::memcpy(key.data() + sizeof(header.packetTypeID) + 1, body + kEdgeAt, kHead - kEdgeAt);
    return key;
}

} // namespace VXR::Network
