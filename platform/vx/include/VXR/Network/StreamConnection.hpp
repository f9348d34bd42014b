#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionBase.hpp"
#include "VXR/Network/PacketHeader.hpp"
#include "VXR/Network/PacketManager.hpp"
#include "VXR/Network/Protocol.hpp"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace VXR::Network {

// A connection over a Unix domain stream socket carrying envelope header + packet bytes. A
// received packet is read straight into the packet its type's handler makes; a protocol message
// is read into a byte buffer and handed to the message callback. A packet of an unknown type, or
// whose header names another size than its type's, closes the connection; so does anything that
// goes wrong while receiving. Reading runs on the core context; writing may happen on any thread.
// A write never waits for the peer: what the socket does not take at once is queued and written
// on the core context as the peer reads, so a slow or stalled peer holds up nobody else. A queued
// packet that a newer one supersedes (see SupersedeKey) is dropped from the queue; a peer that
// takes nothing for the write time limit, or whose queue would outgrow its limit, is dropped.
class VXR_EXPORT StreamConnection : public ConnectionBase {
public:
    using Socket = boost::asio::local::stream_protocol::socket;
    using ClosedCallback = std::function<void(StreamConnection&)>;
    // A protocol message (not a packet) and its body, on the core context.
    using MessageCallback = std::function<void(StreamConnection&, const PacketHeader&, std::vector<std::byte>)>;

    // The counter, when given, holds the bytes of this connection's received packets that are
    // still held by someone; it may outlive the connection.
    using ByteCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

    // What one connection may have announced and not yet received.
    static constexpr std::size_t kMaxReceiveBytes = std::size_t{8} << 20;
    // What all connections of the process together may have announced and not yet received.
    static constexpr std::uint64_t kDefaultProcessReceiveLimit = std::uint64_t{256} << 20;

    // An empty message callback refuses protocol messages: they close the connection.
    StreamConnection(PacketManager& packets, Socket socket, ByteCounter bytesInUse, MessageCallback onMessage,
        ClosedCallback onClosed);
    ~StreamConnection() override;

    // Starts reading packets.
    void Start();
    // Refuses further sends at once; the socket is closed on the core context.
    void Close() override;
    void ConnectionInterruptedInternal() override;

    // How long queued bytes may wait for the peer to take any of them.
    void SetWriteTimeout(std::chrono::milliseconds timeout) { m_WriteTimeout = timeout; }
    // What may wait in the send queue; a write that would queue more fails.
    void SetSendQueueLimit(std::size_t bytes) { m_SendQueueLimit = bytes; }
    std::size_t GetQueuedBytes();

    static constexpr std::size_t kDefaultSendQueueLimit = std::size_t{64} << 20;
    // How long a packet or message may take to arrive once its header has.
    void SetReceiveTimeout(std::chrono::milliseconds timeout) { m_ReceiveTimeout = timeout; }
    // A peer that only sends requests: any packet, or a message larger than the given size, closes
    // the connection. Such peers cannot tie up the limit of bytes still to arrive. Before Start().
    void TakeRequestsOnly(std::size_t maxMessageBytes)
    {
        m_TakesPackets = false;
        m_MaxMessageBytes = maxMessageBytes;
    }

    // Bytes announced by headers of all connections whose bodies have not fully arrived yet.
    static std::uint64_t GetBytesReceiving();
    static std::uint64_t GetProcessReceiveLimit();
    static void SetProcessReceiveLimit(std::uint64_t bytes);

protected:
    // What a packet is about, when a newer packet with the same key makes it pointless. Packets
    // of another kind about the same subject do not supersede it, and keep their order with it.
    struct Key {
        std::array<std::byte, 24> subject{};
        std::uint8_t kind = 0;
        bool operator==(const Key&) const = default;
    };

    bool Write(const PacketHeader& header, const void* bytes, std::size_t size) override;
    // None by default: every packet is written.
    virtual std::optional<Key> SupersedeKey(const PacketHeader& header, const void* bytes, std::size_t size) const;

private:
    void ReadHeader();
    void OnHeader();
    void ReadPacket();
    void ReadMessage();
    void OnPacket(const std::shared_ptr<void>& packet);
    void OnMessage(const std::shared_ptr<std::vector<std::byte>>& body);
    bool Reserve(std::uint64_t bytes);
    void ArmReceiveTimer();
    void EndReceive();
    bool Dropped(bool current);
    template <typename TFunction>
    void Guarded(const char* what, TFunction&& function);
    void CloseNow();
    std::shared_ptr<StreamConnection> Self();

    // A packet, or what is left of it, waiting for the peer; under the send lock.
    struct Pending {
        std::shared_ptr<const std::vector<std::byte>> bytes;
        std::size_t written = 0;
        std::optional<Key> key;
    };
    bool Enqueue(const PacketHeader& header, const void* bytes, std::size_t size, std::size_t written);
    void ArmFlush();
    void AwaitWritable();
    void OnWritable(const boost::system::error_code& error);
    void AwaitProgress(std::chrono::steady_clock::duration after);
    void OnWriteTimer(const boost::system::error_code& error);
    void FailWrites();

    PacketManager& m_Packets;
    Socket m_Socket;
    boost::asio::steady_timer m_ReceiveTimer;
    ByteCounter m_BytesInUse;
    PacketTypeHandlerBase::ReleaseCallback m_OnRelease;
    MessageCallback m_OnMessage;
    ClosedCallback m_OnClosed;
    PacketHeader m_Header;
    // The body being read; the read's completion holds it too, so the bytes outlive a close.
    std::shared_ptr<void> m_Packet;
    std::shared_ptr<std::vector<std::byte>> m_Message;
    std::uint64_t m_Reserved = 0;
    // Tells a receive timer's expiry from the body it was armed for.
    std::uint64_t m_ReceiveGeneration = 0;
    bool m_Closed = false;
    std::atomic<std::chrono::milliseconds> m_WriteTimeout{std::chrono::milliseconds(1000)};
    std::atomic<std::size_t> m_SendQueueLimit{kDefaultSendQueueLimit};
    // Under the send lock.
    std::deque<Pending> m_Queue;
    std::size_t m_QueuedBytes = 0;
    bool m_FlushArmed = false;
    std::chrono::steady_clock::time_point m_LastProgress;
    // Core context only.
    boost::asio::steady_timer m_WriteTimer;
    bool m_TakesPackets = true;
    std::size_t m_MaxMessageBytes = Protocol::kMaxMessageBytes;
    std::atomic<std::chrono::milliseconds> m_ReceiveTimeout{std::chrono::milliseconds(10000)};
};

} // namespace VXR::Network
