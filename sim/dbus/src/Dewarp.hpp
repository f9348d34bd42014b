#pragma once

#include "ServicesScenario.hpp"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SimDbus {

// The stream's packets: an 8-byte header {u32 payload length, u8 type, 3 zero bytes}, then the
// payload, all little-endian.
inline constexpr std::size_t kDewarpHeaderSize = 8;
inline constexpr std::size_t kDewarpFixedPayload = 72;
enum DewarpPacket : std::uint8_t
{
    kDewarpSubscribe = 1,
    kDewarpUnsubscribe = 2,
    kDewarpTransform = 3,
    kDewarpRequestCurrent = 4,
};

// How the next frame of a channel goes wrong, for clients that must cope with it.
enum class DewarpMisbehaviour
{
    BadHeader,
    ShortFrame,
    Oversized,
    SingularRoll,
};

class DewarpConnection;

// com.ovrin.Dewarp: CreateSocket hands out one end of a stream on which a client subscribes to
// the dewarp transforms of channels; every stream is served from the event loop.
class DewarpService {
public:
    DewarpService(sd_event* event, const DewarpPlan& plan);
    DewarpService(const DewarpService&) = delete;
    DewarpService& operator=(const DewarpService&) = delete;
    ~DewarpService();

    // Arms the scenario's timed changes; their times count from here.
    int Start();

    // Answers a CreateSocket call.
    int CreateSocket(sd_bus_message* call);

    // One control line (without its newline) and its answer.
    std::string Command(const std::string& line);

    void OnPacket(DewarpConnection& connection, std::uint8_t type, std::int32_t channel);

private:
    struct Channel
    {
        const DewarpChannel* plan = nullptr;
        std::size_t current = 0;
        std::optional<DewarpMisbehaviour> pending;
    };

    struct Timer
    {
        DewarpService* service = nullptr;
        std::int32_t channel = 0;
        sd_event_source* source = nullptr;
    };

    static int OnTimer(sd_event_source* source, std::uint64_t usec, void* userdata);

    Channel* Find(std::int32_t number);
    void Next(Channel& channel);
    void Send(Channel& channel, const std::vector<DewarpConnection*>& to, bool updated);
    std::size_t Subscribers(std::int32_t number) const;
    void Reap();

    sd_event* m_Event;
    const DewarpPlan& m_Plan;
    std::map<std::int32_t, Channel> m_Channels;
    std::list<std::unique_ptr<DewarpConnection>> m_Connections;
    std::vector<std::unique_ptr<Timer>> m_Timers;
    std::uint64_t m_Refusals = 0;
    std::uint64_t m_LastId = 0;
};

// The frame a channel's transform makes, as the service sends it.
std::vector<std::uint8_t> BuildDewarpFrame(const DewarpChannel& channel, const DewarpTransform& transform, bool updated,
                                           std::optional<DewarpMisbehaviour> misbehaviour);

} // namespace SimDbus
