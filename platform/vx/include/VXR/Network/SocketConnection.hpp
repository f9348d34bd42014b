#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionID.hpp"
#include "VXR/Network/StreamConnection.hpp"

#include <cstddef>
#include <functional>
#include <optional>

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

protected:
    // The daemon sends clients one kind of packet, an edge's transform data: a 24-byte head (the
    // update flag first, the edge from byte 8), then the record. A client that still waits for one
    // edge's record needs only the newest; a message is never superseded.
    std::optional<Key> SupersedeKey(const PacketHeader& header, const void* bytes, std::size_t size) const override;

private:
    ConnectionID m_ID;
    InterruptedCallback m_OnInterrupted;
};

} // namespace VXR::Network
