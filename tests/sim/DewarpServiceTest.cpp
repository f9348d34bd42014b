/*
 * Checks the dewarp service through its three ways in: the bus call that hands out a stream, the
 * binary packets on that stream, and the text commands on the control socket. DewarpRun starts the
 * services and owns the bus connection, CreateSocket() yields a descriptor that a Stream takes
 * over, and Stream::Read() returns a Frame whose accessors decode the payload by fixed offsets.
 * Commands and streams are separate channels with no common order, so a test reads an answer from
 * the stream before it relies on the service having handled an earlier packet. Tests share a
 * service across their cases, so the current transform carries over from one case to the next.
 */
#include "support/DeviceServices.hpp"

#include "SimDriver/ControlClient.hpp"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using VXR::Testing::ServicesRun;

// Long enough for a loaded sanitizer run; a healthy service answers at once.
constexpr int kWaitMs = 20000;

// The values are the type byte on the wire. A client sends the subscribe, unsubscribe and request
// packets; kTransform comes from the service, which closes a stream that sends it one.
enum Packet : std::uint8_t
{
    kSubscribe = 1,
    kUnsubscribe = 2,
    kTransform = 3,
    kRequestCurrent = 4,
};

// Puts a little-endian number together byte by byte, so the host's own byte order and alignment do
// not matter: 4, 0, 0, 0 gives 4 and 1, 2, 0, 0 gives 513. The casts come before the shifts
// because a byte promotes to signed int, where a top byte of 128 or more would not fit after
// shifting by 24.
std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
        | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One DEWARP_TRANSFORM as it came off the stream; `complete` is false when the stream ended
// inside it.
struct Frame
{
    // Bytes 0 to 3 hold the payload length, byte 4 the type, and bytes 5 to 7 are reserved and
    // normally zero.
    std::array<std::uint8_t, 8> header{};
    std::vector<std::uint8_t> payload;
    bool complete = false;

    // The length the header announces. In a frame that was cut off it is larger than
    // payload.size(), which counts what arrived.
    std::uint32_t Length() const { return U32(header.data()); }
    std::uint8_t Type() const { return header[4]; }
    bool ReservedZero() const { return header[5] == 0 && header[6] == 0 && header[7] == 0; }
    // This and the accessors below index the payload without a bounds check. The metadata takes
    // bytes 0 to 23, the roll 24 to 71 and the points the rest, so a payload needs 72 bytes before
    // these fields can be read, and 8 more for each point.
    std::int32_t Channel() const { return static_cast<std::int32_t>(U32(&payload[0])); }
    std::uint32_t Width() const { return U32(&payload[4]); }
    std::uint32_t Height() const { return U32(&payload[8]); }
    std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(payload[at] | payload[at + 1] << 8); }
    std::uint16_t FirstColumn() const { return U16(12); }
    std::uint16_t FirstRow() const { return U16(14); }
    std::uint16_t BlockWidth() const { return U16(16); }
    // 1 in a frame sent because the transform changed, 0 in one that answers a subscribe or a
    // request.
    std::uint8_t Updated() const { return payload[18]; }
    bool MetadataTailZero() const
    {
        // Bytes 19 to 23 pad the metadata up to the roll at byte 24.
        return std::all_of(payload.begin() + 19, payload.begin() + 24, [](std::uint8_t b) { return b == 0; });
    }
    std::array<double, 6> Roll() const
    {
        std::array<double, 6> roll{};
        for (std::size_t i = 0; i < roll.size(); ++i) {
            // Joins two 32-bit halves, low one first, into the bits of a double. Value 5 starts at
            // 24 + 40 = 64 and ends at byte 71, right before the first point.
            const std::uint64_t bits = U32(&payload[24 + 8 * i]) | std::uint64_t{U32(&payload[28 + 8 * i])} << 32;
            roll[i] = std::bit_cast<double>(bits);
        }
        return roll;
    }
    std::pair<float, float> Point(std::size_t index) const
    {
        // A point is two 32-bit floats, x then y, so point 3 starts at 72 + 24 = 96. Points run
        // row by row: the index is row times width plus column, both counted within the grid.
        return {std::bit_cast<float>(U32(&payload[72 + 8 * index])),
                std::bit_cast<float>(U32(&payload[76 + 8 * index]))};
    }
};

// The client's end of one CreateSocket stream.
class Stream {
public:
    // Takes ownership of the descriptor and closes it at the end. A negative one from a failed
    // CreateSocket() is allowed and makes Valid() false.
    explicit Stream(int fd) : m_Fd(fd) {}
    // A copy would close the same descriptor twice.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream()
    {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }

    bool Valid() const { return m_Fd >= 0; }

    void SendRaw(const std::vector<std::uint8_t>& bytes)
    {
        // MSG_NOSIGNAL turns a write to a stream the service has closed into a failed check;
        // otherwise SIGPIPE would end the whole test program. The packets are a few bytes long, so
        // a single send is expected to take them whole.
        ASSERT_EQ(send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    void Send(std::uint8_t type, std::int32_t channel)
    {
        // The unsigned copy gives a negative channel its two's complement bytes: -1 goes out as
        // four times 255. The leading 4 is the payload length, as the payload is just the channel.
        const auto c = static_cast<std::uint32_t>(channel);
        SendRaw({4, 0, 0, 0, type, 0, 0, 0, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                 static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)});
    }

    // Empty when the stream ends or stays silent before a header.
    std::optional<Frame> Read()
    {
        // Tells two endings apart: nothing is returned if the header does not arrive whole, while
        // a payload that breaks off still gives a Frame, with `complete` false.
        Frame frame;
        if (Fill(frame.header.data(), frame.header.size()) != frame.header.size()) {
            return std::nullopt;
        }
        // Far past the largest frame the service may send, so a garbled length fails here.
        if (frame.Length() > (1u << 20)) {
            ADD_FAILURE() << "a frame of " << frame.Length() << " bytes";
            return std::nullopt;
        }
        frame.payload.resize(frame.Length());
        const std::size_t got = Fill(frame.payload.data(), frame.payload.size());
        frame.complete = got == frame.payload.size();
        // Shrinks the payload to what arrived, so its size shows how far a cut frame got and no
        // zero filler passes for data.
        frame.payload.resize(got);
        return frame;
    }

    // True once the service has closed its end, after whatever it had sent.
    bool Ends()
    {
        // Fill() also returns 0 after a timeout or a socket error, so m_Eof is needed to tell a
        // real close. A byte that does arrive is consumed and makes the answer false.
        std::uint8_t byte = 0;
        return Fill(&byte, 1) == 0 && m_Eof;
    }

private:
    // Returns the number of bytes read, fewer than `size` after an end, an error or a silence of
    // kWaitMs. It loops because recv() on a stream may deliver any part of a frame. The wait
    // starts anew for each piece, so it limits the silence and not the total time.
    std::size_t Fill(std::uint8_t* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            pollfd item{m_Fd, POLLIN, 0};
            if (poll(&item, 1, kWaitMs) <= 0) {
                break;
            }
            const ssize_t n = recv(m_Fd, data + done, size - done, 0);
            if (n <= 0) {
                // recv() returns 0 only for an orderly close here, as the size asked for is above
                // zero; an error gives -1 and does not count as the end.
                m_Eof = n == 0;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    int m_Fd;
    bool m_Eof = false;
};

// The services with their control socket, and a bus client of them.
class DewarpRun {
public:
    // "{dir}" stands for the run's own directory, which is where Command() looks for the socket.
    // If the services do not come up, the bus stays null, so a test asserts Run().Ready() before
    // it uses anything else.
    explicit DewarpRun(const std::string& scenario) : m_Run(scenario, {"--control", "{dir}/control.sock"})
    {
        if (!m_Run.Ready()) {
            return;
        }
        EXPECT_GE(sd_bus_new(&m_Bus), 0);
        EXPECT_GE(sd_bus_set_address(m_Bus, m_Run.Address().c_str()), 0);
        EXPECT_GE(sd_bus_set_bus_client(m_Bus, 1), 0);
        EXPECT_GE(sd_bus_start(m_Bus), 0);
    }
    // The body runs before the members are destroyed, so the bus connection closes while m_Run
    // still exists.
    ~DewarpRun() { sd_bus_flush_close_unref(m_Bus); }

    ServicesRun& Run() { return m_Run; }

    // The stream's descriptor, or -1 with the error's name in `error`.
    int CreateSocket(std::string& error)
    {
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int fd = -1;
        // The empty string is the signature of a call without arguments.
        if (sd_bus_call_method(m_Bus, "com.ovrin.Dewarp", "/com/ovrin/Dewarp", "com.ovrin.Dewarp.DataStream",
                               "CreateSocket", &failure, &reply, "")
            < 0) {
            error = failure.name != nullptr ? failure.name : "(no error name)";
            if (failure.message != nullptr) {
                // Name and message are joined by a space. One test compares both parts, another
                // cuts the text at the first space to get the name alone.
                error += std::string(" ") + failure.message;
            }
        } else {
            EXPECT_STREQ(sd_bus_message_get_signature(reply, 1), "h");
            // Unreferencing the reply closes the descriptor read from it, so the caller gets a
            // duplicate. Its number is 3 or higher, clear of the standard streams, and it is
            // closed on exec.
            int borrowed = -1;
            EXPECT_GE(sd_bus_message_read(reply, "h", &borrowed), 0);
            // The reply owns its descriptor.
            fd = fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
        }
        sd_bus_error_free(&failure);
        sd_bus_message_unref(reply);
        return fd;
    }

    // For tests that expect success: a failure is recorded with its error text and -1 is still
    // returned, so the caller checks Valid() on the Stream.
    int CreateSocket()
    {
        std::string error;
        const int fd = CreateSocket(error);
        EXPECT_GE(fd, 0) << error;
        return fd;
    }

    // Sends one line to the control socket and returns the answer. If none comes, the fixed text
    // takes its place, so a comparison fails and shows why.
    std::string Command(const std::string& line)
    {
        return SimDriver::ControlClient::Send((m_Run.Dir() / "control.sock").string(), line).value_or("(no answer)");
    }

private:
    ServicesRun m_Run;
    sd_bus* m_Bus = nullptr;
};

// Channel 1: a grid of 4 x 3 points from column 2, row 1, 16-pixel blocks; the identity first,
// then an affine table under a real roll. Channel 2: a raw table. Channel 3: the largest table.
constexpr const char* kDewarp = R"({"dbus": {"dewarp": {"channels": [
  {"channel": 1, "block_width": 16, "first_column": 2, "first_row": 1, "width": 4, "height": 3,
   "transforms": [{"roll": [1, 0, 0, 1, 0, 0], "affine": [1, 0, 0, 1, 0, 0]},
                  {"roll": [0.5, -0.25, 0.25, 0.5, 10, -20], "affine": [2, 0.5, -0.5, 1, 3, -4]}]},
  {"channel": 2, "block_width": 8, "width": 2, "height": 2,
   "transforms": [{"roll": [2, 0, 0, 2, 0, 0], "raw": [[0, 0], [1.5, 2.5], [-3, 4], [1000000, -7.25]]}]},
  {"channel": 3, "width": 172, "height": 192, "transforms": [{"affine": [1, 0, 0, 1, 0, 0]}]}
]}}})";

constexpr std::array<double, 6> kIdentity{1, 0, 0, 1, 0, 0};
// Both rolls repeat the numbers of channel 1's transforms in kDewarp; a change there has to be
// made here too.
constexpr std::array<double, 6> kRoll{0.5, -0.25, 0.25, 0.5, 10, -20};

// A whole, well-formed frame of channel 1's grid.
void ExpectChannelOne(const Frame& frame, std::uint8_t updated)
{
    EXPECT_TRUE(frame.complete);
    EXPECT_EQ(frame.Type(), kTransform);
    EXPECT_TRUE(frame.ReservedZero());
    // 72 bytes plus 8 for each of the 4 x 3 points make 168. This is an ASSERT because the
    // accessors below would index past a shorter payload. It leaves just this helper; the calling
    // test goes on.
    ASSERT_EQ(frame.Length(), 72u + 8u * 12u);
    EXPECT_EQ(frame.Channel(), 1);
    EXPECT_EQ(frame.Width(), 4u);
    EXPECT_EQ(frame.Height(), 3u);
    EXPECT_EQ(frame.FirstColumn(), 2);
    EXPECT_EQ(frame.FirstRow(), 1);
    EXPECT_EQ(frame.BlockWidth(), 16);
    EXPECT_EQ(frame.Updated(), updated);
    EXPECT_TRUE(frame.MetadataTailZero());
}

// Which of channel 1's transforms the frame carries.
int ChannelOneTransform(const Frame& frame)
{
    // Column 3, row 0 of the grid: X = 80, Y = 16.
    const auto point = frame.Point(3);
    // Roll and point must both match, so a frame that mixes two transforms counts as neither. The
    // values are exact in binary floating point, hence plain equality.
    if (frame.Roll() == kIdentity && point == std::pair<float, float>{80, 16}) {
        return 0;
    }
    // The affine table gives x = 2 * 80 + 0.5 * 16 + 3 = 171 and y = -0.5 * 80 + 1 * 16 - 4 = -28.
    if (frame.Roll() == kRoll && point == std::pair<float, float>{171, -28}) {
        return 1;
    }
    // Neither transform, as for a frame whose roll was replaced by zeros.
    return -1;
}

TEST(DewarpService, SendsTheCurrentTransformOnSubscribeAndOnRequest)
{
    DewarpRun run(kDewarp);
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    // Both packets are answered with the same frame at once, so the same checks run for each, on a
    // fresh stream.
    for (const std::uint8_t packet : {kSubscribe, kRequestCurrent}) {
        SCOPED_TRACE(packet == kSubscribe ? "subscribe" : "request");
        Stream stream(run.CreateSocket());
        ASSERT_TRUE(stream.Valid());

        stream.Send(packet, 1);
        auto frame = stream.Read();
        ASSERT_TRUE(frame);
        ExpectChannelOne(*frame, 0);
        EXPECT_EQ(frame->Roll(), kIdentity);
        // Row after row: point 0 is column 2, row 1; the last is column 5, row 3.
        EXPECT_EQ(frame->Point(0), (std::pair<float, float>{32, 16}));
        // With four columns, index 6 is the third point of the second row: column 2 + 2 = 4 and
        // row 1 + 1 = 2, times 16 pixels.
        EXPECT_EQ(frame->Point(6), (std::pair<float, float>{64, 32}));
        EXPECT_EQ(frame->Point(11), (std::pair<float, float>{80, 48}));

        // A second channel on the same stream. Its points are listed raw, so they must arrive as
        // written, unaffected by the block width, and the first column and row left out of the
        // scenario must read as 0.
        stream.Send(packet, 2);
        frame = stream.Read();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->complete);
        ASSERT_EQ(frame->Length(), 72u + 8u * 4u);
        EXPECT_EQ(frame->Channel(), 2);
        EXPECT_EQ(frame->Width(), 2u);
        EXPECT_EQ(frame->Height(), 2u);
        EXPECT_EQ(frame->FirstColumn(), 0);
        EXPECT_EQ(frame->FirstRow(), 0);
        EXPECT_EQ(frame->BlockWidth(), 8);
        EXPECT_EQ(frame->Updated(), 0);
        EXPECT_EQ(frame->Roll(), (std::array<double, 6>{2, 0, 0, 2, 0, 0}));
        EXPECT_EQ(frame->Point(1), (std::pair<float, float>{1.5f, 2.5f}));
        EXPECT_EQ(frame->Point(3), (std::pair<float, float>{1000000, -7.25f}));
    }
}

TEST(DewarpService, SendsAChangeToTheChannelsSubscribersOnly)
{
    DewarpRun run(kDewarp);
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    Stream first(run.CreateSocket());
    Stream second(run.CreateSocket());
    Stream idle(run.CreateSocket());
    ASSERT_TRUE(first.Valid() && second.Valid() && idle.Valid());
    first.Send(kSubscribe, 1);
    second.Send(kSubscribe, 2);
    // Reading the first frames proves that both subscriptions have been handled. Without it the
    // counts and the change below could come before them.
    for (Stream* stream : {&first, &second}) {
        ASSERT_TRUE(stream->Read());
    }
    // "connections" counts open streams, the idle one included; "subscribers" counts those of one
    // channel.
    EXPECT_EQ(run.Command("connections"), "ok 3");
    EXPECT_EQ(run.Command("subscribers 1"), "ok 1");

    ASSERT_EQ(run.Command("dewarp-next 1"), "ok");
    auto frame = first.Read();
    ASSERT_TRUE(frame);
    ExpectChannelOne(*frame, 1);
    EXPECT_EQ(ChannelOneTransform(*frame), 1);
    // Point 0 lies at X = 32, Y = 16, which the second transform maps to x = 64 + 8 + 3 = 75 and y
    // = -16 + 16 - 4 = -4.
    EXPECT_EQ(frame->Point(0), (std::pair<float, float>{75, -4}));

    // A stream keeps its order, so an update sent to the others would come before the answer.
    for (Stream* stream : {&second, &idle}) {
        stream->Send(kRequestCurrent, 1);
        frame = stream->Read();
        ASSERT_TRUE(frame);
        ExpectChannelOne(*frame, 0);
        EXPECT_EQ(ChannelOneTransform(*frame), 1);
    }

    // Answered only once the unsubscribe is through, so the next change comes after it.
    first.Send(kUnsubscribe, 1);
    // The answer concerns channel 2, so it can't be confused with a late frame of channel 1.
    first.Send(kRequestCurrent, 2);
    ASSERT_TRUE(first.Read());
    EXPECT_EQ(run.Command("subscribers 1"), "ok 0");
    ASSERT_EQ(run.Command("dewarp-next 1"), "ok");
    first.Send(kRequestCurrent, 1);
    frame = first.Read();
    ASSERT_TRUE(frame);
    // Updated 0 marks this as the answer to the request. Had the change still been sent to this
    // stream, a frame with 1 would have come first.
    ExpectChannelOne(*frame, 0);
    EXPECT_EQ(ChannelOneTransform(*frame), 0) << "wraps around to the first transform";
}

TEST(DewarpService, ASlowReaderHoldsUpNobody)
{
    DewarpRun run(kDewarp);
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    Stream stuck(run.CreateSocket());
    Stream reader(run.CreateSocket());
    ASSERT_TRUE(stuck.Valid() && reader.Valid());
    stuck.Send(kSubscribe, 3);
    reader.Send(kSubscribe, 3);
    // Takes the reader's first frame out of the way, so that each read in the loop below belongs
    // to the change just made. The stuck stream is left unread on purpose.
    ASSERT_TRUE(reader.Read());
    // Each frame is larger than a socket's buffer: the stuck stream falls behind at once.
    constexpr int kChanges = 6;
    // Channel 3 has a single transform, so each step wraps around to the same table; the updated
    // flag is what marks a frame as a change.
    for (int i = 0; i < kChanges; ++i) {
        ASSERT_EQ(run.Command("dewarp-next 3"), "ok");
        const auto frame = reader.Read();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->complete);
        EXPECT_EQ(frame->Updated(), 1);
    }
    // And it still gets all of it, in order.
    for (int i = 0; i <= kChanges; ++i) {
        // Seven frames are due: the answer to the subscribe, with flag 0, and then six changes
        // with flag 1.
        const auto frame = stuck.Read();
        ASSERT_TRUE(frame);
        ASSERT_TRUE(frame->complete);
        EXPECT_EQ(frame->Length(), 72u + 8u * 33024u);
        EXPECT_EQ(frame->Updated(), i == 0 ? 0 : 1);
        // The last of 172 x 192 = 33024 points is column 171, row 191. The scenario gives no block
        // width for this channel, and the expected position uses 16 pixels.
        EXPECT_EQ(frame->Point(33023), (std::pair<float, float>{171 * 16, 191 * 16}));
    }
}

TEST(DewarpService, MisbehavesOnceAsTold)
{
    DewarpRun run(kDewarp);
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    struct Case
    {
        const char* mode;
        const char* trigger; // "subscribe", "request" or "next"
        bool closes;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing.
        void (*check)(const Frame&);
    };
    // The order of the rows matters, since they share one service and each "next" steps channel 1.
    // The first singular-roll row expects point 3 at (80, 16), which belongs to the first
    // transform, so no "next" row may come before it.
    const Case cases[] = {
        {"bad-header", "request", false,
         [](const Frame& frame) {
             EXPECT_TRUE(frame.complete);
             EXPECT_FALSE(frame.ReservedZero());
             EXPECT_EQ(frame.Length(), 72u + 8u * 12u);
         }},
        {"bad-header", "subscribe", false, [](const Frame& frame) { EXPECT_FALSE(frame.ReservedZero()); }},
        {"oversized", "request", false,
         [](const Frame& frame) {
             EXPECT_TRUE(frame.complete);
             EXPECT_TRUE(frame.ReservedZero());
             // 129 x 258 gives 33282 points, above the 33024 a scenario may ask for, while the
             // length still agrees with the dimensions. At 266328 bytes the payload stays below
             // the limit in Stream::Read(), so the frame gets this far.
             EXPECT_EQ(frame.Width(), 129u);
             EXPECT_EQ(frame.Height(), 258u);
             EXPECT_EQ(frame.Length(), 72u + 8u * 129u * 258u);
             EXPECT_EQ(frame.Channel(), 1);
         }},
        {"singular-roll", "request", false,
         [](const Frame& frame) {
             ExpectChannelOne(frame, 0);
             // Six zeros make a matrix with determinant 0, which can't be inverted. The rest of
             // the frame keeps its normal content.
             EXPECT_EQ(frame.Roll(), (std::array<double, 6>{}));
             EXPECT_EQ(frame.Point(3), (std::pair<float, float>{80, 16}));
         }},
        {"singular-roll", "next", false,
         [](const Frame& frame) {
             ExpectChannelOne(frame, 1);
             EXPECT_EQ(frame.Roll(), (std::array<double, 6>{}));
         }},
        {"short-frame", "request", true,
         [](const Frame& frame) {
             EXPECT_FALSE(frame.complete);
             // The header still announces the full 168 bytes; the stream ends somewhere inside
             // them.
             EXPECT_EQ(frame.Length(), 72u + 8u * 12u);
             EXPECT_GT(frame.payload.size(), 0u);
         }},
        {"short-frame", "next", true, [](const Frame& frame) { EXPECT_FALSE(frame.complete); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " on " + c.trigger);
        Stream stream(run.CreateSocket());
        ASSERT_TRUE(stream.Valid());
        const std::string trigger = c.trigger;
        // The misbehaviour applies to the next frame of the channel, so the subscribe's own frame
        // has to be read before it is set up. For the "subscribe" trigger that frame is the one
        // under test.
        if (trigger != "subscribe") {
            stream.Send(kSubscribe, 1);
            ASSERT_TRUE(stream.Read());
        }
        ASSERT_EQ(run.Command(std::string("dewarp-misbehave 1 ") + c.mode), "ok");
        if (trigger == "next") {
            ASSERT_EQ(run.Command("dewarp-next 1"), "ok");
        } else {
            stream.Send(trigger == "subscribe" ? kSubscribe : kRequestCurrent, 1);
        }
        const auto frame = stream.Read();
        ASSERT_TRUE(frame);
        c.check(*frame);
        if (c.closes) {
            EXPECT_TRUE(stream.Ends());
            // The service has ended this stream, so there is nothing left to ask on it; the next
            // row opens its own.
            continue;
        }
        // Once only: the frame after it is whole and plain.
        stream.Send(kRequestCurrent, 1);
        const auto after = stream.Read();
        ASSERT_TRUE(after);
        ExpectChannelOne(*after, 0);
        // Which transform is current depends on the "next" rows so far, so either one will do.
        EXPECT_NE(ChannelOneTransform(*after), -1);
        stream.Send(kUnsubscribe, 1);
    }

    // "close" drops every stream at once, whatever it is subscribed to.
    Stream subscribed(run.CreateSocket());
    // Not subscribed to anything, yet it must be dropped too.
    Stream other(run.CreateSocket());
    subscribed.Send(kSubscribe, 1);
    ASSERT_TRUE(subscribed.Read());
    ASSERT_EQ(run.Command("dewarp-misbehave 1 close"), "ok");
    EXPECT_TRUE(subscribed.Ends());
    EXPECT_TRUE(other.Ends());
    // Both closed streams must also be gone from the service's own count, not just shut at the
    // client's end.
    EXPECT_EQ(run.Command("connections"), "ok 0");
    // The service itself goes on.
    Stream again(run.CreateSocket());
    again.Send(kRequestCurrent, 1);
    const auto frame = again.Read();
    ASSERT_TRUE(frame);
    ExpectChannelOne(*frame, 0);
}

TEST(DewarpService, ClosesAStreamThatSendsAMalformedPacket)
{
    DewarpRun run(kDewarp);
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    // Opened before the malformed packets and used after them, to show that a bad stream does not
    // take the others down with it.
    Stream witness(run.CreateSocket());
    ASSERT_TRUE(witness.Valid());
    // A valid packet here is 12 bytes: the 8-byte header and a 4-byte channel. The two length rows
    // send as many bytes as they announce, so it is the announced size that is refused and not a
    // packet that broke off.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"reserved byte set", {4, 0, 0, 0, kSubscribe, 0, 1, 0, 1, 0, 0, 0}},
        {"payload too long", {8, 0, 0, 0, kSubscribe, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"payload too short", {2, 0, 0, 0, kRequestCurrent, 0, 0, 0, 1, 0}},
        {"the service's own type", {4, 0, 0, 0, kTransform, 0, 0, 0, 1, 0, 0, 0}},
        {"unknown type", {4, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        Stream stream(run.CreateSocket());
        ASSERT_TRUE(stream.Valid());
        stream.SendRaw(bytes);
        EXPECT_TRUE(stream.Ends());
    }
    // A channel the service does not have is only logged.
    witness.Send(kSubscribe, 7);
    // Neither packet gets an answer: the next frame read must already be the one for channel 1.
    // That answer also shows that the earlier packets on this stream have been dealt with before
    // the log is searched.
    witness.Send(kRequestCurrent, -1);
    witness.Send(kRequestCurrent, 1);
    const auto frame = witness.Read();
    ASSERT_TRUE(frame);
    ExpectChannelOne(*frame, 0);
    EXPECT_NE(run.Run().Errors().find("channel 7, which the scenario does not have"), std::string::npos)
        << run.Run().Errors();
}

TEST(DewarpService, RefusesCreateSocketAsTold)
{
    DewarpRun run(R"({"dbus": {"dewarp": {"channels": [], "refuse_create_socket": 1}}})");
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    // Returns whether one CreateSocket call was refused. A descriptor from a successful call is
    // closed here, as nobody else takes it.
    const auto refused = [&run] {
        std::string error;
        const int fd = run.CreateSocket(error);
        if (fd >= 0) {
            close(fd);
            return false;
        }
        EXPECT_EQ(error, "org.freedesktop.DBus.Error.Failed refused by the scenario");
        return true;
    };
    // The scenario's count of 1 covers the first call only.
    EXPECT_TRUE(refused());
    EXPECT_FALSE(refused());
    // The command sets a new count while the service runs: two refusals, then calls succeed again.
    ASSERT_EQ(run.Command("refuse-create-socket 2"), "ok");
    EXPECT_TRUE(refused());
    EXPECT_TRUE(refused());
    EXPECT_FALSE(refused());
}

TEST(DewarpService, PlaysTheScenariosTimedChanges)
{
    DewarpRun run(R"({"dbus": {"dewarp": {"channels": [
      {"channel": 1, "block_width": 16, "first_column": 2, "first_row": 1, "width": 4, "height": 3,
       "transforms": [{"affine": [1, 0, 0, 1, 0, 0]},
                      {"roll": [0.5, -0.25, 0.25, 0.5, 10, -20], "affine": [2, 0.5, -0.5, 1, 3, -4]}]}],
      "changes": [{"after_ms": 0, "channel": 1}]}}})");
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    Stream stream(run.CreateSocket());
    ASSERT_TRUE(stream.Valid());
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int transform = 0;
    // The change may come before or after the first request, so the test asks until it sees it.
    // Anything but 1 means not yet. The single change is not followed by another, so the second
    // transform stays current once reached.
    while (transform != 1 && std::chrono::steady_clock::now() < deadline) {
        stream.Send(kRequestCurrent, 1);
        const auto frame = stream.Read();
        ASSERT_TRUE(frame);
        transform = ChannelOneTransform(*frame);
    }
    EXPECT_EQ(transform, 1);
}

TEST(DewarpService, OwnsItsNameOnlyWithTheKey)
{
    {
        // The key alone is enough: even with an empty channel list the service owns its name and
        // hands out streams.
        DewarpRun run(R"({"dbus": {"dewarp": {"channels": []}}})");
        ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
        const int fd = run.CreateSocket();
        EXPECT_GE(fd, 0);
        close(fd);
    }
    DewarpRun run(R"({"dbus": {"stitching": true}})");
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    std::string error;
    EXPECT_LT(run.CreateSocket(error), 0);
    // Keeps the name and drops the message; without a space find() gives npos and substr() returns
    // the whole text.
    EXPECT_EQ(error.substr(0, error.find(' ')), SD_BUS_ERROR_SERVICE_UNKNOWN);
    // The control socket still works without the service, but its commands have nothing to act on.
    EXPECT_EQ(run.Command("connections"), "error the scenario has no \"dewarp\" service: 'connections'");
}

TEST(DewarpService, AnswersABadControlCommandWithAnError)
{
    DewarpRun run(kDewarp);
    ASSERT_TRUE(run.Run().Ready()) << run.Run().Errors();
    // 4294967297 is 2^32 + 1 and would turn into channel 1 if it were cut to 32 bits, so it must
    // be refused and quoted in full.
    const std::pair<const char*, const char*> cases[] = {
        {"dewarp-next 9", "error no dewarp channel '9'"},
        {"dewarp-next one", "error no dewarp channel 'one'"},
        {"dewarp-next 4294967297", "error no dewarp channel '4294967297'"},
        {"dewarp-misbehave 1 wobble", "error unknown mode 'wobble'"},
        {"dewarp-misbehave 9 close", "error no dewarp channel '9'"},
        {"refuse-create-socket -1", "error not a count: '-1'"},
        {"subscribers", "error unknown command: 'subscribers'"},
        {"update 0", "error unknown command: 'update 0'"},
    };
    for (const auto& [command, answer] : cases) {
        SCOPED_TRACE(command);
        // rfind() from position 0 can match only at the start, so this tests for a prefix. The
        // streamed text is evaluated on failure only, and sends the command a second time to show
        // its answer.
        EXPECT_EQ(run.Command(command).rfind(answer, 0), 0u) << run.Command(command);
    }
}

TEST(DewarpService, RefusesABadScenarioWithItsPath)
{
    // The common part of a valid channel, spliced into the rows so that each differs in the entry
    // under test. Its 2 x 1 grid needs two raw points.
    const std::string one = R"("channel": 1, "width": 2, "height": 1)";
    // Some rows hold a second error, such as an empty transform list beside a bad size, and so fix
    // which one is reported first. 1e39 is a valid double but exceeds the largest 32-bit float,
    // about 3.4e38. With an affine factor of 1e300, column 0 still gives 0, so column 1 is the
    // first point out of range.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"dewarp": {}})", "dbus.dewarp.channels: missing"},
        {R"({"dewarp": {"channels": [], "refuse": 1}})", "dbus.dewarp.refuse: unknown key"},
        {R"({"dewarp": {"channels": [{"width": 2, "height": 1, "transforms": []}]}})",
         "dbus.dewarp.channels[0].channel: missing"},
        {R"({"dewarp": {"channels": [{"channel": 0, "width": 2, "height": 1, "transforms": []}]}})",
         "dbus.dewarp.channels[0].channel: must be 1 or more"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": []}]}})",
         "dbus.dewarp.channels[0].transforms: must list at least one transform"},
        {R"({"dewarp": {"channels": [{"channel": 1, "width": 172, "height": 193, "transforms": []}]}})",
         "dbus.dewarp.channels[0]: width x height is 33196; must be 1..33024"},
        {R"({"dewarp": {"channels": [{"channel": 1, "width": 0, "height": 3, "transforms": []}]}})",
         "dbus.dewarp.channels[0]: width x height is 0; must be 1..33024"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "block_width": 0, "transforms": []}]}})",
         "dbus.dewarp.channels[0].block_width: must be 1 or more"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "first_row": 65536, "transforms": []}]}})",
         "dbus.dewarp.channels[0].first_row: must be an integer in 0..65535"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"affine": [1, 0, 0, 1, 0]}]}]}})",
         "dbus.dewarp.channels[0].transforms[0].affine: must be an array of 6 numbers"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"roll": [1, 0, 0, 1, 0, "x"], "raw": []}]}]}})",
         "dbus.dewarp.channels[0].transforms[0].roll[5]: must be a number"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"roll": [1, 0, 0, 1, 0, 0]}]}]}})",
         "dbus.dewarp.channels[0].transforms[0]: must have exactly one of \"affine\" and \"raw\""},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"affine": [1, 0, 0, 1, 0, 0], "raw": []}]}]}})",
         "dbus.dewarp.channels[0].transforms[0]: must have exactly one of \"affine\" and \"raw\""},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"raw": [[0, 0]]}]}]}})",
         "dbus.dewarp.channels[0].transforms[0].raw: has 1 points; width x height is 2"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"raw": [[0, 0], [1]]}]}]}})",
         "dbus.dewarp.channels[0].transforms[0].raw[1]: must be an array [x, y]"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"raw": [[0, 0], [1, 1e39]]}]}]}})",
         "dbus.dewarp.channels[0].transforms[0].raw[1][1]: must fit a 32-bit float"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"affine": [1e300, 0, 0, 1, 0, 0]}]}]}})",
         "dbus.dewarp.channels[0].transforms[0].affine: gives a point beyond the 32-bit float range at column 1, "
         "row 0"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"raw": [[0, 0], [1, 1]], "x": 1}]}]}})",
         "dbus.dewarp.channels[0].transforms[0].x: unknown key"},
        {R"({"dewarp": {"channels": [{)" + one + R"(, "transforms": [{"raw": [[0, 0], [1, 1]]}]}, {)" + one
             + R"(, "transforms": [{"raw": [[0, 0], [1, 1]]}]}]}})",
         "dbus.dewarp.channels[1].channel: names the same channel as an earlier entry"},
        {R"({"dewarp": {"channels": [], "changes": [{"after_ms": 5, "channel": 1}]}})",
         "dbus.dewarp.changes[0].channel: is not a channel listed in dbus.dewarp.channels"},
        {R"({"dewarp": {"channels": [], "changes": [{"channel": 1}]}})", "dbus.dewarp.changes[0].after_ms: missing"},
        {R"({"dewarp": {"channels": [], "refuse_create_socket": -1}})",
         "dbus.dewarp.refuse_create_socket: must be an integer in 0..4294967295"},
        {R"({"names": ["com.ovrin.Dewarp"]})", "dbus.names[0]: is already owned by another entry or service"},
    };
    for (const auto& [dbus, message] : cases) {
        // Wraps the section, so each row holds just the value of "dbus" while the messages still
        // start at that key.
        const std::string scenario = R"({"dbus": )" + dbus + "}";
        SCOPED_TRACE(scenario);
        ServicesRun run(scenario);
        EXPECT_FALSE(run.Ready());
        EXPECT_EQ(run.ExitStatus(), 2);
        const auto errors = run.Errors();
        EXPECT_NE(errors.find(std::string("scenario.json: ") + message), std::string::npos) << errors;
    }
}

TEST(DewarpService, RefusesAControlSocketItCannotMake)
{
    // The scenario is valid, so the only thing that can fail is the socket, whose directory is not
    // there. The exit status is 1, apart from the 2 of a refused scenario.
    ServicesRun run(R"({"dbus": {}})", {"--control", "{dir}/missing/control.sock"});
    EXPECT_FALSE(run.Ready());
    EXPECT_EQ(run.ExitStatus(), 1);
    EXPECT_NE(run.Errors().find("vxr-dbus-services: --control "), std::string::npos) << run.Errors();
}

} // namespace
