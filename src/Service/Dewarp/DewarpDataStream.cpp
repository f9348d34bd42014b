/*
 * Asks the dewarping service over D-Bus for a stream descriptor, then runs two asynchronous chains
 * on a copy of it. The read chain goes from header to metadata, matrix info, points and the
 * transform handler, then back to the next header, with one read outstanding at a time. The write
 * chain sends the queued packets one after another. Both share m_Socket and m_ConnectionToken:
 * completions hold the token weakly and do nothing once CloseConnection() has dropped it.
 */
#include "Service/Dewarp/DewarpDataStream.hpp"

#include "Common/Log/Log.hpp"

#include <sdbus/Exception.hpp>
#include <sdbus/Message.hpp>

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include <fcntl.h>

namespace VXR::ImagePipeline::Service {

namespace {

using DewarpSocketProtocol::DewarpMatrixInfo;
using DewarpSocketProtocol::DewarpTransformMetadata;
using DewarpSocketProtocol::PacketHeader;
using DewarpSocketProtocol::PacketType;

constexpr const char* kService = "com.ovrin.Dewarp";
constexpr const char* kObjectPath = "/com/ovrin/Dewarp";
constexpr const char* kInterface = "com.ovrin.Dewarp.DataStream";

// Lets a read fill the record directly, so T has to be trivially copyable and the record has to
// live until the read completes.
template <typename T>
std::span<std::byte> AsWritableBytes(T& record)
{
    return std::as_writable_bytes(std::span<T, 1>(&record, 1));
}

} // namespace

// Opens nothing yet; the API and the bus are held by reference and must outlive the stream.
DewarpDataStream::DewarpDataStream(PluginSystem::Service::PluginAPI& api, sdbus::Bus& bus)
    : m_PluginAPI(api), m_Bus(bus)
{}

// Looked up anew for each table; while it is empty, tables are still read and checked but then
// dropped.
void DewarpDataStream::SetDewarpTransformHandler(DewarpTransformHandler handler)
{
    m_DewarpTransformHandler = std::move(handler);
}

void DewarpDataStream::SetWriteErrorHandler(WriteErrorHandler handler)
{
    m_WriteErrorHandler = std::move(handler);
}

bool DewarpDataStream::CreateSocket()
{
    try {
        m_Socket = m_PluginAPI.CreateAsyncStreamSocket(-1);
        const sdbus::Message call = m_Bus.new_method_call(kService, kObjectPath, kInterface, "CreateSocket");
        const sdbus::Message reply = call.call(0);
        int descriptor = -1;
        const int read = sd_bus_message_read(reply.get(), "h", &descriptor);
        // A result of 0 means the reply held no descriptor and sets no error code, so ENXIO stands
        // in for it.
        if (read <= 0) {
            throw sdbus::Exception::fromErrno("reading the descriptor of the CreateSocket reply", read < 0 ? read : -ENXIO);
        }
        // The descriptor belongs to the reply and is closed with it, so the copy has to be made
        // while the reply is still in scope.
        AssignDuplicate(descriptor);
    } catch (const std::exception& e) {
        m_Socket.reset();
        VXR::Log(EnumLogLevel::Error) << "DewarpDataStream CreateSocket failed: " << e.what() << std::endl;
        return false;
    }
    EstablishConnection();
    return true;
}

void DewarpDataStream::AssignDuplicate(int descriptor)
{
    // The copy gets the lowest free number and is closed on exec, so child programs don't inherit
    // the stream.
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        throw std::system_error(errno, std::system_category(), "duplicating the stream's descriptor");
    }
    m_Socket->Assign(copy);
}

void DewarpDataStream::EstablishConnection()
{
    // The token has to be new before the first read captures it. Replacing it also expires the
    // completions of an earlier connection.
    m_ConnectionToken = std::make_shared<ConnectionToken>();
    StartReadLoop();
    VXR::Log(EnumLogLevel::Verbose) << "DewarpDataStream CreateSocket: Connection established with " << kService
                                    << " (fd=" << m_Socket->GetHandle() << ")" << std::endl;
}

void DewarpDataStream::SendPacket(PacketType type, std::span<const std::byte> payload)
{
    if (!m_Socket || !m_Socket->IsOpen()) {
        VXR::Log(EnumLogLevel::Error) << "DewarpDataStream SendPacket: socket is not connected" << std::endl;
        return;
    }
    // Header and payload go into one buffer, so a single write carries the whole packet and the
    // caller's bytes are needed only during this call. RequestCurrentTransform(2) gives 12 bytes:
    // length 04 00 00 00, type 04, reserved 00 00 00, channel 02 00 00 00.
    PacketHeader header;
    header.payloadLength = static_cast<std::uint32_t>(payload.size());
    header.type = type;
    std::vector<std::byte> packet(sizeof(header) + payload.size());
    std::memcpy(packet.data(), &header, sizeof(header));
    std::copy(payload.begin(), payload.end(), packet.begin() + sizeof(header));
    m_WriteQueue.push(std::move(packet));
    // A write under way picks up the new packet when it completes; starting a second one here
    // would put two writes on the socket at once.
    if (!m_WriteInProgress) {
        AsyncWriteNext();
    }
}

void DewarpDataStream::RequestCurrentTransform(int channel)
{
    const std::int32_t value = channel;
    SendPacket(PacketType::REQUEST_CURRENT_TRANSFORM, std::as_bytes(std::span<const std::int32_t, 1>(&value, 1)));
}

void DewarpDataStream::CloseConnection()
{
    m_WriteInProgress = false;
    m_WriteQueue = {};
    // The token goes before the socket, so a completion set off by destroying the socket already
    // finds it expired. Calling this again on a closed stream changes nothing.
    m_ConnectionToken.reset();
    m_Socket.reset();
}

bool DewarpDataStream::IsExpectedSocketShutdown(const boost::system::error_code& error)
{
    // operation_aborted differs from the rest: it reports an operation cancelled at this end, not
    // a peer that left.
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset ||
           error == boost::asio::error::operation_aborted || error == boost::asio::error::broken_pipe;
}

bool DewarpDataStream::HasValidHeaderLayout(const PacketHeader& header)
{
    // The stream has no marker to find a packet boundary by, so a non-zero byte here is taken as a
    // bad packet: type 3 followed by 0, 0, 1 is refused.
    if (std::any_of(header.reserved.begin(), header.reserved.end(), [](std::uint8_t byte) { return byte != 0; })) {
        VXR::Log(EnumLogLevel::Error) << "DewarpDataStream packet header has non-zero reserved bytes" << std::endl;
        return false;
    }
    return true;
}

void DewarpDataStream::StartReadLoop()
{
    if (m_Socket && m_Socket->IsOpen()) {
        ReadNextPacketHeader();
        return;
    }
    VXR::Log(EnumLogLevel::Error) << "DewarpDataStream packet header read failed: "
                                  << std::system_category().message(ENOTCONN) << std::endl;
}

void DewarpDataStream::ReadNextPacketHeader()
{
    // The header lands in a member because the buffer must outlast this call. One buffer is
    // enough, as the next header is read only after the current payload is finished.
    m_Socket->AsyncRead(AsWritableBytes(m_HeaderBuffer),
        [this, token = std::weak_ptr(m_ConnectionToken)](const boost::system::error_code& error, std::size_t bytes) {
            // This check comes before any use of the stream, which may be closed or gone by now.
            if (token.expired()) {
                return;
            }
            if (error) {
                HandleReadError("DewarpDataStream packet header read failed", error);
                return;
            }
            if (bytes != sizeof(PacketHeader)) {
                StopReadLoop("DewarpDataStream packet header size mismatch");
                return;
            }
            if (!HasValidHeaderLayout(m_HeaderBuffer)) {
                StopReadLoop("DewarpDataStream packet header validation failed");
                return;
            }
            ReadPacketPayload(m_HeaderBuffer);
        });
}

void DewarpDataStream::ContinueReadLoop(const std::weak_ptr<ConnectionToken>& token)
{
    // The transform handler may have closed the connection or opened another. The old token is
    // then expired, which keeps a second read loop from starting beside the new one.
    if (!token.expired() && m_Socket && m_Socket->IsOpen()) {
        ReadNextPacketHeader();
    }
}

void DewarpDataStream::ReadPacketPayload(PacketHeader header)
{
    if (header.type == PacketType::DEWARP_TRANSFORM) {
        ReadDewarpTransformPayload(header);
        return;
    }
    // Only DEWARP_TRANSFORM packets come this way; anything else is a peer out of step.
    StopReadLoop("DewarpDataStream received unsupported packet type");
}

void DewarpDataStream::ReadDewarpTransformPayload(PacketHeader header)
{
    // Without this check the subtraction below would wrap: 71 - 72 becomes a huge unsigned number.
    // A length of exactly 72 passes and leaves 0 point bytes.
    if (header.payloadLength < DewarpSocketProtocol::kDewarpTransformFixedSize) {
        StopReadLoop("DewarpDataStream DEWARP_TRANSFORM payload too small");
        return;
    }
    // Shared by the completions of all three reads, which keeps the buffers they fill alive after
    // this function has returned.
    auto pending = std::make_shared<PendingDewarpTransformRead>();
    pending->expectedPointBytes = std::uint64_t{header.payloadLength} - DewarpSocketProtocol::kDewarpTransformFixedSize;
    const std::weak_ptr<ConnectionToken> token = m_ConnectionToken;

    // Every part's completion: a closed connection ends the read quietly, an error closes it.
    const auto proceeds = [this, token](const boost::system::error_code& error) {
        // Tested before the error, since closing can itself make a pending read fail, and handling
        // that failure would close whatever connection is open by then.
        if (token.expired()) {
            return false;
        }
        if (error) {
            HandleReadError("DewarpDataStream packet payload read failed", error);
            return false;
        }
        return true;
    };

    const auto readPoints = [this, token, pending, header, proceeds](std::uint64_t count) {
        auto& table = *pending->payload.table;
        // The points are read straight into the table, so this step may run only after the table
        // is allocated and count is checked against its capacity.
        const std::span<std::byte> points(reinterpret_cast<std::byte*>(table.points.data()), count * sizeof(Point));
        m_Socket->AsyncRead(points, [this, token, pending, header, proceeds, points](
                                        const boost::system::error_code& error, std::size_t bytes) {
            if (!proceeds(error)) {
                return;
            }
            if (bytes != points.size()) {
                StopReadLoop("DewarpDataStream DEWARP_TRANSFORM point data size mismatch");
                return;
            }
            VXR::Log(EnumLogLevel::Verbose) << "DewarpDataStream received frame, type="
                                            << static_cast<unsigned>(header.type) << ", size=" << header.payloadLength
                                            << " bytes" << std::endl;
            if (m_DewarpTransformHandler) {
                // Moves the table out to the handler; pending holds no table afterwards.
                m_DewarpTransformHandler(std::move(pending->payload));
            }
            ContinueReadLoop(token);
        });
    };

    const auto readMatrixInfo = [this, pending, proceeds, readPoints] {
        m_Socket->AsyncRead(AsWritableBytes(pending->payload.matrixInfo),
            [this, pending, proceeds, readPoints](const boost::system::error_code& error, std::size_t bytes) {
                if (!proceeds(error)) {
                    return;
                }
                if (bytes != sizeof(DewarpMatrixInfo)) {
                    StopReadLoop("DewarpDataStream DEWARP_TRANSFORM matrix info size mismatch");
                    return;
                }
                const DewarpTransformMetadata& metadata = pending->payload.metadata;
                // Multiplied in 64 bits because the dimensions come from the peer: 65536 x 65536
                // would be 0 in 32 bits and slip past the limit below.
                const std::uint64_t count = std::uint64_t{metadata.width} * std::uint64_t{metadata.height};
                if (count > DewarpSocketProtocol::kMaxPointCount) {
                    VXR::Log(EnumLogLevel::Error) << "DewarpDataStream DEWARP_TRANSFORM entry count " << count
                                                  << " exceeds supported maximum " << DewarpSocketProtocol::kMaxPointCount
                                                  << std::endl;
                    StopReadLoop("DewarpDataStream DEWARP_TRANSFORM is too large");
                    return;
                }
                // The dimensions and the header must agree on the size, or the next header would
                // be read from the wrong place. A 4 x 3 grid has 12 points, so payloadLength must
                // be 72 + 12 * sizeof(Point).
                if (pending->expectedPointBytes != count * sizeof(Point)) {
                    StopReadLoop("DewarpDataStream DEWARP_TRANSFORM dimensions do not match payload size");
                    return;
                }
                // Reached when width or height is 0 and the payload is just the 72 fixed bytes.
                if (count == 0) {
                    StopReadLoop("DewarpDataStream DEWARP_TRANSFORM contains no point data");
                    return;
                }
                auto table = std::make_unique<TableData<DewarpSocketProtocol::kMaxPointCount>>();
                table->info.cellWidth = metadata.blockWidth;
                table->info.cellHeight = metadata.blockWidth;
                table->info.columnCount = metadata.width;
                table->info.rowCount = metadata.height;
                table->info.firstColumn = metadata.firstColumn;
                table->info.firstRow = metadata.firstRow;
                table->info.pointCount = static_cast<std::uint32_t>(count);
                pending->payload.table = std::move(table);
                readPoints(count);
            });
    };

    // Starts the chain and returns at once. The steps above are locals, so each completion carries
    // its own copies of those it needs; readMatrixInfo also holds pending, and with it this read's
    // buffer.
    m_Socket->AsyncRead(AsWritableBytes(pending->payload.metadata),
        [this, proceeds, readMatrixInfo](const boost::system::error_code& error, std::size_t bytes) {
            if (!proceeds(error)) {
                return;
            }
            if (bytes != sizeof(DewarpTransformMetadata)) {
                StopReadLoop("DewarpDataStream DEWARP_TRANSFORM metadata size mismatch");
                return;
            }
            readMatrixInfo();
        });
}

// The kind of error decides only the log level; an expected shutdown closes the connection too.
void DewarpDataStream::HandleReadError(const std::string& text, const boost::system::error_code& error)
{
    VXR::Log(IsExpectedSocketShutdown(error) ? EnumLogLevel::Verbose : EnumLogLevel::Error)
        << text << ": " << error.message() << std::endl;
    CloseConnection();
}

// For packets that arrived but break the protocol. The write error handler is not told of closures
// from the read side.
void DewarpDataStream::StopReadLoop(const std::string& text)
{
    VXR::Log(EnumLogLevel::Error) << text << std::endl;
    CloseConnection();
}

void DewarpDataStream::AsyncWriteNext()
{
    // Clearing the flag on an empty queue lets the next SendPacket() start the chain again.
    if (m_WriteQueue.empty() || !m_Socket || !m_Socket->IsOpen()) {
        m_WriteInProgress = false;
        return;
    }
    m_WriteInProgress = true;
    // Taken off the queue before the write starts, so the packet travels with the write and
    // CloseConnection() can empty the queue meanwhile.
    std::vector<std::byte> packet = std::move(m_WriteQueue.front());
    m_WriteQueue.pop();
    m_Socket->AsyncWrite(std::move(packet),
        [this, token = std::weak_ptr(m_ConnectionToken)](const boost::system::error_code& error, std::size_t) {
            if (token.expired()) {
                return;
            }
            if (!error) {
                AsyncWriteNext();
                return;
            }
            m_WriteInProgress = false;
            // Closed before the handler runs, so a connection the handler opens with
            // CreateSocket() is not torn down here. The error is logged below only when no handler
            // is set.
            CloseConnection();
            if (m_WriteErrorHandler) {
                m_WriteErrorHandler(error);
                return;
            }
            VXR::Log(IsExpectedSocketShutdown(error) ? EnumLogLevel::Verbose : EnumLogLevel::Error)
                << "DewarpDataStream write error: " << error.message() << std::endl;
        });
}

} // namespace VXR::ImagePipeline::Service
