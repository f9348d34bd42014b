#include "VXR/Network/SocketConnection.hpp"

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

} // namespace VXR::Network
