/*
 * Carries packets and messages over one stream socket. Reading is a chain on the socket's
 * executor: a header, then the body of a packet or a message, then its handler, and only then the
 * next header. Writing works under the send lock: Write hands the socket what it takes at once,
 * Enqueue keeps the rest, and OnWritable drains it while a timer watches that the peer makes
 * progress. Pending operations hold the connection alive through Self. CloseNow ends both
 * directions and takes effect once.
 */
#include "VXR/Network/StreamConnection.hpp"

#include "VXR/Network/Protocol.hpp"

#include "Common/Log/Log.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include <sys/socket.h>
#include <sys/uio.h>

namespace VXR::Network {

namespace {

// Peers announce sizes before they send the bytes; these bound what such announcements may hold.
std::atomic<std::uint64_t> g_BytesReceiving{0};
// Shared by the connections of the whole process. Reserve compares the sum of the bytes still to
// arrive with it.
std::atomic<std::uint64_t> g_ProcessReceiveLimit{StreamConnection::kDefaultProcessReceiveLimit};

} // namespace

// The release callback captures its own copy of the counter and not the connection, so a packet
// may be released after the connection is gone. Without a counter nothing is counted.
StreamConnection::StreamConnection(PacketManager& packets, Socket socket, ByteCounter bytesInUse,
    MessageCallback onMessage, ClosedCallback onClosed)
    : ConnectionBase(packets), m_Packets(packets), m_Socket(std::move(socket)), m_ReceiveTimer(m_Socket.get_executor()),
      m_BytesInUse(std::move(bytesInUse)),
      m_OnRelease([counter = m_BytesInUse](std::uint32_t size) {
          if (counter) {
              *counter -= size;
          }
      }),
      m_OnMessage(std::move(onMessage)), m_OnClosed(std::move(onClosed)), m_WriteTimer(m_Socket.get_executor())
{}

StreamConnection::~StreamConnection()
{
    // Gives back what a receive cut short still held. EndReceive sets the amount to zero, so
    // nothing is given back twice.
    g_BytesReceiving -= m_Reserved;
}

std::uint64_t StreamConnection::GetBytesReceiving()
{
    return g_BytesReceiving.load();
}

std::uint64_t StreamConnection::GetProcessReceiveLimit()
{
    return g_ProcessReceiveLimit.load();
}

// Applies to reservations made from now on; those already granted are kept even if they exceed the
// new limit.
void StreamConnection::SetProcessReceiveLimit(std::uint64_t bytes)
{
    g_ProcessReceiveLimit = bytes;
}

// Needs a shared pointer that already owns the connection, so it cannot be used in the
// constructor. That is why reading begins in Start.
std::shared_ptr<StreamConnection> StreamConnection::Self()
{
    return std::static_pointer_cast<StreamConnection>(shared_from_this());
}

void StreamConnection::Start()
{
    // Posted, so the first read begins on the socket's executor whichever thread calls this.
    boost::asio::post(m_Socket.get_executor(), [self = Self()] { self->ReadHeader(); });
}

// Marks the connection at once and leaves the socket to the executor, so it may be called from a
// handler or under the send lock, which CloseNow takes itself.
void StreamConnection::Close()
{
    MarkDisconnected();
    boost::asio::post(m_Socket.get_executor(), [self = Self()] { self->CloseNow(); });
}

void StreamConnection::CloseNow()
{
    if (m_Closed) {
        return;
    }
    // Set before the handler is called, so a close that comes back here while this one runs
    // returns at the top.
    m_Closed = true;
    MarkDisconnected();
    boost::system::error_code ignored;
    // Wakes a writer waiting for the peer, so the send lock is not held for a whole write time limit.
    m_Socket.shutdown(Socket::shutdown_both, ignored);
    {
        // Write uses the bare descriptor under this lock. Closing without it could free the number
        // in the middle of a send, and another file could then be given the same number.
        const std::lock_guard lock(GetSendMutex());
        m_Socket.close(ignored);
        m_Queue.clear();
        m_QueuedBytes = 0;
    }
    m_WriteTimer.cancel();
    // A read still pending has its own reference to its buffer, so dropping the packet here does
    // not free memory the read may write to.
    EndReceive();
    if (m_OnClosed) {
        // This may run inside a completion handler, where an exception would leave through the
        // executor's run loop.
        try {
            m_OnClosed(*this);
        } catch (const std::exception& e) {
            Log(EnumLogLevel::Error) << "Connection close handler failed: " << e.what() << std::endl;
        }
    }
}

void StreamConnection::ConnectionInterruptedInternal()
{
    MarkDisconnected();
    Close();
}

namespace {

// Bytes the socket took of the pieces, without waiting; -1 with errno set when it failed.
ssize_t SendNow(int fd, std::span<const iovec> pieces)
{
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces.data());
    message.msg_iovlen = pieces.size();
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an error code; without it the process would get
        // SIGPIPE, which ends it by default.
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            return sent;
        }
        // A full socket buffer is not a failure. Zero tells the caller to wait until the socket is
        // writable.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

} // namespace

// Without a key a packet never replaces a queued one. A derived connection that knows what its
// packets are about overrides this.
std::optional<StreamConnection::Key> StreamConnection::SupersedeKey(const PacketHeader&, const void*, std::size_t) const
{
    return std::nullopt;
}

std::size_t StreamConnection::GetQueuedBytes()
{
    const std::lock_guard lock(GetSendMutex());
    return m_QueuedBytes;
}

// Called under the send lock. True means that the bytes were sent or queued, not that the peer has
// them; false means that the packet could not be taken whole.
bool StreamConnection::Write(const PacketHeader& header, const void* bytes, std::size_t size)
{
    const int fd = m_Socket.native_handle();
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    // Only with an empty queue may bytes go straight to the socket. Otherwise they would overtake
    // queued packets or land in the middle of one that is half sent.
    if (m_Queue.empty()) {
        // Header and body go out in one call, without first being copied together.
        const std::array<iovec, 2> pieces = {{
            {const_cast<PacketHeader*>(&header), sizeof(header)},
            {const_cast<void*>(bytes), size},
        }};
        const ssize_t sent = SendNow(fd, pieces);
        if (sent < 0) {
            Log(EnumLogLevel::Info) << "Connection write failed: " << std::strerror(errno) << std::endl;
            return false;
        }
        written = static_cast<std::size_t>(sent);
        if (written == sizeof(header) + size) {
            return true;
        }
        // The queue was empty until now, so the time limit for progress starts here and not at
        // some earlier write.
        m_LastProgress = std::chrono::steady_clock::now();
    }
    return Enqueue(header, bytes, size, written);
}

namespace {

// A publication sends the same packet to every subscriber: the connections that have to queue it
// share one copy of its bytes, for as long as one of them still holds it.
std::shared_ptr<const std::vector<std::byte>> SharedCopy(const PacketHeader& header, const void* bytes, std::size_t size)
{
    // One mutex for the whole process, since connections with different send locks meet here.
    static std::mutex mutex;
    // Weak, so the bytes are freed as soon as no queue holds them.
    static std::weak_ptr<const std::vector<std::byte>> last;
    const std::lock_guard lock(mutex);
    auto copy = last.lock();
    // The sizes are compared first, which keeps both comparisons of the contents within the copy.
    // With a size of zero the body pointer is not used.
    if (copy && copy->size() == sizeof(header) + size && std::memcmp(copy->data(), &header, sizeof(header)) == 0 &&
        (size == 0 || std::memcmp(copy->data() + sizeof(header), bytes, size) == 0)) {
        return copy;
    }
    auto made = std::make_shared<std::vector<std::byte>>(sizeof(header) + size);
    std::memcpy(made->data(), &header, sizeof(header));
    if (size > 0) {
        std::memcpy(made->data() + sizeof(header), bytes, size);
    }
    last = made;
    return made;
}

} // namespace

bool StreamConnection::Enqueue(const PacketHeader& header, const void* bytes, std::size_t size, std::size_t written)
{
    const std::size_t total = sizeof(header) + size;
    // A packet partly in the socket has to be finished whatever follows it.
    const auto key = written == 0 ? SupersedeKey(header, bytes, size) : std::nullopt;
    auto superseded = m_Queue.end();
    if (key) {
        superseded = std::find_if(m_Queue.begin(), m_Queue.end(),
            [&](const Pending& queued) { return queued.written == 0 && queued.key == key; });
    }
    // A packet that will be replaced makes room for the new one. With 1000 bytes queued, 400 of
    // them replaced, 600 new and a limit of 1200, the sum is exactly 1200 and is accepted; without
    // the replacement it would be 1600 and refused.
    const std::size_t replaced = superseded == m_Queue.end() ? 0 : superseded->bytes->size();
    const std::size_t limit = m_SendQueueLimit.load();
    if (m_QueuedBytes - replaced + total - written > limit) {
        Log(EnumLogLevel::Error) << "Connection send queue would exceed its limit of " << limit << " bytes ("
                                 << m_QueuedBytes << " queued, " << total - written << " more)" << std::endl;
        return false;
    }
    auto copy = SharedCopy(header, bytes, size);
    if (superseded != m_Queue.end()) {
        m_QueuedBytes -= replaced;
        // In its place, so that an edge updated often is not pushed back behind the others; unless
        // a message or another packet about the same subject follows it, which the new one must
        // not overtake.
        const bool barrierAfter = std::any_of(std::next(superseded), m_Queue.end(),
            [&](const Pending& queued) { return !queued.key || queued.key->subject == key->subject; });
        if (!barrierAfter) {
            // The pointer is exchanged and the old bytes are left alone, since other connections
            // may still be sending them.
            superseded->bytes = std::move(copy);
            m_QueuedBytes += total;
            return true;
        }
        // The new packet goes to the back instead, behind whatever it must not overtake. The old
        // one's bytes were already subtracted above.
        m_Queue.erase(superseded);
    }
    m_Queue.push_back(Pending{std::move(copy), written, key});
    // The whole packet is counted, with the part already sent, because OnWritable subtracts the
    // whole size when the packet is finished.
    m_QueuedBytes += total;
    ArmFlush();
    return true;
}

// Under the send lock, on any thread: the socket's waits belong to the core context.
void StreamConnection::ArmFlush()
{
    // One wait serves the whole queue. The flag stays set until the queue has drained or writing
    // has ended, so packets added meanwhile start no second wait.
    if (m_FlushArmed) {
        return;
    }
    m_FlushArmed = true;
    boost::asio::post(m_Socket.get_executor(), [self = Self()] {
        // A close that came first has dropped the queue; a timer now would only keep this alive.
        if (self->m_Closed) {
            return;
        }
        self->AwaitProgress(self->m_WriteTimeout.load());
        self->AwaitWritable();
    });
}

void StreamConnection::AwaitWritable()
{
    m_Socket.async_wait(Socket::wait_write, [self = Self()](const boost::system::error_code& error) {
        self->OnWritable(error);
    });
}

void StreamConnection::OnWritable(const boost::system::error_code& error)
{
    // Other threads may be adding to the queue through Write at the same time.
    const std::lock_guard lock(GetSendMutex());
    const int fd = m_Socket.native_handle();
    if (error || m_Closed || fd < 0 || m_Queue.empty()) {
        m_FlushArmed = false;
        return;
    }
    while (!m_Queue.empty()) {
        Pending& front = m_Queue.front();
        // Continues where the last send stopped: of 1000 bytes with 300 written, the 700 from
        // offset 300 on are offered.
        const iovec rest{const_cast<std::byte*>(front.bytes->data()) + front.written, front.bytes->size() - front.written};
        const ssize_t sent = SendNow(fd, {&rest, 1});
        if (sent < 0) {
            Log(EnumLogLevel::Info) << "Connection write failed: " << std::strerror(errno) << std::endl;
            FailWrites();
            return;
        }
        // The socket is full. The packet stays at the front, and the wait below resumes it.
        if (sent == 0) {
            break;
        }
        m_LastProgress = std::chrono::steady_clock::now();
        front.written += static_cast<std::size_t>(sent);
        // A send that took only a part means the same, so trying again at once would gain little.
        if (front.written < front.bytes->size()) {
            break;
        }
        m_QueuedBytes -= front.bytes->size();
        m_Queue.pop_front();
    }
    // Emptiness is tested and the flag cleared under one lock, so a packet queued right afterwards
    // arms a new wait and is not left lying.
    if (m_Queue.empty()) {
        m_FlushArmed = false;
        m_WriteTimer.cancel();
        return;
    }
    AwaitWritable();
}

void StreamConnection::AwaitProgress(std::chrono::steady_clock::duration after)
{
    m_WriteTimer.expires_after(after);
    m_WriteTimer.async_wait([self = Self()](const boost::system::error_code& error) { self->OnWriteTimer(error); });
}

void StreamConnection::OnWriteTimer(const boost::system::error_code& error)
{
    // The timer was cancelled or set anew, so this expiry no longer counts.
    if (error) {
        return;
    }
    const std::lock_guard lock(GetSendMutex());
    if (m_Closed || m_Queue.empty()) {
        return;
    }
    const auto timeout = m_WriteTimeout.load();
    // Progress does not move the timer; it only records the time, and the rest is worked out here.
    // With a limit of 5000 ms and the last progress 2000 ms ago, the timer is set for another 3000
    // ms.
    const auto waited = std::chrono::steady_clock::now() - m_LastProgress;
    if (waited < timeout) {
        AwaitProgress(timeout - waited);
        return;
    }
    // A peer that stops reading must not have the daemon keep its bytes.
    Log(EnumLogLevel::Error) << "Connection write timed out after " << timeout.count() << " ms" << std::endl;
    FailWrites();
}

// Under the send lock, on the core context.
void StreamConnection::FailWrites()
{
    // The rest of a half-sent packet is lost here, after which the peer could not tell where the
    // next one begins. The stream cannot be used again, so the connection is interrupted below.
    m_Queue.clear();
    m_QueuedBytes = 0;
    m_FlushArmed = false;
    m_WriteTimer.cancel();
    // A connection already marked as disconnected has been dealt with, so the interruption is not
    // reported again.
    if (IsConnected()) {
        ConnectionInterruptedInternal();
    }
}

// Runs a step of the reading chain. Whatever it throws closes this one connection and does not
// reach the executor, where it would affect the others too.
template <typename TFunction>
void StreamConnection::Guarded(const char* what, TFunction&& function)
{
    try {
        function();
    } catch (const std::exception& e) {
        Log(EnumLogLevel::Error) << what << ": " << e.what() << ", closing the connection" << std::endl;
        CloseNow();
    } catch (...) {
        Log(EnumLogLevel::Error) << what << ", closing the connection" << std::endl;
        CloseNow();
    }
}

// Asked at the start of a read and on its completion; true means that the caller must stop. The
// argument is false when the body just read is no longer the one the connection is waiting for.
bool StreamConnection::Dropped(bool current)
{
    if (m_Closed) {
        return true;
    }
    // Closing was asked for, or a write failed: what arrives now has nobody to go to.
    if (!current || !IsConnected()) {
        CloseNow();
        return true;
    }
    return false;
}

void StreamConnection::ReadHeader()
{
    if (Dropped(true)) {
        return;
    }
    // Completes only with a whole header or an error, so OnHeader never sees a part of one.
    boost::asio::async_read(m_Socket, boost::asio::buffer(&m_Header, sizeof(m_Header)),
        [self = Self()](const boost::system::error_code& error, std::size_t) {
            if (self->Dropped(true)) {
                return;
            }
            if (error) {
                // The end of the stream between two packets is a normal goodbye, and an aborted
                // read is the connection's own close. Neither is logged.
                if (error != boost::asio::error::eof && error != boost::asio::error::operation_aborted) {
                    Log(EnumLogLevel::Info) << "Connection read failed: " << error.message() << std::endl;
                }
                self->CloseNow();
                return;
            }
            self->Guarded("Receiving a packet failed", [&] { self->OnHeader(); });
        });
}

void StreamConnection::OnHeader()
{
    if (Protocol::IsMessageType(m_Header.packetTypeID)) {
        ReadMessage();
    } else {
        ReadPacket();
    }
}

// Claims room for a body before memory is allocated for it. On refusal nothing is claimed and the
// reason has been logged, so the caller only has to close.
bool StreamConnection::Reserve(std::uint64_t bytes)
{
    if (bytes > kMaxReceiveBytes) {
        Log(EnumLogLevel::Error) << "Refused packet of type: '" << m_Header.packetTypeID << "' of " << bytes
                                 << " bytes, more than a connection may receive at once (" << kMaxReceiveBytes
                                 << "), closing the connection" << std::endl;
        return false;
    }
    std::uint64_t current = g_BytesReceiving.load();
    // A failed exchange loads the new sum into current, and the limit is tested again with it, so
    // two connections cannot both take the last room. With a limit of 100 and 70 claimed, 30 more
    // are granted and 40 refused.
    do {
        if (current + bytes > g_ProcessReceiveLimit.load()) {
            Log(EnumLogLevel::Error) << "Refused packet of type: '" << m_Header.packetTypeID << "' of " << bytes
                                     << " bytes: " << current << " bytes of all connections are still to arrive, "
                                     << "the limit is " << g_ProcessReceiveLimit.load() << ", closing the connection"
                                     << std::endl;
            return false;
        }
    } while (!g_BytesReceiving.compare_exchange_weak(current, current + bytes));
    // Overwrites the amount, so the previous reservation must have been given back by EndReceive
    // before.
    m_Reserved = bytes;
    return true;
}

void StreamConnection::ArmReceiveTimer()
{
    // Cancelling cannot recall a handler that is already queued with success. The number it
    // captured then differs from the current one, and it does nothing.
    const auto generation = ++m_ReceiveGeneration;
    const auto timeout = m_ReceiveTimeout.load();
    // One deadline for the whole body: bytes that trickle in do not extend it.
    m_ReceiveTimer.expires_after(timeout);
    m_ReceiveTimer.async_wait([self = Self(), generation, timeout](const boost::system::error_code& error) {
        if (error || self->m_Closed || generation != self->m_ReceiveGeneration) {
            return;
        }
        Log(EnumLogLevel::Error) << "Packet of type: '" << self->m_Header.packetTypeID << "' did not arrive within "
                                 << timeout.count() << " ms, closing the connection" << std::endl;
        self->CloseNow();
    });
}

// Ends the current receive, whether it was completed or given up. It may be called with none under
// way, since it then subtracts zero and resets empty pointers.
void StreamConnection::EndReceive()
{
    ++m_ReceiveGeneration;
    m_ReceiveTimer.cancel();
    g_BytesReceiving -= m_Reserved;
    m_Reserved = 0;
    m_Packet.reset();
    m_Message.reset();
}

void StreamConnection::ReadPacket()
{
    if (!m_TakesPackets) {
        Log(EnumLogLevel::Error) << "Refused packet of type: '" << m_Header.packetTypeID
                                 << "', this connection takes requests only, closing the connection" << std::endl;
        CloseNow();
        return;
    }
    std::uint32_t expected = 0;
    bool sizeMatches = false;
    bool reserved = false;
    const bool known = m_Packets.WithPacketTypeHandler(m_Header.packetTypeID, [&](PacketTypeHandlerBase& handler) {
        expected = handler.GetPacketSize();
        // The read below writes as many bytes as the header announces into an object of the
        // registered type, so the two sizes have to be equal, not merely close.
        sizeMatches = expected == m_Header.size;
        // Room is claimed only when the size fits, so a packet refused for its size leaves no
        // reservation behind.
        reserved = sizeMatches && Reserve(expected);
        if (reserved) {
            m_Packet = handler.InstantiatePacketType(m_OnRelease);
            // The exception reaches the guard around OnHeader, which closes the connection; that
            // also gives back the reservation just made.
            if (!m_Packet) {
                throw std::runtime_error("no packet was made for type: '" + handler.GetPacketName() + "'");
            }
            if (m_BytesInUse) {
                *m_BytesInUse += expected;
            }
        }
    });
    if (!known) {
        Log(EnumLogLevel::Error) << "Refused packet of unknown type: '" << m_Header.packetTypeID
                                 << "', closing the connection" << std::endl;
        CloseNow();
        return;
    }
    if (!sizeMatches) {
        Log(EnumLogLevel::Error) << "Refused packet of type: '" << m_Header.packetTypeID << "' whose size "
                                 << m_Header.size << " is not " << expected << ", closing the connection" << std::endl;
        CloseNow();
        return;
    }
    if (!reserved) {
        CloseNow();
        return;
    }
    ArmReceiveTimer();
    boost::asio::async_read(m_Socket, boost::asio::buffer(m_Packet.get(), m_Header.size),
        [self = Self(), packet = m_Packet](const boost::system::error_code& error, std::size_t) {
            // The handler's own reference keeps the buffer alive while the read is pending, even
            // if the connection has let go of the packet.
            if (self->Dropped(self->m_Packet == packet)) {
                return;
            }
            if (error) {
                // Here the end of the stream is logged too, since it cuts a packet short.
                if (error != boost::asio::error::operation_aborted) {
                    Log(EnumLogLevel::Info) << "Connection closed inside a packet: " << error.message() << std::endl;
                }
                self->CloseNow();
                return;
            }
            self->Guarded("Refused packet", [&] { self->OnPacket(packet); });
        });
}

void StreamConnection::OnPacket(const std::shared_ptr<void>& packet)
{
    // Comes before the handler: the body has arrived, so its deadline must not run on while the
    // packet is handled, and its bytes no longer count as outstanding.
    EndReceive();
    // Looked up again, since the type may have been unregistered since the header was read. The
    // packet is then dropped, and the connection lives on because the body has been read in full.
    const bool known = m_Packets.WithPacketTypeHandler(m_Header.packetTypeID,
        [&](PacketTypeHandlerBase& handler) { handler.HandlePacket(shared_from_this(), m_Header, packet); });
    if (!known) {
        Log(EnumLogLevel::Verbose) << "Dropped packet of type: '" << m_Header.packetTypeID
                                   << "', unregistered while it was read" << std::endl;
    }
    // Asked for only after the handler has returned, so packets are handled one at a time in the
    // order they were sent. A handler that throws does not get here, and the guard closes the
    // connection.
    ReadHeader();
}

void StreamConnection::ReadMessage()
{
    if (!m_OnMessage) {
        Log(EnumLogLevel::Error) << "Refused message of type: '" << m_Header.packetTypeID
                                 << "', this connection takes none, closing the connection" << std::endl;
        CloseNow();
        return;
    }
    // The announced size comes from the peer, so it is checked before the vector below is
    // allocated.
    if (m_Header.size > m_MaxMessageBytes) {
        Log(EnumLogLevel::Error) << "Refused message of type: '" << m_Header.packetTypeID << "' whose size "
                                 << m_Header.size << " is more than " << m_MaxMessageBytes
                                 << ", closing the connection" << std::endl;
        CloseNow();
        return;
    }
    if (!Reserve(m_Header.size)) {
        CloseNow();
        return;
    }
    m_Message = std::make_shared<std::vector<std::byte>>(m_Header.size);
    ArmReceiveTimer();
    boost::asio::async_read(m_Socket, boost::asio::buffer(m_Message->data(), m_Message->size()),
        [self = Self(), body = m_Message](const boost::system::error_code& error, std::size_t) {
            if (self->Dropped(self->m_Message == body)) {
                return;
            }
            if (error) {
                if (error != boost::asio::error::operation_aborted) {
                    Log(EnumLogLevel::Info) << "Connection closed inside a message: " << error.message() << std::endl;
                }
                self->CloseNow();
                return;
            }
            self->Guarded("Refused message", [&] { self->OnMessage(body); });
        });
}

void StreamConnection::OnMessage(const std::shared_ptr<std::vector<std::byte>>& body)
{
    const PacketHeader header = m_Header;
    // The bytes are moved out, not copied, and handed on to the handler as its own.
    std::vector<std::byte> bytes = std::move(*body);
    EndReceive();
    m_OnMessage(*this, header, std::move(bytes));
    // If the handler asked for the connection to be closed, this call notices the mark, closes it
    // and reads nothing more.
    ReadHeader();
}

} // namespace VXR::Network
