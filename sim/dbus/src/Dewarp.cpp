/*
 * Plays a dewarp service with scripted transforms over binary streams, including faulty frames on
 * demand. CreateSocket hands a client one end of a socket pair and keeps the other as a
 * DewarpConnection, whose complete packets go to OnPacket. Timers from the plan and the
 * dewarp-next command both end in Next, which moves a channel to its next transform and sends it
 * to the subscribers. Send applies a pending misbehaviour once and has the frame built. Closed
 * connections can stay in m_Connections until Reap, so counts and broadcasts test Open().
 */
#include "Dewarp.hpp"
#include "SocketPeer.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <type_traits>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace SimDbus {

namespace {

constexpr const char* kProgram = "vxr-dbus-services: ";

// What the oversized frame claims: one row and column past what a device's table can hold.
constexpr std::uint32_t kOversizedWidth = 129;
constexpr std::uint32_t kOversizedHeight = 258;

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& bytes) : m_Bytes(bytes) {}

    template <class T>
    void Put(T value)
    {
        // Floating-point values go out as their bit pattern, lowest byte first like the integers:
        // the 32-bit value 258 becomes 02 01 00 00.
        if constexpr (std::is_same_v<T, float>) {
            Put(std::bit_cast<std::uint32_t>(value));
        } else if constexpr (std::is_same_v<T, double>) {
            Put(std::bit_cast<std::uint64_t>(value));
        } else {
            using Unsigned = std::make_unsigned_t<T>;
            const auto bits = static_cast<Unsigned>(value);
            for (std::size_t i = 0; i < sizeof(T); ++i) {
                m_Bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
            }
        }
    }

    void Zeros(std::size_t count) { m_Bytes.insert(m_Bytes.end(), count, 0); }

private:
    std::vector<std::uint8_t>& m_Bytes;
};

std::uint32_t ReadU32(const std::uint8_t* bytes)
{
    // Each byte is widened before the shift; as a plain int, a high byte moved up by 24 would run
    // into the sign bit.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
        | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::optional<std::int64_t> ParseInteger(const std::string& text)
{
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // The whole text has to be a number: "12x", " 12", "+12" and an empty string all give nullopt,
    // as does a value beyond 64 bits.
    if (text.empty() || error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<DewarpMisbehaviour> ParseMisbehaviour(const std::string& mode)
{
    if (mode == "bad-header") {
        return DewarpMisbehaviour::BadHeader;
    }
    if (mode == "short-frame") {
        return DewarpMisbehaviour::ShortFrame;
    }
    if (mode == "oversized") {
        return DewarpMisbehaviour::Oversized;
    }
    if (mode == "singular-roll") {
        return DewarpMisbehaviour::SingularRoll;
    }
    return std::nullopt;
}

} // namespace

// One stream a client got from CreateSocket.
class DewarpConnection : public SocketPeer {
public:
    DewarpConnection(DewarpService& service, std::uint64_t id) : m_Service(service), m_Id(id) {}

    std::set<std::int32_t>& Subscriptions() { return m_Subscriptions; }
    const std::set<std::int32_t>& Subscriptions() const { return m_Subscriptions; }

    std::string Name() const override { return "dewarp connection " + std::to_string(m_Id); }

protected:
    void OnBytes(const std::uint8_t* data, std::size_t size) override
    {
        // The stream has no packet boundaries, so a block may hold part of a packet or several; an
        // incomplete rest stays in m_In for the next call.
        m_In.insert(m_In.end(), data, data + size);
        std::size_t used = 0;
        while (Open() && m_In.size() - used >= kDewarpHeaderSize) {
            const std::uint8_t* header = m_In.data() + used;
            const std::uint32_t length = ReadU32(header);
            const std::uint8_t type = header[4];
            // Judged on the header alone, so a bad length is never waited for.
            if (header[5] != 0 || header[6] != 0 || header[7] != 0) {
                return Drop("reserved header bytes are not zero");
            }
            if (type != kDewarpSubscribe && type != kDewarpUnsubscribe && type != kDewarpRequestCurrent) {
                return Drop("unknown packet type " + std::to_string(type));
            }
            if (length != 4) {
                return Drop("packet type " + std::to_string(type) + " with a payload of " + std::to_string(length)
                            + " bytes, not 4");
            }
            // The header is fine but the channel number has not fully arrived; the packet is read
            // again from its start next time.
            if (m_In.size() - used < kDewarpHeaderSize + 4) {
                break;
            }
            const auto channel = static_cast<std::int32_t>(ReadU32(header + kDewarpHeaderSize));
            used += kDewarpHeaderSize + 4;
            m_Service.OnPacket(*this, type, channel);
        }
        m_In.erase(m_In.begin(), m_In.begin() + static_cast<std::ptrdiff_t>(std::min(used, m_In.size())));
    }

private:
    void Drop(const std::string& what)
    {
        std::cerr << kProgram << Name() << ": " << what << "; closing" << std::endl;
        m_In.clear();
        Close();
    }

    DewarpService& m_Service;
    std::uint64_t m_Id;
    std::vector<std::uint8_t> m_In;
    std::set<std::int32_t> m_Subscriptions;
};

// Writes an 8-byte header with payload length and type, then the channel's layout, the roll values
// and the points. ShortFrame changes nothing here: Send cuts the finished frame, while the other
// misbehaviours alter the content.
std::vector<std::uint8_t> BuildDewarpFrame(const DewarpChannel& channel, const DewarpTransform& transform, bool updated,
                                           std::optional<DewarpMisbehaviour> misbehaviour)
{
    const bool oversized = misbehaviour == DewarpMisbehaviour::Oversized;
    // The stated size and the data agree even when oversized: 129 x 258 gives 33282 points of two
    // floats, 8 bytes each, so 266256 bytes beyond the fixed part.
    const std::uint32_t width = oversized ? kOversizedWidth : channel.width;
    const std::uint32_t height = oversized ? kOversizedHeight : channel.height;
    const std::size_t points = std::size_t{width} * height;
    const std::size_t payload = kDewarpFixedPayload + 8 * points;

    std::vector<std::uint8_t> frame;
    frame.reserve(kDewarpHeaderSize + payload);
    Writer out(frame);
    out.Put(static_cast<std::uint32_t>(payload));
    out.Put(static_cast<std::uint8_t>(kDewarpTransform));
    out.Put(static_cast<std::uint8_t>(misbehaviour == DewarpMisbehaviour::BadHeader ? 1 : 0));
    out.Zeros(2);

    out.Put(channel.number);
    out.Put(width);
    out.Put(height);
    out.Put(channel.firstColumn);
    out.Put(channel.firstRow);
    out.Put(channel.blockWidth);
    out.Put(static_cast<std::uint8_t>(updated ? 1 : 0));
    out.Zeros(5);

    for (const double value : transform.roll) {
        // All roll values become zero, with the frame's length and layout unchanged.
        out.Put(misbehaviour == DewarpMisbehaviour::SingularRoll ? 0.0 : value);
    }

    if (!oversized) {
        // transform.points must hold two floats for each of the width x height points, or the
        // length in the header would not match.
        for (const float value : transform.points) {
            out.Put(value);
        }
        return frame;
    }
    // Points a reader could take at face value, so only the size gives the frame away.
    for (std::uint32_t j = 0; j < height; ++j) {
        for (std::uint32_t i = 0; i < width; ++i) {
            out.Put(static_cast<float>((std::uint32_t{channel.firstColumn} + i) * channel.blockWidth));
            out.Put(static_cast<float>((std::uint32_t{channel.firstRow} + j) * channel.blockWidth));
        }
    }
    return frame;
}

DewarpService::DewarpService(sd_event* event, const DewarpPlan& plan)
    : m_Event(event), m_Plan(plan), m_Refusals(plan.refuseCreateSocket)
{
    for (const auto& channel : plan.channels) {
        // Points into the plan given by the caller, which has to outlive the service. When two
        // entries share a number, the later one wins.
        m_Channels[channel.number].plan = &channel;
    }
}

DewarpService::~DewarpService()
{
    for (auto& timer : m_Timers) {
        // After this no callback can arrive with a pointer to a Timer that is about to be freed.
        timer->source = sd_event_source_disable_unref(timer->source);
    }
}

int DewarpService::Start()
{
    for (const auto& change : m_Plan.changes) {
        // Each Timer lives on the heap because its address is the callback's userdata; moving the
        // unique_ptr into m_Timers does not change it. With afterMs at 250 the delay is 250000
        // microseconds.
        auto timer = std::make_unique<Timer>();
        timer->service = this;
        timer->channel = change.channel;
        // To the millisecond: sd-event's default slack is a quarter of a second.
        const int r = sd_event_add_time_relative(m_Event, &timer->source, CLOCK_MONOTONIC,
                                                 std::uint64_t{change.afterMs} * 1000, 1000, &DewarpService::OnTimer,
                                                 timer.get());
        // Timers already added stay armed after a failure, until the destructor removes them.
        if (r < 0) {
            return r;
        }
        m_Timers.push_back(std::move(timer));
    }
    return 0;
}

int DewarpService::OnTimer(sd_event_source*, std::uint64_t, void* userdata)
{
    auto* timer = static_cast<Timer*>(userdata);
    if (Channel* channel = timer->service->Find(timer->channel)) {
        timer->service->Next(*channel);
    }
    timer->service->Reap();
    return 0;
}

int DewarpService::CreateSocket(sd_bus_message* call)
{
    // Each refused call uses up one refusal, so a count of 2 fails two calls and lets the third go
    // on.
    if (m_Refusals > 0) {
        --m_Refusals;
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_FAILED, "refused by the scenario");
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) {
        // Kept in a local, since strerror and the reply calls may overwrite errno.
        const int error = errno;
        return sd_bus_reply_method_errnof(call, error, "socketpair failed: %s", std::strerror(error));
    }
    auto connection = std::make_unique<DewarpConnection>(*this, ++m_LastId);
    int r = connection->Attach(m_Event, ends[0], [this] { Reap(); });
    if (r < 0) {
        ::close(ends[1]);
        return sd_bus_reply_method_errnof(call, -r, "cannot serve the stream: %s", std::strerror(-r));
    }
    // The reply carries a duplicate; the client's end must not stay open here too, or the
    // client would never see this side close.
    r = sd_bus_reply_method_return(call, "h", ends[1]);
    ::close(ends[1]);
    // When the reply fails, the connection is destroyed with its unique_ptr and never joins
    // m_Connections.
    if (r < 0) {
        return r;
    }
    m_Connections.push_back(std::move(connection));
    return 1;
}

void DewarpService::OnPacket(DewarpConnection& connection, std::uint8_t type, std::int32_t number)
{
    Channel* channel = Find(number);
    // An unknown channel is logged and skipped; the connection stays open, unlike after a
    // malformed packet.
    if (channel == nullptr) {
        const char* what = type == kDewarpSubscribe ? "SUBSCRIBE" : type == kDewarpUnsubscribe ? "UNSUBSCRIBE"
                                                                                                : "REQUEST_CURRENT_TRANSFORM";
        std::cerr << kProgram << connection.Name() << ": " << what << " of channel " << number
                  << ", which the scenario does not have; ignored" << std::endl;
        return;
    }
    switch (type) {
    case kDewarpSubscribe:
        // The new subscriber gets the current transform at once, flagged as not updated.
        // Subscribing again adds no second entry but sends the frame again.
        connection.Subscriptions().insert(number);
        Send(*channel, {&connection}, false);
        break;
    case kDewarpUnsubscribe:
        connection.Subscriptions().erase(number);
        break;
    case kDewarpRequestCurrent:
        Send(*channel, {&connection}, false);
        break;
    default:
        break;
    }
}

std::string DewarpService::Command(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    // Returns an error text or leaves channel set; callers test the pointer. The range test comes
    // before the cast, as 4294967297 would otherwise turn into channel 1.
    const auto channelOf = [this](const std::string& text, Channel*& channel) -> std::string {
        const auto number = ParseInteger(text);
        channel = nullptr;
        if (number && std::in_range<std::int32_t>(*number)) {
            channel = Find(static_cast<std::int32_t>(*number));
        }
        return channel != nullptr ? std::string() : "error no dewarp channel '" + text + "'";
    };
    Channel* channel = nullptr;
    std::string answer;
    if (words.size() == 2 && words[0] == "dewarp-next") {
        answer = channelOf(words[1], channel);
        if (channel != nullptr) {
            Next(*channel);
            answer = "ok";
        }
    } else if (words.size() == 3 && words[0] == "dewarp-misbehave") {
        answer = channelOf(words[1], channel);
        if (channel != nullptr) {
            // This mode acts at once and on every connection, whatever it subscribes to, yet the
            // named channel still has to exist.
            if (words[2] == "close") {
                for (auto& connection : m_Connections) {
                    connection->Close();
                }
                answer = "ok";
            } else if (const auto mode = ParseMisbehaviour(words[2])) {
                // There is one slot per channel: another command before the next frame replaces
                // this one.
                channel->pending = mode;
                answer = "ok";
            } else {
                answer = "error unknown mode '" + words[2]
                    + "' (bad-header, short-frame, oversized, singular-roll or close)";
            }
        }
    } else if (words.size() == 2 && words[0] == "refuse-create-socket") {
        const auto count = ParseInteger(words[1]);
        if (count && *count >= 0) {
            // Sets the remaining count instead of adding to it, so 0 ends the refusals.
            m_Refusals = static_cast<std::uint64_t>(*count);
            answer = "ok";
        } else {
            answer = "error not a count: '" + words[1] + "'";
        }
    } else if (words.size() == 1 && words[0] == "connections") {
        const auto open = std::count_if(m_Connections.begin(), m_Connections.end(),
                                        [](const auto& connection) { return connection->Open(); });
        answer = "ok " + std::to_string(open);
    } else if (words.size() == 2 && words[0] == "subscribers") {
        answer = channelOf(words[1], channel);
        if (channel != nullptr) {
            answer = "ok " + std::to_string(Subscribers(channel->plan->number));
        }
    } else {
        answer = "error unknown command: '" + line + "'";
    }
    Reap();
    return answer;
}

DewarpService::Channel* DewarpService::Find(std::int32_t number)
{
    const auto it = m_Channels.find(number);
    return it == m_Channels.end() ? nullptr : &it->second;
}

void DewarpService::Next(Channel& channel)
{
    // Wraps around: with three transforms, 2 is followed by 0. The plan has to give each channel
    // at least one transform, since a remainder by zero is undefined. The step is taken even when
    // nobody subscribes.
    channel.current = (channel.current + 1) % channel.plan->transforms.size();
    std::vector<DewarpConnection*> to;
    for (auto& connection : m_Connections) {
        if (connection->Open() && connection->Subscriptions().count(channel.plan->number) != 0) {
            to.push_back(connection.get());
        }
    }
    Send(channel, to, true);
}

void DewarpService::Send(Channel& channel, const std::vector<DewarpConnection*>& to, bool updated)
{
    // A misbehaviour waits for a frame that someone receives.
    if (to.empty()) {
        return;
    }
    // Taken and cleared in one step, so the fault hits a single frame; every receiver of that
    // frame gets the same bytes.
    const auto misbehaviour = std::exchange(channel.pending, std::nullopt);
    const auto frame =
        BuildDewarpFrame(*channel.plan, channel.plan->transforms[channel.current], updated, misbehaviour);
    const bool cut = misbehaviour == DewarpMisbehaviour::ShortFrame;
    // The header goes out whole and still states the full length: with a payload of 200 bytes,
    // only 100 follow.
    const std::size_t size = cut ? kDewarpHeaderSize + (frame.size() - kDewarpHeaderSize) / 2 : frame.size();
    for (auto* connection : to) {
        connection->Write(frame.data(), size);
        if (cut) {
            // Closing after the flush lets the partial frame out first, so the reader meets the
            // end of the stream inside the payload.
            connection->CloseAfterFlush();
        }
    }
}

std::size_t DewarpService::Subscribers(std::int32_t number) const
{
    // Closed connections that are not yet reaped do not count, matching the choice of receivers in
    // Next.
    return static_cast<std::size_t>(std::count_if(m_Connections.begin(), m_Connections.end(), [number](const auto& c) {
        return c->Open() && c->Subscriptions().count(number) != 0;
    }));
}

void DewarpService::Reap()
{
    m_Connections.remove_if([](const auto& connection) { return connection->Closed(); });
}

} // namespace SimDbus
