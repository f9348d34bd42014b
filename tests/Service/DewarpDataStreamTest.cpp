/*
 * Drives a DewarpDataStream over one end of a Unix socket pair while the test plays the service on
 * the other end with hand-built packets. The stream lives on the core thread, so the fixture
 * creates, queries and destroys it through OnCore. A bus and its connection are shared by a test
 * suite, while the socket pair, the stream and the list of payloads are new for each test. Most
 * tests send bytes or make the stream send, wait until it has closed its end, and only then check
 * payloads and log lines.
 */
#include "Service/Dewarp/DewarpDataStream.hpp"
#include "Service/Dewarp/DewarpDataStreamTestAccess.hpp"

#include "support/ServiceHostFixture.hpp"

#include <sdbus/Bus.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// VXR_PRIVATE_BUS names the script that runs a command against a bus of its own.

namespace {

using VXR::ImagePipeline::Point;
using VXR::ImagePipeline::Service::DewarpDataStream;
using VXR::ImagePipeline::Service::DewarpDataStreamTestAccess;
using VXR::ImagePipeline::Service::DewarpTransformPayload;
namespace Protocol = VXR::ImagePipeline::DewarpSocketProtocol;

using Bytes = std::vector<std::byte>;

// A system-type bus for this test program alone; it goes when the program's end of the pipe
// closes, also when the program dies.
class PrivateBus {
public:
    // The child shell prints the bus address as one line and then turns into cat, which runs until
    // its input ends. The constructor blocks until that line or the end of the output arrives. If
    // something fails on the way, the address stays empty or incomplete, and opening the bus
    // reports it later.
    PrivateBus()
    {
        int input[2];
        int output[2];
        // Close-on-exec keeps the parent's pipe ends out of the started script. If the script
        // inherited the write end of its own input, cat would never see the end of it. The dup2
        // copies in the child do not carry the flag.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        // If fork fails, the code below still works: with the last write end closed, the read ends
        // at once and the address stays empty.
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::execl(VXR_PRIVATE_BUS, VXR_PRIVATE_BUS, "/bin/sh", "-c",
                "printf '%s\\n' \"$DBUS_SYSTEM_BUS_ADDRESS\"; exec cat >/dev/null", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        m_Input = input[1];
        char c = 0;
        while (::read(output[0], &c, 1) == 1 && c != '\n') {
            m_Address.push_back(c);
        }
        ::close(output[0]);
    }

    ~PrivateBus()
    {
        // The pipe must close before the wait below, since its end is what lets the child finish;
        // in the other order the destructor would hang.
        if (m_Input >= 0) {
            ::close(m_Input);
        }
        if (m_Pid > 0) {
            ::waitpid(m_Pid, nullptr, 0);
        }
    }

    // A copy would close the same descriptor and wait for the same process a second time.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& Address() const { return m_Address; }

private:
    pid_t m_Pid = -1;
    int m_Input = -1;
    std::string m_Address;
};

// Appends the object's memory as it is, in the host's byte order, so T must be trivially copyable
// and laid out exactly as on the wire.
template <typename T>
void Append(Bytes& bytes, const T& value)
{
    const auto* begin = reinterpret_cast<const std::byte*>(&value);
    bytes.insert(bytes.end(), begin, begin + sizeof(T));
}

// Builds the 8 header bytes: 4 of length, 1 of type, 3 reserved. The length is not checked against
// what follows, so cases can announce more or less than they send.
Bytes Header(std::uint32_t payloadLength, std::uint8_t type, std::array<std::uint8_t, 3> reserved = {})
{
    Bytes bytes;
    Append(bytes, payloadLength);
    Append(bytes, type);
    Append(bytes, reserved);
    return bytes;
}

// Each index gives a different point, such as (3.25, -3) for 3. The values are small enough for
// float to hold exactly, so the test can compare them with ==.
Point PointAt(std::uint64_t index)
{
    return {static_cast<float>(index) + 0.25F, -static_cast<float>(index)};
}

// A DEWARP_TRANSFORM of the given grid with `points` points; the length is the true one unless given.
Bytes Transform(std::uint32_t width, std::uint32_t height, std::uint64_t points, std::int64_t payloadLength = -1)
{
    // The 72 bytes are 24 of metadata and 48 of matrix info, and each point adds 8. A 3 by 2 grid
    // gives 72 + 8 * 6 = 120. The product is formed in 64 bits.
    const auto length = static_cast<std::uint32_t>(payloadLength >= 0 ? payloadLength : 72 + 8 * std::int64_t{width} * height);
    Bytes bytes = Header(length, 3);
    Protocol::DewarpTransformMetadata metadata;
    metadata.channel = 2;
    metadata.width = width;
    metadata.height = height;
    metadata.firstColumn = 3;
    metadata.firstRow = 4;
    metadata.blockWidth = 16;
    metadata.updated = 1;
    // Unlike the reserved bytes of the header, these are non-zero in frames that must still be
    // delivered.
    metadata.unused = {9, 9, 9, 9, 9};
    Append(bytes, metadata);
    Append(bytes, Protocol::DewarpMatrixInfo{1.5, -2.0, 0.5, 1.0, 10.0, -20.0});
    // The number of points is independent of width and height, which lets a case send fewer points
    // than its grid needs.
    for (std::uint64_t i = 0; i < points; ++i) {
        Append(bytes, PointAt(i));
    }
    return bytes;
}

Bytes Concat(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Meant for cutting: a count above the size would pad with zero bytes instead.
Bytes Prefix(Bytes bytes, std::size_t count)
{
    bytes.resize(count);
    return bytes;
}

// The stream's lines of one level, in order, from their text on; the connection line left out.
std::vector<std::string> StreamLines(const std::string& log, const std::string& level)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("DewarpDataStream");
        // The level has to stand before the stream's name, so a level word inside the message does
        // not count. When the level is absent, find returns npos, which is not below the position
        // of the name.
        if (at != std::string::npos && line.find("[" + level) < at &&
            line.find("Connection established") == std::string::npos) {
            // Cutting at the name drops the varying start of the line, so the rest can be compared
            // exactly.
            lines.push_back(line.substr(at));
        }
    }
    return lines;
}

class DewarpDataStreamTest : public VXR::Testing::ServiceHostFixture {
protected:
    static void SetUpTestSuite()
    {
        // The order matters: the bus must run before its address is exported, and the address must
        // be set before the connection is opened.
        s_PrivateBus = new PrivateBus();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", s_PrivateBus->Address().c_str(), 1);
        try {
            s_Bus = new sdbus::Bus(sdbus::Bus::BusType::System);
        } catch (const std::exception& e) {
            // The text is kept here so that SetUp can show it in the failure of each test.
            s_BusError = e.what();
        }
    }

    static void TearDownTestSuite()
    {
        // The connection goes first, while its bus still runs; deleting the bus then waits for its
        // process to end.
        delete s_Bus;
        s_Bus = nullptr;
        delete s_PrivateBus;
        s_PrivateBus = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with a missing stream and with descriptors of -1.
        ASSERT_NE(s_Bus, nullptr) << "no private bus at '" << s_PrivateBus->Address() << "': " << s_BusError;
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_Fds), 0);
        OnCore([this] {
            m_Stream = std::make_unique<DewarpDataStream>(m_Api, *s_Bus);
            m_Stream->SetDewarpTransformHandler(
                [this](DewarpTransformPayload&& payload) { m_Payloads.push_back(std::move(payload)); });
        });
    }

    void TearDown() override
    {
        // The stream is destroyed on the thread that runs its handlers, so none of them can be in
        // progress there at the same moment.
        OnCore([this] { m_Stream.reset(); });
        for (const int fd : m_Fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // The stream on one end of the pair; the test keeps the other.
    void Connect()
    {
        // The test gives up its own copy of this end afterwards. While that copy stayed open, the
        // peer would not see the end of the stream when the stream closes.
        OnCore([this] { DewarpDataStreamTestAccess::Connect(*m_Stream, m_Fds[0]); });
        ::close(m_Fds[0]);
        // Marks the slot as closed, so TearDown does not close a number that may belong to another
        // descriptor by then.
        m_Fds[0] = -1;
    }

    int Peer() const { return m_Fds[1]; }

    // The delivered payloads so far, handed over on the core thread that delivers them.
    std::vector<DewarpTransformPayload> TakePayloads()
    {
        // The exchange leaves an empty list behind, so a second call returns only what arrived
        // since.
        return OnCore([this] { return std::exchange(m_Payloads, {}); });
    }

    // Stops at the first failure: the stream may have closed its end already.
    void Send(const Bytes& bytes) const
    {
        for (std::size_t done = 0; done < bytes.size();) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE that would end the test program.
            const ssize_t n = ::send(Peer(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // What the stream wrote before it closed its end: the end of the stream, or a reset when it
    // left bytes unread. A stream that stays open fails the test after ten seconds.
    Bytes ReadUntilClosed() const
    {
        Bytes bytes;
        for (;;) {
            pollfd ready{Peer(), POLLIN, 0};
            // A closed peer also wakes the poll, and the read below then reports it. The ten
            // seconds start anew with each chunk.
            if (::poll(&ready, 1, 10000) != 1) {
                ADD_FAILURE() << "the stream did not close its end";
                return bytes;
            }
            std::array<std::byte, 4096> chunk{};
            const ssize_t n = ::read(Peer(), chunk.data(), chunk.size());
            if (n <= 0) {
                return bytes;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        }
    }

    bool IsConnected() { return OnCore([this] { return DewarpDataStreamTestAccess::IsConnected(*m_Stream); }); }

    // For a peer that cannot see the end of the connection; false after ten seconds.
    bool WaitUntilClosed()
    {
        for (int i = 0; i < 10000; ++i) {
            if (!IsConnected()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Standard output comes first and standard error after it, so the order of lines holds within
    // each of the two but not between them.
    std::string Log() const { return m_Capture.Out() + m_Capture.Err(); }

    // The malformed suite inherits the suite set-up and runs it again, so it gets a bus of its own
    // through these same pointers.
    static PrivateBus* s_PrivateBus;
    static sdbus::Bus* s_Bus;
    static std::string s_BusError;

    // The stream's end is at 0 and the test's at 1; -1 means the fixture has nothing to close.
    int m_Fds[2] = {-1, -1};
    std::unique_ptr<DewarpDataStream> m_Stream;
    // Filled by the handler and emptied by TakePayloads, both on the core thread, so it needs no
    // lock.
    std::vector<DewarpTransformPayload> m_Payloads;
};

PrivateBus* DewarpDataStreamTest::s_PrivateBus = nullptr;
sdbus::Bus* DewarpDataStreamTest::s_Bus = nullptr;
std::string DewarpDataStreamTest::s_BusError;

// Both lists are compared whole, so an additional line of either level fails the case just as a
// missing one does.
struct MalformedCase {
    const char* name;
    Bytes bytes;
    std::vector<std::string> errors;
    std::vector<std::string> verbose = {};
};

// GoogleTest finds this by name and prints the case's name instead of dumping its bytes.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DewarpDataStreamMalformedTest : public DewarpDataStreamTest, public ::testing::WithParamInterface<MalformedCase> {};

// Whatever arrives, the stream logs why it stops, closes its end, delivers nothing and then
// refuses to send.
TEST_P(DewarpDataStreamMalformedTest, ClosesTheConnection)
{
    const MalformedCase& c = GetParam();
    Connect();
    Send(c.bytes);
    ::shutdown(Peer(), SHUT_WR);
    // This is also the wait that the checks below rely on: it returns once the stream has closed
    // its end. An empty result means the stream wrote nothing.
    EXPECT_TRUE(ReadUntilClosed().empty());
    EXPECT_FALSE(IsConnected());
    EXPECT_TRUE(TakePayloads().empty());
    const std::string log = Log();
    EXPECT_EQ(StreamLines(log, "ERROR"), c.errors) << log;
    EXPECT_EQ(StreamLines(log, "VERBOSE"), c.verbose) << log;
}

// An orderly end between packets and a header cut short both give this line, at VERBOSE level
// rather than ERROR.
const std::string kEndOfHeader = "DewarpDataStream packet header read failed: End of file";
const std::string kEndOfPayload = "DewarpDataStream packet payload read failed: End of file";
const std::string kDimensions = "DewarpDataStream DEWARP_TRANSFORM dimensions do not match payload size";

// The lengths sit at the edges of the checks. 71 is one below the 72 bytes of metadata and matrix
// info, and 129 * 258 = 33282 is just above the limit of 128 * 258 = 33024. "One point short"
// announces 112 bytes where a 2 by 3 grid needs 120. The cut-short cases announce a fitting length
// but end early, so they pass the length checks and fail in the read.
INSTANTIATE_TEST_SUITE_P(Inputs, DewarpDataStreamMalformedTest,
    ::testing::Values(
        MalformedCase{"service closes the socket", {}, {}, {kEndOfHeader}},
        MalformedCase{"header cut short", Bytes(5), {}, {kEndOfHeader}},
        // The stream must not read on: 72 zero bytes would pass for metadata and matrix info.
        MalformedCase{"payload of 71 bytes", Concat(Header(71, 3), Bytes(72)),
            {"DewarpDataStream DEWARP_TRANSFORM payload too small"}},
        MalformedCase{"reserved byte 6 set", Concat(Header(72, 3, {0, 1, 0}), Bytes(72)),
            {"DewarpDataStream packet header has non-zero reserved bytes",
                "DewarpDataStream packet header validation failed"}},
        MalformedCase{"subscribe from the service", Concat(Header(4, 1), Bytes(4)),
            {"DewarpDataStream received unsupported packet type"}},
        MalformedCase{"unsubscribe from the service", Concat(Header(4, 2), Bytes(4)),
            {"DewarpDataStream received unsupported packet type"}},
        MalformedCase{"request from the service", Concat(Header(4, 4), Bytes(4)),
            {"DewarpDataStream received unsupported packet type"}},
        MalformedCase{"entry count above the table", Transform(129, 258, 0),
            {"DewarpDataStream DEWARP_TRANSFORM entry count 33282 exceeds supported maximum 33024",
                "DewarpDataStream DEWARP_TRANSFORM is too large"}},
        // 2^32 points in 64 bits, which a 32-bit product would see as none.
        MalformedCase{"entry count beyond 32 bits", Transform(65536, 65536, 0, 72),
            {"DewarpDataStream DEWARP_TRANSFORM entry count 4294967296 exceeds supported maximum 33024",
                "DewarpDataStream DEWARP_TRANSFORM is too large"}},
        MalformedCase{"empty grid", Transform(0, 5, 0), {"DewarpDataStream DEWARP_TRANSFORM contains no point data"}},
        // The size check comes before the zero check.
        MalformedCase{"points for an empty grid", Transform(1, 0, 1, 80), {kDimensions}},
        MalformedCase{"one point short", Transform(2, 3, 5, 72 + 8 * 5), {kDimensions}},
        MalformedCase{"metadata cut short", Concat(Header(80, 3), Bytes(10)), {}, {kEndOfPayload}},
        MalformedCase{"matrix info cut short", Prefix(Transform(1, 1, 1), 8 + 24 + 40), {}, {kEndOfPayload}},
        MalformedCase{"points cut short", Transform(2, 1, 1, 72 + 16), {}, {kEndOfPayload}}),
    [](const ::testing::TestParamInfo<MalformedCase>& param) {
        std::string name = param.param.name;
        for (char& ch : name) {
            // Two names that differ only in punctuation would become the same here, and GoogleTest
            // demands unique names.
            ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
        }
        return name;
    });

// A full-size table and then a small one, each in a table of its own, then the end of stream.
TEST_F(DewarpDataStreamTest, DeliversFramesWithTheirTableInfoAndStopsAtTheEndOfStream)
{
    Connect();
    // More than 264000 bytes go out, so Send may have to wait for the stream to drain the socket
    // while it is still sending.
    Send(Concat(Transform(128, 258, 33024), Transform(3, 2, 6)));
    ::shutdown(Peer(), SHUT_WR);
    EXPECT_TRUE(ReadUntilClosed().empty());
    EXPECT_FALSE(IsConnected());

    const auto payloads = TakePayloads();
    ASSERT_EQ(payloads.size(), 2U);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const DewarpTransformPayload& payload = payloads[i];
        const std::uint32_t width = i == 0 ? 128 : 3;
        const std::uint32_t height = i == 0 ? 258 : 2;
        EXPECT_EQ(payload.metadata.channel, 2);
        EXPECT_EQ(payload.metadata.width, width);
        EXPECT_EQ(payload.metadata.height, height);
        EXPECT_EQ(payload.metadata.updated, 1);
        EXPECT_EQ(payload.matrixInfo.a, 1.5);
        EXPECT_EQ(payload.matrixInfo.b, -2.0);
        EXPECT_EQ(payload.matrixInfo.c, 0.5);
        EXPECT_EQ(payload.matrixInfo.d, 1.0);
        EXPECT_EQ(payload.matrixInfo.e, 10.0);
        EXPECT_EQ(payload.matrixInfo.f, -20.0);
        ASSERT_NE(payload.table, nullptr);
        const auto& info = payload.table->info;
        // The one blockWidth of 16 in the metadata is expected as both the width and the height of
        // a cell.
        EXPECT_EQ(info.cellWidth, 16);
        EXPECT_EQ(info.cellHeight, 16);
        EXPECT_EQ(info.columnCount, width);
        EXPECT_EQ(info.rowCount, height);
        EXPECT_EQ(info.firstColumn, 3);
        EXPECT_EQ(info.firstRow, 4);
        EXPECT_EQ(info.pointCount, width * height);
        // The packet builder sets no source or destination size, so these are expected to be zero.
        EXPECT_EQ(info.srcWidth, 0U);
        EXPECT_EQ(info.srcHeight, 0U);
        EXPECT_EQ(info.dstWidth, 0U);
        EXPECT_EQ(info.dstHeight, 0U);
        // Walks the whole table, not just the points that were sent. Past pointCount the entries
        // must be default points, so the 6-point frame would show leftovers of the 33024-point
        // frame before it.
        for (std::uint64_t p = 0; p < payload.table->points.size(); ++p) {
            const Point expected = p < info.pointCount ? PointAt(p) : Point{};
            const Point& got = payload.table->points[p];
            if (got.x != expected.x || got.y != expected.y) {
                ADD_FAILURE() << "frame " << i << " point " << p << ": " << got.x << ", " << got.y;
                // One mismatch per frame is enough; a shifted table would otherwise report
                // thousands.
                break;
            }
        }
    }
    const std::string log = Log();
    // The sizes are payload lengths without the 8 header bytes: 72 + 8 * 33024 = 264264 and 72 + 8
    // * 6 = 120. The last line comes from waiting for a third header.
    EXPECT_EQ(StreamLines(log, "VERBOSE"),
        (std::vector<std::string>{"DewarpDataStream received frame, type=3, size=264264 bytes",
            "DewarpDataStream received frame, type=3, size=120 bytes", kEndOfHeader}))
        << log;
    EXPECT_TRUE(StreamLines(log, "ERROR").empty()) << log;
    // Only the start is matched, because the descriptor number after it varies.
    EXPECT_NE(log.find("DewarpDataStream CreateSocket: Connection established with com.ovrin.Dewarp (fd="),
        std::string::npos)
        << log;
}

// The first packet is more than the socket holds, so it goes out in pieces while the second
// waits in the queue; the two must not interleave.
TEST_F(DewarpDataStreamTest, TwoPacketsGoOutInOrder)
{
    Connect();
    Bytes big(300000);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The pattern repeats every 253 bytes, which does not divide a power of two, so a lost or
        // repeated block of 4096 bytes would shift it and show up in the comparison.
        big[i] = static_cast<std::byte>(i % 253);
    }
    // Both calls are made in one task on the core thread, so no handler of that thread can run
    // between them and finish the first packet early.
    OnCore([&] {
        m_Stream->SendPacket(Protocol::PacketType::SUBSCRIBE, big);
        m_Stream->RequestCurrentTransform(-7);
    });
    Bytes expected = Concat(Header(static_cast<std::uint32_t>(big.size()), 1), big);
    expected = Concat(expected, Header(4, 4));
    // The channel follows the header as a signed 32-bit value, which the negative number checks.
    Append(expected, std::int32_t{-7});
    Bytes sent(expected.size());
    std::size_t done = 0;
    // The stream stays open here, so the loop counts bytes instead of waiting for the end.
    while (done < sent.size()) {
        const ssize_t n = ::read(Peer(), sent.data() + done, sent.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(IsConnected());
}

TEST_F(DewarpDataStreamTest, SendPacketAfterCloseSendsNothing)
{
    Connect();
    // The request is made right after the close in the same task, so it must already find the
    // socket gone, log the error and send nothing.
    OnCore([this] {
        m_Stream->CloseConnection();
        m_Stream->RequestCurrentTransform(1);
    });
    EXPECT_TRUE(ReadUntilClosed().empty());
    EXPECT_EQ(StreamLines(Log(), "ERROR"), (std::vector<std::string>{"DewarpDataStream SendPacket: socket is not connected"}));
}

// A peer that stops reading breaks the pipe: the connection closes, and the failure goes to
// the write-error handler when there is one, to the log otherwise.
TEST_F(DewarpDataStreamTest, WriteErrorClosesTheConnectionAndIsLogged)
{
    Connect();
    ::shutdown(Peer(), SHUT_RD);
    OnCore([this] { m_Stream->RequestCurrentTransform(1); });
    // ReadUntilClosed cannot be used here: with its receiving side shut down, the peer reads an
    // end of stream at once, whether or not the stream has closed.
    EXPECT_TRUE(WaitUntilClosed());
    const std::string log = Log();
    // The whole list is compared, so closing after the failed write must not add a read error of
    // its own.
    EXPECT_EQ(StreamLines(log, "VERBOSE"), (std::vector<std::string>{"DewarpDataStream write error: Broken pipe"})) << log;
    EXPECT_TRUE(StreamLines(log, "ERROR").empty()) << log;
}

TEST_F(DewarpDataStreamTest, WriteErrorGoesToItsHandler)
{
    Connect();
    ::shutdown(Peer(), SHUT_RD);
    boost::system::error_code reported;
    OnCore([&] {
        m_Stream->SetWriteErrorHandler([&](const boost::system::error_code& error) { reported = error; });
        m_Stream->RequestCurrentTransform(1);
    });
    EXPECT_TRUE(WaitUntilClosed());
    // The value is fetched by a task on the core thread, so the read cannot overlap a handler that
    // is running there.
    EXPECT_EQ(OnCore([&] { return reported; }), boost::asio::error::broken_pipe);
    EXPECT_TRUE(StreamLines(Log(), "VERBOSE").empty()) << Log();
}

TEST_F(DewarpDataStreamTest, CreateSocketFailsWithoutTheService)
{
    // Nobody owns the service's name on the private bus, so the call fails. The failure has to
    // come back as false and not as an exception.
    EXPECT_FALSE(OnCore([this] { return m_Stream->CreateSocket(); }));
    EXPECT_FALSE(IsConnected());
    OnCore([this] { m_Stream->RequestCurrentTransform(1); });
    const std::vector<std::string> lines = StreamLines(Log(), "ERROR");
    ASSERT_EQ(lines.size(), 2U) << Log();
    // rfind with position 0 tests for a prefix; the rest of the bus error text is left open.
    EXPECT_EQ(lines[0].rfind("DewarpDataStream CreateSocket failed: org.freedesktop.DBus.Error.ServiceUnknown", 0), 0U)
        << lines[0];
    EXPECT_EQ(lines[1], "DewarpDataStream SendPacket: socket is not connected");
}

// The service of the bus stands in here: the descriptor it sends goes with its reply, so the
// stream must read from a copy.
TEST_F(DewarpDataStreamTest, CreateSocketConnectsThroughTheService)
{
    // A second connection to the same private bus, separate from the one the stream uses, so the
    // call really travels through the bus.
    sd_bus* service = nullptr;
    ASSERT_GE(sd_bus_open_system(&service), 0);
    ASSERT_GE(sd_bus_request_name(service, "com.ovrin.Dewarp", 0), 0);
    // sd-bus keeps a pointer to this table instead of copying it, so it must outlive the
    // registration.
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateSocket", "", "h",
            [](sd_bus_message* call, void* data, sd_bus_error*) {
                // data points at m_Fds[0], the stream's end of the pair. The reply carries a
                // duplicate, so the test still owns its descriptor and closes it below.
                return sd_bus_reply_method_return(call, "h", *static_cast<int*>(data));
            },
            0),
        SD_BUS_VTABLE_END};
    ASSERT_GE(sd_bus_add_object_vtable(service, nullptr, "/com/ovrin/Dewarp", "com.ovrin.Dewarp.DataStream", kVtable,
                  &m_Fds[0]),
        0);
    std::atomic<bool> stop = false;
    // CreateSocket blocks until it is answered, and this thread waits for it in OnCore, so the
    // service needs a thread of its own.
    std::thread serving([&] {
        while (!stop) {
            if (sd_bus_process(service, nullptr) == 0) {
                // The timeout is in microseconds, so the loop looks at stop again after about 10
                // ms even when no message arrives.
                sd_bus_wait(service, 10000);
            }
        }
    });
    const bool connected = OnCore([this] { return m_Stream->CreateSocket(); });
    stop = true;
    // The join comes before the connection is closed, since both threads must not use it at once.
    // It also comes before the assertion, because returning with the thread still joinable would
    // terminate the program.
    serving.join();
    sd_bus_flush_close_unref(service);
    ASSERT_TRUE(connected) << Log();
    ::close(m_Fds[0]);
    m_Fds[0] = -1;

    // By now the service's connection and the test's copy of the descriptor are closed, so
    // delivery shows that the stream holds one of its own.
    Send(Transform(2, 2, 4));
    ::shutdown(Peer(), SHUT_WR);
    EXPECT_TRUE(ReadUntilClosed().empty());
    const auto payloads = TakePayloads();
    ASSERT_EQ(payloads.size(), 1U) << Log();
    EXPECT_EQ(payloads[0].table->info.pointCount, 4U);
}

} // namespace
