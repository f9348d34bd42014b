#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionBase.hpp"
#include "VXR/Network/PacketHeader.hpp"
#include "VXR/Network/PacketManager.hpp"

#include <boost/asio/local/stream_protocol.hpp>

#include <atomic>
#include <cstdint>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace VXR::Network {

// A connection over a Unix domain stream socket carrying envelope header + packet bytes. A
// received packet is read straight into the packet its type's handler makes; a packet of an
// unknown type, or whose header names another size than its type's, closes the connection.
// Everything runs on the core context.
class VXR_EXPORT StreamConnection final : public ConnectionBase {
public:
    using Socket = boost::asio::local::stream_protocol::socket;
    using ClosedCallback = std::function<void(StreamConnection&)>;

    // The counter, when given, holds the bytes of this connection's received packets that are
    // still held by someone; it may outlive the connection.
    using ByteCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

    StreamConnection(PacketManager& packets, Socket socket, ByteCounter bytesInUse, ClosedCallback onClosed);
    ~StreamConnection() override;

    // Starts reading packets.
    void Start();
    bool IsConnected() const override;
    void Close() override;

    // Queues header and packet bytes for writing, in order; the bytes are kept until written.
    void Send(const PacketHeader& header, std::shared_ptr<const void> packet);

private:
    struct Outgoing {
        PacketHeader header;
        std::shared_ptr<const void> packet;
    };

    void ReadHeader();
    void OnHeader();
    void OnBody();
    void WriteNext();
    void CloseNow();
    std::shared_ptr<StreamConnection> Self();

    PacketManager& m_Packets;
    Socket m_Socket;
    ByteCounter m_BytesInUse;
    PacketTypeHandlerBase::ReleaseCallback m_OnRelease;
    ClosedCallback m_OnClosed;
    PacketHeader m_Header;
    std::shared_ptr<void> m_Packet;
    std::deque<Outgoing> m_Outgoing;
    bool m_Closed = false;
};

} // namespace VXR::Network
