// The camera driver's records, as the simulated driver serves them, through the plugin's real
// reading and conversion path: the input scripts the driver (pipeline steps, transforms and
// their mapped bytes, configuration records, video channels, refusals, update lists) and the
// plugin is set up, subscribed and notified on the host's core thread as in the daemon.
// Whatever the driver says, nothing may crash, read outside what it mapped or hang, and the
// plugin must leave the driver as it found it.

#include "FuzzProcess.hpp"
#include "InputReader.hpp"

#include "Service/Backend/KORVEX8/PluginImpl.hpp"

#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"

#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/Sleeps.hpp"
#include "SimDriver/TransformData.hpp"
#include "SimDriver/VideoChannels.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <sdbus/Bus.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using SimDriver::CameraDriver;
using SimDriver::CameraRequest;
using SimDriver::TransformKey;
using SimDriver::TransformType;
using VXR::Fuzz::InputReader;
using VXR::ImagePipeline::Service::PluginImpl;

// What one input may make: the driver keeps every region it ever handed out until the reset.
constexpr std::size_t kMaxContentBytes = 2U << 20U;
constexpr std::size_t kInputBudgetBytes = 12U << 20U;
constexpr std::size_t kMaxTransforms = 24;
constexpr std::size_t kMaxUpdateEntries = 2000;
// Flips of a buffer that is rewritten while the plugin reads it.
constexpr std::size_t kMaxFlips = 4000;
constexpr std::size_t kMaxFlipBytes = 256U << 20U;
// Far beyond what handling one notification takes; reaching it means it was never handled.
constexpr auto kNotificationWait = std::chrono::seconds(20);

struct Harness {
    VXR::PluginSystem::Service::ServiceHost host;
    VXR::PluginSystem::Service::PluginAPI api;
    sdbus::Bus bus{sdbus::Bus::BusType::System};
    std::unique_ptr<PluginImpl> impl;
};

Harness* g_Harness = nullptr;

void Check(bool holds, const std::string& what)
{
    if (!holds) {
        std::fprintf(stderr, "DriverRecordsFuzz: %s\n", what.c_str());
        std::abort();
    }
}

// A client of the daemon that takes whatever it is sent: the host publishes only to subscribed
// connections, and the largest records do not fit a socket's buffer.
class Client {
public:
    Client()
    {
        int fds[2];
        Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
        m_Fd = fds[0];
        const int hostEnd = fds[1];
        const auto id = g_Harness->host.GetCore().Invoke(
            [hostEnd] { return g_Harness->host.GetConnectionManager().Adopt(hostEnd); });
        Check(id.has_value(), "the host did not take the client's connection");
        m_ID = *id;
        m_Reader = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t got = ::read(m_Fd, buffer.data(), buffer.size());
                if (got == 0 || (got < 0 && errno != EINTR)) {
                    return;
                }
            }
        });
    }

    ~Client()
    {
        g_Harness->host.GetCore().Invoke([this] { g_Harness->host.GetConnectionManager().Remove(m_ID); });
        // The host closes its end on the core context; this end need not wait for it.
        ::shutdown(m_Fd, SHUT_RDWR);
        m_Reader.join();
        ::close(m_Fd);
    }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    VXR::Network::ConnectionID GetID() const { return m_ID; }

private:
    int m_Fd = -1;
    VXR::Network::ConnectionID m_ID = 0;
    std::thread m_Reader;
};

// The names the plugin knows: a text's length byte from 0xF0 on stands for one of them.
constexpr std::array<std::string_view, 16> kWords = {"trfm_dewarp", "multiview", "stitching_transform", "blend",
    "horizon_straightening", "trfm_rotate", "stitching_rotation", "sensor", "vip1_vca", "mask", "yuv", "dest_overlay",
    "encoded", "scenario", "ANONYMOUS_0", "PASS_THROUGH_sensor_yuv"};

std::uint32_t Load32(const std::vector<std::byte>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

void Store32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

std::uint32_t NextRandom(std::uint32_t& state)
{
    state ^= state << 13U;
    state ^= state >> 17U;
    state ^= state << 5U;
    return state;
}

// What an input's commands do, in the order of their codes (make_service_seeds.py has the same).
enum class Command : std::uint8_t {
    Steps,
    StepCount,
    AddTransform,
    SetBytes,
    SetSize,
    SetType,
    Move,
    Remove,
    AreaConfig,
    StitchConfig,
    Channels,
    Refuse,
    FailMmap,
    Start,
    Subscribe,
    Unsubscribe,
    Notify,
    UpdateCount,
    Rewrite,
    Stop,
    FailOpen,
    Count
};

class Script {
public:
    explicit Script(InputReader& input) : m_In(input) {}

    void Run()
    {
        for (unsigned command = 0; !m_In.AtEnd() && command < 256; ++command) {
            Execute(m_In.U8());
        }
        if (!m_Started) {
            Start();
        }
        // The driver stops refusing, so that what the plugin leaves behind is its own doing.
        ClearRefusals();
        Stop();
        CheckDriverClean();
    }

private:
    void Execute(std::uint8_t command)
    {
        switch (static_cast<Command>(command % static_cast<unsigned>(Command::Count))) {
        case Command::Steps:
            Steps();
            return;
        case Command::StepCount:
            CameraDriver::SetStepCount(m_In.I32());
            return;
        case Command::AddTransform:
            AddTransform();
            return;
        case Command::SetBytes:
            if (const auto* key = PickTransform()) {
                SetBytes(*key, Contents());
            }
            return;
        case Command::SetSize:
            if (const auto* key = PickTransform()) {
                Guard([&] { CameraDriver::SetTransformSize(*key, m_In.U32()); });
            }
            return;
        case Command::SetType:
            if (const auto* key = PickTransform()) {
                Guard([&] { CameraDriver::SetTransformType(*key, TypeOf(m_In.U8())); });
            }
            return;
        case Command::Move:
            if (const auto* key = PickTransform()) {
                Guard([&] { CameraDriver::MoveTransform(*key); });
            }
            return;
        case Command::Remove:
            if (const auto* key = PickTransform()) {
                CameraDriver::RemoveTransform(*key);
            }
            return;
        case Command::AreaConfig:
            AreaConfig();
            return;
        case Command::StitchConfig:
            StitchConfig();
            return;
        case Command::Channels:
            Channels();
            return;
        case Command::Refuse:
            Refuse();
            return;
        case Command::FailMmap:
            CameraDriver::FailMmap(ENOMEM, m_In.U8() % 4U);
            return;
        case Command::Start:
            if (!m_Started) {
                Start();
            }
            return;
        case Command::Subscribe:
            Subscribe(m_In.U16(), true);
            return;
        case Command::Unsubscribe:
            Subscribe(m_In.U16(), false);
            return;
        case Command::Notify:
            Notify();
            return;
        case Command::UpdateCount: {
            const bool set = (m_In.U8() & 1U) != 0;
            const std::int32_t count = m_In.I32();
            CameraDriver::SetUpdateCount(set ? std::optional<std::int32_t>(count) : std::nullopt);
            return;
        }
        case Command::Rewrite:
            if (const auto* key = PickTransform()) {
                auto first = Contents();
                m_Rewrite = Rewrite{*key, std::move(first), Contents()};
            }
            return;
        case Command::Stop:
            Stop();
            return;
        case Command::FailOpen:
        case Command::Count:
            CameraDriver::FailOpen(EIO, m_In.U8() % 2U);
            return;
        }
    }

    static TransformType TypeOf(std::uint8_t value) { return static_cast<TransformType>(value % 5U); }

    // The control calls refuse a transform that was removed meanwhile.
    template <typename TFunction>
    static void Guard(TFunction&& function)
    {
        try {
            function();
        } catch (const std::invalid_argument&) {
        }
    }

    const TransformKey* PickTransform()
    {
        const std::uint8_t pick = m_In.U8();
        return m_Keys.empty() ? nullptr : &m_Keys[pick % m_Keys.size()];
    }

    void Steps()
    {
        std::vector<SimDriver::Step> steps(m_In.U8() % 17U);
        for (auto& step : steps) {
            step.name = m_In.Text(kWords);
            step.source = m_In.Text(kWords);
            step.destination = m_In.Text(kWords);
        }
        CameraDriver::SetSteps(steps);
    }

    void AddTransform()
    {
        TransformKey key;
        key.channel = static_cast<std::int8_t>(m_In.U8());
        key.stepName = m_In.Text(kWords);
        key.transformChannel = static_cast<std::int8_t>(m_In.U8());
        const TransformType type = TypeOf(m_In.U8());
        const bool sized = (m_In.U8() & 1U) != 0;
        const std::uint32_t size = m_In.U32();
        const auto bytes = Contents();
        CameraDriver::AddTransform(key, type, bytes, sized ? std::optional<std::uint32_t>(size) : std::nullopt);
        if (std::find(m_Keys.begin(), m_Keys.end(), key) == m_Keys.end() && m_Keys.size() < kMaxTransforms) {
            m_Keys.push_back(key);
        }
    }

    void SetBytes(const TransformKey& key, const std::vector<std::byte>& bytes)
    {
        Guard([&] { CameraDriver::SetTransformBytes(key, bytes); });
    }

    // The mapped bytes: raw, a matrix collection or a table collection, the counts and sizes
    // as the input says, whether or not they agree with what follows.
    std::vector<std::byte> Contents()
    {
        switch (m_In.U8() % 3U) {
        case 0:
            return Spend(m_In.Bytes(m_In.U16() % 4097U));
        case 1: {
            std::vector<std::byte> bytes(4);
            bytes[0] = std::byte{m_In.U8()};
            const std::size_t matrices = m_In.U8() % 17U;
            const auto values = m_In.Bytes(24 * matrices);
            bytes.insert(bytes.end(), values.begin(), values.end());
            return Spend(std::move(bytes));
        }
        default:
            return Spend(Tables());
        }
    }

    std::vector<std::byte> Tables()
    {
        constexpr std::size_t kHead = 97;
        std::vector<std::byte> bytes(kHead);
        bytes[0] = std::byte{m_In.U8()};
        const auto descriptors = m_In.Bytes(96);
        std::copy(descriptors.begin(), descriptors.end(), bytes.begin() + 1);
        const std::uint8_t fill = m_In.U8();
        const auto slack = static_cast<std::int16_t>(m_In.U16());
        const auto scale = static_cast<std::int8_t>(m_In.U8());
        const auto offset = static_cast<std::int16_t>(m_In.U16());
        std::uint32_t seed = m_In.U32() | 1U;

        // As long as the descriptors that fit the limit say, give or take the slack.
        std::size_t length = kHead;
        for (std::size_t t = 0; t < 4; ++t) {
            const std::size_t at = 1 + 24 * t;
            const std::uint64_t columns = Load32(bytes, at + 8);
            const std::uint64_t rows = Load32(bytes, at + 12);
            const std::uint64_t end = kHead + std::uint64_t{Load32(bytes, at + 20)} + 8 * columns * rows;
            if (columns <= 4096 && rows <= 4096 && end <= kMaxContentBytes) {
                length = std::max<std::size_t>(length, end);
            }
        }
        const auto adjusted = static_cast<std::int64_t>(length) + slack;
        length = static_cast<std::size_t>(std::clamp<std::int64_t>(adjusted, 0, kMaxContentBytes));
        bytes.resize(std::min(Budget(), std::max(length, kHead)));

        if (fill % 3U == 1U) {
            for (std::size_t i = kHead; i + 4 <= bytes.size(); i += 4) {
                Store32(bytes, i, NextRandom(seed));
            }
            return bytes;
        }
        if (fill % 3U == 2U) {
            return bytes;
        }
        // A grid of each table's cells scaled and shifted, so that most tables can be inverted.
        const double factor = 1.0 + scale / 64.0;
        for (std::size_t t = 0; t < 4; ++t) {
            const std::size_t at = 1 + 24 * t;
            const std::uint32_t widthLog2 = Load32(bytes, at) & 15U;
            const std::uint32_t heightLog2 = Load32(bytes, at + 4) & 15U;
            const std::uint64_t columns = Load32(bytes, at + 8);
            const std::uint64_t rows = Load32(bytes, at + 12);
            const std::uint64_t start = kHead + std::uint64_t{Load32(bytes, at + 20)};
            for (std::uint64_t r = 0; r < rows && r < 4096; ++r) {
                for (std::uint64_t c = 0; c < columns && c < 4096; ++c) {
                    const std::uint64_t entry = start + 8 * (r * columns + c);
                    if (entry + 8 > bytes.size()) {
                        break;
                    }
                    const double x = static_cast<double>(c << widthLog2) * factor + offset;
                    const double y = static_cast<double>(r << heightLog2) * factor - offset;
                    Store32(bytes, entry, SimDriver::TransformData::RawCoordinate(x));
                    Store32(bytes, entry + 4, SimDriver::TransformData::RawCoordinate(y));
                }
            }
        }
        return bytes;
    }

    std::size_t Budget() const { return std::min(kMaxContentBytes, kInputBudgetBytes - m_Spent); }

    std::vector<std::byte> Spend(std::vector<std::byte> bytes)
    {
        bytes.resize(std::min(bytes.size(), Budget()));
        m_Spent += bytes.size();
        return bytes;
    }

    void AreaConfig()
    {
        CameraDriver::SetCaptureSize(m_In.I32(), m_In.I32());
        CameraDriver::SetStitchedHeight(m_In.U32());
        CameraDriver::SetOutputSize(m_In.I32(), m_In.I32());
    }

    void StitchConfig()
    {
        std::array<std::byte, 136> record{};
        const auto bytes = m_In.Bytes(m_In.U8() % 137U);
        std::copy(bytes.begin(), bytes.end(), record.begin());
        CameraDriver::SetStitchConfig(record);
    }

    void Channels()
    {
        std::vector<SimDriver::VideoChannel> channels(m_In.U8() % 9U);
        for (auto& channel : channels) {
            const std::uint8_t flags = m_In.U8();
            const std::uint32_t id = m_In.U32();
            if ((flags & 1U) != 0) {
                channel.id = id;
            }
            static constexpr std::array<const char*, 6> kTypes = {"input", "view", "warp", "composite", "dynamic", ""};
            channel.enabled = (flags & 2U) != 0;
            channel.type = kTypes[(flags >> 2U) % kTypes.size()];
            channel.typeId = (flags >> 2U) % kTypes.size();
            channel.resolutions.resize(m_In.U8() % 5U);
            for (auto& resolution : channel.resolutions) {
                resolution.width = m_In.U16();
                resolution.height = m_In.U16();
            }
        }
        SimDriver::VideoChannels::SetChannels(channels);
    }

    void Refuse()
    {
        static constexpr std::array<int, 4> kErrors = {EBUSY, ENOENT, EIO, EINVAL};
        const auto request = static_cast<CameraRequest>(m_In.U8() % static_cast<unsigned>(CameraRequest::Count));
        const int error = kErrors[m_In.U8() % kErrors.size()];
        const std::uint8_t count = m_In.U8();
        m_ReleaseRefused = m_ReleaseRefused || request == CameraRequest::Unregister || request == CameraRequest::Close;
        // Refusing the update list for good would keep the descriptor readable for good.
        if (count == 0xFF && request != CameraRequest::UpdateList) {
            CameraDriver::FailRequestAlways(request, error);
        } else {
            CameraDriver::FailRequest(request, error, count % 16U);
        }
    }

    void ClearRefusals()
    {
        for (unsigned r = 0; r < static_cast<unsigned>(CameraRequest::Count); ++r) {
            CameraDriver::FailRequest(static_cast<CameraRequest>(r), 0);
            CameraDriver::FailRequestAlways(static_cast<CameraRequest>(r), 0);
        }
        CameraDriver::FailMmap(0);
        CameraDriver::FailOpen(0);
    }

    template <typename TFunction>
    auto OnCore(TFunction&& function)
    {
        return g_Harness->host.GetCore().Invoke(std::forward<TFunction>(function));
    }

    void Start()
    {
        m_Started = true;
        OnCore([] {
            try {
                g_Harness->impl = std::make_unique<PluginImpl>(g_Harness->api, g_Harness->bus);
            } catch (const VXR::Exception::Base&) {
                // The daemon skips a device it cannot open.
                return;
            }
            g_Harness->impl->OnSetup();
        });
    }

    void Stop()
    {
        OnCore([] {
            if (g_Harness->impl) {
                g_Harness->impl->OnTeardown();
                g_Harness->impl.reset();
            }
        });
    }

    // The edges of the daemon's graph in a fixed order, the bits of the mask choosing them.
    void Subscribe(std::uint16_t mask, bool subscribe)
    {
        if (!m_Started) {
            Start();
        }
        RewritingMeanwhile([&] {
            OnCore([&] {
                if (!g_Harness->impl) {
                    return;
                }
                std::vector<VXR::GraphSystem::EdgeID> edges;
                for (const auto& [edge, type] : g_Harness->host.GetGraph().GetEdges()) {
                    edges.push_back(edge);
                }
                std::sort(edges.begin(), edges.end(),
                    [](const auto& a, const auto& b) { return a.ToString() < b.ToString(); });
                for (std::size_t i = 0; i < edges.size(); ++i) {
                    if ((mask >> (i % 16)) & 1U) {
                        // As the host calls it: a failure is logged and the daemon goes on.
                        try {
                            if (subscribe) {
                                g_Harness->host.GetSubscriptionManager().Subscribe(m_Client.GetID(), edges[i]);
                                g_Harness->impl->OnEdgeSubscribed(edges[i]);
                            } else {
                                g_Harness->impl->OnEdgeUnsubscribed(edges[i]);
                            }
                        } catch (const std::exception&) {
                        }
                    }
                }
            });
        });
    }

    void Notify()
    {
        if (!m_Started) {
            Start();
        }
        std::vector<SimDriver::UpdateEntry> given(m_In.U8() % 65U);
        for (auto& entry : given) {
            entry.transformChannel = m_In.U32();
            entry.channel = m_In.U32();
            entry.names = m_In.Text(kWords);
        }
        const std::size_t copies = 1 + m_In.U8();
        std::vector<SimDriver::UpdateEntry> entries;
        for (std::size_t i = 0; i < copies && entries.size() + given.size() <= kMaxUpdateEntries; ++i) {
            entries.insert(entries.end(), given.begin(), given.end());
        }
        RewritingMeanwhile([&] {
            const bool listening = CameraDriver::OpenDescriptors() > 0;
            const unsigned before = CameraDriver::RequestCount(CameraRequest::UpdateList);
            CameraDriver::Notify(entries);
            if (!listening) {
                return;
            }
            // The list is read on the core thread; once it was asked for, a task queued behind the
            // handler runs after it.
            const auto deadline = std::chrono::steady_clock::now() + kNotificationWait;
            while (CameraDriver::RequestCount(CameraRequest::UpdateList) == before) {
                Check(std::chrono::steady_clock::now() < deadline, "the driver's notification was never handled");
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            OnCore([] {});
        });
    }

    // Runs the operation while another thread keeps rewriting a transform's mapped bytes, when the
    // script asked for it, as the driver does when it updates a buffer that is being read.
    template <typename TFunction>
    void RewritingMeanwhile(TFunction&& operation)
    {
        if (!m_Rewrite) {
            operation();
            return;
        }
        const Rewrite rewrite = std::move(*m_Rewrite);
        m_Rewrite.reset();
        // Each flip writes the whole region: large ones flip less often.
        const std::size_t largest = std::max({rewrite.first.size(), rewrite.second.size(), std::size_t{4096}});
        const std::size_t flips = std::min<std::size_t>(kMaxFlips, kMaxFlipBytes / largest);
        std::atomic<bool> done = false;
        std::thread driver([&] {
            for (std::size_t flip = 0; !done && flip < flips; ++flip) {
                try {
                    CameraDriver::SetTransformBytes(rewrite.key, flip % 2 == 0 ? rewrite.first : rewrite.second);
                } catch (const std::invalid_argument&) {
                    return;
                }
            }
        });
        operation();
        done = true;
        driver.join();
    }

    void CheckDriverClean()
    {
        Check(CameraDriver::OpenDescriptors() == 0, "the plugin left the driver open");
        Check(CameraDriver::LiveMappings() == 0,
            "the plugin left " + std::to_string(CameraDriver::LiveMappings()) + " mappings");
        // What the driver refused to let go of is its own doing.
        if (m_ReleaseRefused) {
            return;
        }
        Check(CameraDriver::OpenRegistrations() == 0,
            "the plugin left " + std::to_string(CameraDriver::OpenRegistrations()) + " registrations");
        for (const auto& fault : CameraDriver::Faults()) {
            Check(false, "the plugin broke a driver rule: " + fault);
        }
    }

    // The two contents the buffer goes back and forth between.
    struct Rewrite {
        TransformKey key;
        std::vector<std::byte> first;
        std::vector<std::byte> second;
    };

    InputReader& m_In;
    Client m_Client;
    bool m_Started = false;
    bool m_ReleaseRefused = false;
    std::size_t m_Spent = 0;
    std::vector<TransformKey> m_Keys;
    std::optional<Rewrite> m_Rewrite;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VXR::Fuzz::RequirePrivateBus("DriverRecordsFuzz");
    VXR::Fuzz::MakeLogLinesQuietly();
    g_Harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CameraDriver::Reset();
    SimDriver::VideoChannels::Reset();
    // The registration backoff would pause for minutes.
    SimDriver::Sleeps::Record(true);
    InputReader input(data, size);
    Script(input).Run();
    SimDriver::Sleeps::Record(false);
    return 0;
}
