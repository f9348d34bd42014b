#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionID.hpp"
#include "VXR/Network/StreamConnection.hpp"

#include <cstddef>
#include <functional>

namespace VXR::Network {

// A client connection of the daemon. An interrupted connection is marked at once and removed
// from the daemon's table later, on the core context.
class VXR_EXPORT SocketConnection final : public StreamConnection {
public:
    using InterruptedCallback = std::function<void(ConnectionID)>;

    // The largest request a client may send; every request is far smaller.
    static constexpr std::size_t kMaxRequestBytes = 4096;

    SocketConnection(ConnectionID id, PacketManager& packets, Socket socket, MessageCallback onMessage,
        ClosedCallback onClosed, InterruptedCallback onInterrupted);

    ConnectionID GetID() const { return m_ID; }
    void ConnectionInterruptedInternal() override;

private:
    ConnectionID m_ID;
    InterruptedCallback m_OnInterrupted;
};

} // namespace VXR::Network
