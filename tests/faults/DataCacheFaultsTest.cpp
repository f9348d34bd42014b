// Faults of the simulated data caches while the daemon host runs the data-cache backends and a
// client host is subscribed over a socket: a cache that is missing, empty or fails on read.
#include "Common/TransformTypeBuiltin.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Service/Backend/Generic/BackendBuiltinTransform.hpp"
#include "Service/Backend/Generic/BackendDigitalRoll.hpp"
#include "Service/DataCache/DataCacheDriver.hpp"
#include "Service/Provider/BuiltinTransformType.hpp"
#include "Service/ProviderFixture.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/BuiltinRecords.hpp"
#include "support/PluginClientFixture.hpp"

#include "SimDriver/DataCacheDriver.hpp"

#include "VXR/PluginSystem/Service/PluginBase.hpp"

#include <datacache_api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace VXR::ImagePipeline;
using namespace VXR::ImagePipeline::Service;
using SimDriver::DataCacheDriver;
using SimDriver::DataCacheRequest;
using VXR::EnumSpace;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using LogLines = std::vector<std::string>;

const NodeID kSensor1(Space(EnumSpace::SENSOR, 1));
const NodeID kVca1(Space(EnumSpace::VIP1_VCA, 1));
const NodeID kYuv(Space(EnumSpace::YUV, 0));
const NodeID kEncoded(Space(EnumSpace::ENCODED, 0));
// The directions that carry the records as the caches hold them.
const EdgeID kBuiltinEdge(kVca1, kSensor1);
const EdgeID kRollEdge(kYuv, kEncoded);
const EdgeID kRollBackward(kEncoded, kYuv);
const VXR::Resolution kSize{1920, 1080};
// The built-in corrections of sensor 1 read /dev/datacache1; the roll always reads /dev/datacache0.
constexpr std::uint32_t kBuiltinNode = 1;
constexpr std::uint32_t kRollNode = 0;
constexpr unsigned kRegistrations = 5;

// Version v of a record: the roll scales by v + 1, the EIS window moves by v + 1 pixels.
datacache_api_affine_transform_type RollVersion(int v)
{
    const auto scale = static_cast<float>(v + 1);
    return {scale, 0, 0, scale, 0, 0, DATACACHE_API_FLAG_ENABLE};
}

datacache_api_eis_type EisVersion(int v)
{
    return VXR::Testing::Eis(static_cast<float>(v + 1));
}

std::optional<int> VersionOf(const TransformTypeMatrix* record)
{
    return record == nullptr ? std::nullopt : std::optional(static_cast<int>(std::lround(record->m[0])) - 1);
}

// -1: a block without an EIS record.
std::optional<int> VersionOf(const TransformTypeBuiltin* record)
{
    return record == nullptr ? std::nullopt : std::optional(static_cast<int>(std::lround(record->eis.dx)) - 1);
}

std::string Refusal(unsigned long request, int error)
{
    return "IOCTL: '" + std::to_string(request) + "' - Failed with error: " + std::strerror(error);
}

template <typename TCase>
std::string CaseName(const ::testing::TestParamInfo<TCase>& param)
{
    return param.param.name;
}

template <typename T>
using ServiceHandler = VXR::TransformSystem::Service::TransformTypeHandler<T>;

// The data-cache backends as a plugin owns them: the built-in corrections of sensor 1 and the
// digital roll, built once.
class DataCachePlugin final : public VXR::PluginSystem::Service::PluginBase {
public:
    void OnSetup() override
    {
        auto& api = GetPluginAPI();
        auto& types = api.GetTransformTypeManager();
        types.RegisterTransformTypeBase<ServiceHandler<TransformTypeMatrix>>(types.GetConnectionManager());
        RegisterBuiltinTransformType(api);
        m_Builtin = std::make_unique<BackendBuiltinTransform>(api);
        m_Roll = std::make_unique<BackendDigitalRoll>(api);
        const EdgeData data{kSize, kSize, {}};
        api.UpdateGraph([&](VXR::GraphSystem::ISubGraph& graph) {
            graph.Clear();
            for (const auto& node : {kSensor1, kVca1, kYuv, kEncoded}) {
                graph.AddNode(Space(*node.GetEnumSpace(), node.GetSpaceIndex()), kSize);
            }
            m_Builtin->OnGraphUpdated(graph, {{{kSensor1, kVca1}, data}});
            m_Roll->OnGraphUpdated(graph, {{{kYuv, kEncoded}, data}});
        });
        m_Builtin->OnGraphUpdatedPost();
        m_Roll->OnGraphUpdatedPost();
    }

    void OnTeardown() override
    {
        m_Builtin.reset();
        m_Roll.reset();
        UnregisterBuiltinTransformType(GetPluginAPI());
        GetPluginAPI().GetTransformTypeManager().UnregisterTransformType<TransformTypeMatrix>();
    }

    void OnEdgeSubscribed(const EdgeID& edge) override
    {
        if (m_Builtin) {
            m_Builtin->OnEdgeSubscribed(edge);
            m_Roll->OnEdgeSubscribed(edge);
        }
    }

    void OnEdgeUnsubscribed(const EdgeID& edge) override
    {
        if (m_Builtin) {
            m_Builtin->OnEdgeUnsubscribed(edge);
            m_Roll->OnEdgeUnsubscribed(edge);
        }
    }

private:
    std::unique_ptr<BackendBuiltinTransform> m_Builtin;
    std::unique_ptr<BackendDigitalRoll> m_Roll;
};

enum class Which { Roll, Builtin };

// Both nodes with their four caches, each holding a record (version 0 of the roll and the EIS).
class DataCacheFaultsTest : public VXR::Testing::PluginClientFixture<VXR::Testing::ProviderFixture> {
protected:
    DataCacheFaultsTest()
    {
        DataCacheDriver::AddStandardCaches(kRollNode);
        DataCacheDriver::AddStandardCaches(kBuiltinNode);
        DataCacheDriver::PushRecord(kRollNode, "affine_transform", RollVersion(0));
        VXR::Testing::PushBuiltinRecords(kBuiltinNode, EisVersion(0));
    }

    void Start()
    {
        RunPlugin(std::make_unique<DataCachePlugin>());
        Connect();
    }

    void StopAndExpectDriverReleased()
    {
        m_Client.reset();
        Stop();
        EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 0U);
        EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
        EXPECT_EQ(DataCacheDriver::Faults(), std::vector<std::string>{});
    }

    void SetTimerScale(double scale)
    {
        OnCore([&] { m_Host.GetTimerSettings()->scale = scale; });
    }

    // Read on the core thread, which writes the daemon's lines; the retries log there later.
    void ExpectLogged(const LogLines& lines)
    {
        for (const auto& line : lines) {
            EXPECT_TRUE(WaitFor([&] {
                return OnCore([&] { return (m_Capture.Out() + m_Capture.Err()).find(line) != std::string::npos; });
            })) << "not logged: "
                << line;
        }
    }

    static EdgeID EdgeOf(Which which) { return which == Which::Roll ? kRollEdge : kBuiltinEdge; }

    static void Push(Which which, int version)
    {
        if (which == Which::Roll) {
            DataCacheDriver::PushRecord(kRollNode, "affine_transform", RollVersion(version));
        } else {
            DataCacheDriver::PushRecord(kBuiltinNode, "eis", EisVersion(version));
        }
    }

    std::optional<int> Held(Which which)
    {
        return which == Which::Roll ? VersionOf(m_Client->Held<TransformTypeMatrix>(kRollEdge).get())
                                    : VersionOf(m_Client->Held<TransformTypeBuiltin>(kBuiltinEdge).get());
    }

    bool WaitHeld(Which which, std::optional<int> version)
    {
        if (which == Which::Roll) {
            return m_Client->WaitFor<TransformTypeMatrix>(
                kRollEdge, [&](const TransformTypeMatrix* record) { return VersionOf(record) == version; });
        }
        return m_Client->WaitFor<TransformTypeBuiltin>(
            kBuiltinEdge, [&](const TransformTypeBuiltin* record) { return VersionOf(record) == version; });
    }
};

// --- caches that are missing, empty or unreadable when a client subscribes ----------------------

struct SubscriptionFault {
    const char* name;
    Which faulted;
    // Before the plugin starts, or once every cache is registered and before the client subscribes.
    bool beforeStart;
    // Sets the fault up; the lines that tell of it.
    std::function<LogLines()> arrange;
    // Ends the fault once the client has subscribed; none for a fault that lasts.
    std::function<void()> end;
    // What the client holds for the faulted edge after subscribing.
    std::optional<int> held;
    // The cache's records reach the client once the fault has ended.
    bool recovers;
    // Retries that outlast a subscription run at their real pace; the others a thousand times as fast.
    double timerScale;
};

const std::string kRegisterMissing = Refusal(DataCache::kRegister, ENOENT);

const SubscriptionFault kSubscriptionFaults[] = {
    {"RollCacheMissingUntilSubscribed", Which::Roll, true,
        [] {
            DataCacheDriver::SetMissing(kRollNode, "affine_transform", 1000);
            return LogLines{"ProviderDigitalRoll: Data cache registrations failure: '" + kRegisterMissing + "'",
                "ProviderDigitalRoll: Skipped transform data due to unregistered data cache"};
        },
        [] { DataCacheDriver::SetMissing(kRollNode, "affine_transform", 0); }, std::nullopt, true, 1.0},
    {"EisCacheMissingUntilSubscribed", Which::Builtin, true,
        [] {
            DataCacheDriver::SetMissing(kBuiltinNode, "eis", 1000);
            return LogLines{"BuiltinTransform1: Failed to register datacache 'eis': " + kRegisterMissing,
                "BuiltinTransform1: EIS cache is not registered, ignoring update"};
        },
        [] { DataCacheDriver::SetMissing(kBuiltinNode, "eis", 0); }, -1, true, 1.0},
    {"RollCacheMissingForGood", Which::Roll, true,
        [] {
            DataCacheDriver::SetMissing(kRollNode, "affine_transform", 1000);
            return LogLines{"ProviderDigitalRoll: Data cache registrations failure: '" + kRegisterMissing + "'",
                "ProviderDigitalRoll: *sigh* Giving up trying to register datacache"};
        },
        nullptr, std::nullopt, false, 1e-3},
    {"EisCacheMissingForGood", Which::Builtin, true,
        [] {
            DataCacheDriver::SetMissing(kBuiltinNode, "eis", 1000);
            return LogLines{"BuiltinTransform1: Failed to register EIS datacache after '13' attempts, giving up"};
        },
        nullptr, -1, false, 1e-3},
    {"RollCacheEmpty", Which::Roll, true,
        [] {
            DataCacheDriver::AddCache(kRollNode, "affine_transform");
            return LogLines{"ProviderDigitalRoll: Datacache read failed: Cache is empty"};
        },
        nullptr, std::nullopt, true, 1e-3},
    {"EisCacheEmpty", Which::Builtin, true,
        [] {
            DataCacheDriver::AddCache(kBuiltinNode, "eis");
            return LogLines{"BuiltinTransform1: Datacache read failed: Cache is empty", "BuiltinTransform1: Failed to update EIS"};
        },
        nullptr, -1, true, 1e-3},
    {"RollReadFails", Which::Roll, false,
        [] {
            DataCacheDriver::FailRequest(DataCacheRequest::ReadLast, EIO);
            return LogLines{Refusal(DataCache::kReadLast, EIO)};
        },
        nullptr, std::nullopt, true, 1e-3},
    // The subscription reads the rotation first; the block keeps the record read at registration.
    {"BuiltinReadFails", Which::Builtin, false,
        [] {
            DataCacheDriver::FailRequest(DataCacheRequest::ReadLast, EIO);
            return LogLines{"BuiltinTransform1: Datacache read failed: " + Refusal(DataCache::kReadLast, EIO),
                "BuiltinTransform1: Failed to update rotation"};
        },
        nullptr, 0, true, 1e-3},
};

void PrintTo(const SubscriptionFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class DataCacheSubscriptionFaultsTest : public DataCacheFaultsTest,
                                        public ::testing::WithParamInterface<SubscriptionFault> {};

TEST_P(DataCacheSubscriptionFaultsTest, OtherEdgeIsServedAndTheCacheServesOnceItCan)
{
    const auto& fault = GetParam();
    const Which other = fault.faulted == Which::Roll ? Which::Builtin : Which::Roll;
    SetTimerScale(fault.timerScale);
    LogLines lines;
    if (fault.beforeStart) {
        lines = fault.arrange();
    }
    Start();
    if (!fault.beforeStart) {
        ASSERT_TRUE(WaitFor([] { return DataCacheDriver::OpenRegistrations() == kRegistrations; }));
        lines = fault.arrange();
    }
    ASSERT_TRUE(m_Client->Subscribe(EdgeOf(fault.faulted)));
    // Answered before the data of the first: everything published for the first has arrived.
    ASSERT_TRUE(m_Client->Subscribe(EdgeOf(other)));
    EXPECT_EQ(Held(fault.faulted), fault.held);
    EXPECT_TRUE(WaitHeld(other, 0)) << "the other provider serves its edge";
    ExpectLogged(lines);

    if (fault.end) {
        fault.end();
        // Registered late, the cache's current record reaches the client that subscribed meanwhile.
        EXPECT_TRUE(WaitHeld(fault.faulted, 0));
    }
    Push(fault.faulted, 1);
    Push(other, 1);
    EXPECT_TRUE(WaitHeld(other, 1));
    if (fault.recovers) {
        EXPECT_TRUE(WaitHeld(fault.faulted, 1));
    } else {
        // Never registered, the cache wakes nobody.
        EXPECT_EQ(Held(fault.faulted), fault.held);
    }
    StopAndExpectDriverReleased();
}

INSTANTIATE_TEST_SUITE_P(Caches, DataCacheSubscriptionFaultsTest, ::testing::ValuesIn(kSubscriptionFaults),
    CaseName<SubscriptionFault>);

// --- a cache that fails on reading its new record ----------------------------------------------

struct ReadFault {
    const char* name;
    Which faulted;
    int error;
};

const ReadFault kReadFaults[] = {
    {"RollBusy", Which::Roll, EBUSY},
    {"RollIo", Which::Roll, EIO},
    {"RollMissing", Which::Roll, ENOENT},
    {"EisBusy", Which::Builtin, EBUSY},
    {"EisIo", Which::Builtin, EIO},
    {"EisMissing", Which::Builtin, ENOENT},
};

void PrintTo(const ReadFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class DataCacheReadFaultsTest : public DataCacheFaultsTest, public ::testing::WithParamInterface<ReadFault> {
protected:
    // Of the records taken since the client held `before`, only the last is new.
    template <typename T>
    void ExpectOnlyTheNewRecordAfter(const EdgeID& edge, const std::shared_ptr<const T>& before, const T& bytes)
    {
        const auto taken = m_Client->Taken<T>(edge);
        const auto held = std::find(taken.begin(), taken.end(), before);
        ASSERT_NE(held, taken.end());
        EXPECT_EQ(taken.end() - held, 2) << "the refused read published nothing";
        EXPECT_EQ(std::memcmp(before.get(), &bytes, sizeof(T)), 0) << "the record the client had is as it was";
    }
};

TEST_P(DataCacheReadFaultsTest, RefusedReadPublishesNothingAndTheRecordFollows)
{
    const auto& fault = GetParam();
    const Which other = fault.faulted == Which::Roll ? Which::Builtin : Which::Roll;
    Start();
    ASSERT_TRUE(WaitFor([] { return DataCacheDriver::OpenRegistrations() == kRegistrations; }));
    ASSERT_TRUE(m_Client->Subscribe(kRollEdge));
    ASSERT_TRUE(m_Client->Subscribe(kBuiltinEdge));
    ASSERT_TRUE(WaitHeld(Which::Roll, 0));
    ASSERT_TRUE(WaitHeld(Which::Builtin, 0));
    // The roll reads its cache for a new subscription; that read must not take the fault below.
    ASSERT_TRUE(m_Client->Subscribe(kRollBackward));
    ASSERT_TRUE(m_Client->WaitFor<TransformTypeMatrix>(
        kRollBackward, [](const TransformTypeMatrix* record) { return record != nullptr; }));
    const auto roll = m_Client->Held<TransformTypeMatrix>(kRollEdge);
    const auto builtin = m_Client->Held<TransformTypeBuiltin>(kBuiltinEdge);
    const TransformTypeMatrix rollBytes = *roll;
    const TransformTypeBuiltin builtinBytes = *builtin;

    // The record is not taken by the refused read, so the descriptor stays readable.
    DataCacheDriver::FailRequest(DataCacheRequest::ReadLast, fault.error);
    Push(fault.faulted, 1);
    EXPECT_TRUE(WaitHeld(fault.faulted, 1));
    const std::string refusal = Refusal(DataCache::kReadLast, fault.error);
    if (fault.faulted == Which::Roll) {
        ExpectLogged({refusal});
        ExpectOnlyTheNewRecordAfter(kRollEdge, roll, rollBytes);
    } else {
        ExpectLogged({"BuiltinTransform1: Datacache read failed: " + refusal, "BuiltinTransform1: Failed to update EIS"});
        ExpectOnlyTheNewRecordAfter(kBuiltinEdge, builtin, builtinBytes);
    }

    Push(other, 1);
    EXPECT_TRUE(WaitHeld(other, 1)) << "the other provider is still served";
    StopAndExpectDriverReleased();
}

INSTANTIATE_TEST_SUITE_P(Reads, DataCacheReadFaultsTest, ::testing::ValuesIn(kReadFaults),
    CaseName<ReadFault>);

} // namespace
