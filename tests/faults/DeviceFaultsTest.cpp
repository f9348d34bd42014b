// Faults of the simulated camera driver while the daemon host runs the camera implementation and
// a client host is subscribed over a socket: what the daemon logs, what it goes on serving, and
// what the client keeps.
#include "Common/Exception/Base.hpp"
#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/Backend/KORVEX8/DriverRecords.hpp"
#include "Service/Backend/KORVEX8/PluginImpl.hpp"

#include "support/BusStandIn.hpp"
#include "support/PluginClientFixture.hpp"
#include "support/ServiceHostFixture.hpp"

#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/TransformData.hpp"
#include "SimDriver/VideoChannels.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/PluginSystem/Service/PluginBase.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace VXR::ImagePipeline::Service;
using SimDriver::CameraDriver;
using SimDriver::CameraRequest;
using SimDriver::TransformKey;
using SimDriver::TransformType;
using VXR::EnumSpace;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::ImagePipeline::TransformTypeTableLargeX1;
namespace Data = SimDriver::TransformData;
using LogLines = std::vector<std::string>;

const NodeID kSensor(Space(EnumSpace::SENSOR, 0));
const NodeID kVca(Space(EnumSpace::VIP1_VCA, 0));
const NodeID kYuv(Space(EnumSpace::YUV, 0));
const NodeID kEncoded(Space(EnumSpace::ENCODED, 0));
// The directions that carry the driver's data as it is: nothing is inverted on the way.
const EdgeID kMatrixEdge(kEncoded, kYuv);
const EdgeID kTableEdge(kYuv, kVca);
const EdgeID kCropEdge(kSensor, kVca);

const TransformKey kCrop{0, "trfm_crop", 0};
const TransformKey kHorizon{0, "horizon_straightening", 0};
const TransformKey kRotate{0, "trfm_rotate", 0};
const std::string kRotateText = "StepName: 'trfm_rotate', Channel: '0', TransformChannel: '0'";
const std::string kHorizonText = "StepName: 'horizon_straightening', Channel: '0', TransformChannel: '0'";
const std::string kBuildFailed = "Failed to build initial transform graph!";
const std::string kUpdateFailed = "Failed to update transform graph!";

// Version v of the driver's data: the matrix scales by v + 1, the table shifts by v pixels.
std::vector<std::byte> MatrixVersion(int v)
{
    const double scale = v + 1;
    return Data::MatrixCollection({{scale, 0, 0, scale, 0, 0}});
}

std::vector<std::byte> TableVersion(int v)
{
    return Data::TableCollection(
        {Data::MakeTable(4, 4, 5, 5, [v](double x, double y) { return std::pair{x + v, y}; })});
}

std::optional<int> VersionOf(const TransformTypeMatrix* record)
{
    return record == nullptr ? std::nullopt : std::optional(static_cast<int>(std::lround(record->m[0])) - 1);
}

std::optional<int> VersionOf(const TransformTypeTableLargeX1* record)
{
    return record == nullptr ? std::nullopt
                             : std::optional(static_cast<int>(std::lround(record->tables[0].points[0].x)));
}

unsigned long CodeOf(CameraRequest request)
{
    switch (request) {
    case CameraRequest::Open:
        return DriverRequest::Open;
    case CameraRequest::Close:
        return DriverRequest::Close;
    case CameraRequest::Register:
        return DriverRequest::RegisterToTransform;
    case CameraRequest::Steps:
        return DriverRequest::QueryTransformSteps;
    case CameraRequest::UpdateList:
        return DriverRequest::QueryUpdateList;
    case CameraRequest::UpdatedTransform:
        return DriverRequest::QueryUpdatedTransform;
    case CameraRequest::Unregister:
        return DriverRequest::UnregisterFromTransform;
    case CameraRequest::AreaConfig:
        return DriverRequest::QueryResolutions;
    case CameraRequest::StitchConfig:
        return DriverRequest::QueryStitchConfig;
    case CameraRequest::Count:
        break;
    }
    return 0;
}

// What the plugin logs for a request the driver refused.
std::string Refusal(CameraRequest request, int error)
{
    return "IOCTL: '" + std::to_string(CodeOf(request)) + "' - Failed with error: " + std::strerror(error);
}

std::string ErrorName(int error)
{
    switch (error) {
    case EBUSY:
        return "Busy";
    case EIO:
        return "Io";
    case ENOENT:
        return "Missing";
    default:
        return std::to_string(error);
    }
}

template <typename TCase>
std::string CaseName(const ::testing::TestParamInfo<TCase>& param)
{
    return param.param.name;
}

// The camera implementation as the service plugin runs it, so the host's subscriptions reach it.
// A driver that cannot be opened leaves it idle, as it leaves the service plugin.
class CameraPlugin final : public VXR::PluginSystem::Service::PluginBase {
public:
    void OnSetup() override
    {
        m_Impl = std::make_unique<PluginImpl>(GetPluginAPI(), m_Bus.Bus());
        m_Impl->OnSetup();
    }
    void OnTeardown() override
    {
        if (m_Impl) {
            m_Impl->OnTeardown();
            m_Impl.reset();
        }
    }
    void OnEdgeSubscribed(const EdgeID& edge) override
    {
        if (m_Impl) {
            m_Impl->OnEdgeSubscribed(edge);
        }
    }
    void OnEdgeUnsubscribed(const EdgeID& edge) override
    {
        if (m_Impl) {
            m_Impl->OnEdgeUnsubscribed(edge);
        }
    }

private:
    VXR::Testing::BusStandIn m_Bus;
    std::unique_ptr<PluginImpl> m_Impl;
};

enum class Which { Matrix, Table };

// A single-optic camera: a crop that passes the picture through, a straightening table and a
// rotation matrix, each at version 0; the daemon host and, once connected, one client.
class CameraFaultsTest : public VXR::Testing::PluginClientFixture<VXR::Testing::ServiceHostFixture> {
protected:
    CameraFaultsTest()
    {
        CameraDriver::Reset();
        SimDriver::VideoChannels::Reset();
        CameraDriver::SetCaptureSize(1920, 1080);
        CameraDriver::SetOutputSize(1920, 1080);
        CameraDriver::SetSteps({{"trfm_crop", "sensor", "vip1_vca"}, {"horizon_straightening", "vip1_vca", "yuv"},
            {"trfm_rotate", "yuv", "encoded"}});
        CameraDriver::AddTransform(kCrop, TransformType::NoTransform, {});
        CameraDriver::AddTransform(kHorizon, TransformType::Table, TableVersion(0));
        CameraDriver::AddTransform(kRotate, TransformType::Matrix, MatrixVersion(0));
    }

    void StartPlugin() { RunPlugin(std::make_unique<CameraPlugin>()); }

    void Start()
    {
        StartPlugin();
        Connect();
    }

    // Read on the core thread, which writes the daemon's lines.
    std::string Logged()
    {
        return OnCore([this] { return m_Capture.Out() + m_Capture.Err(); });
    }

    void ExpectLogged(const LogLines& lines)
    {
        const std::string log = Logged();
        for (const auto& line : lines) {
            EXPECT_NE(log.find(line), std::string::npos) << "not logged: " << line;
        }
    }

    static void Drive(int version)
    {
        CameraDriver::SetTransformBytes(kRotate, MatrixVersion(version));
        CameraDriver::SetTransformBytes(kHorizon, TableVersion(version));
    }

    std::optional<int> Held(Which which)
    {
        return which == Which::Matrix ? VersionOf(m_Client->Held<TransformTypeMatrix>(kMatrixEdge).get())
                                      : VersionOf(m_Client->Held<TransformTypeTableLargeX1>(kTableEdge).get());
    }

    bool WaitHeld(Which which, std::optional<int> version)
    {
        if (which == Which::Matrix) {
            return m_Client->WaitFor<TransformTypeMatrix>(
                kMatrixEdge, [&](const TransformTypeMatrix* record) { return VersionOf(record) == version; });
        }
        return m_Client->WaitFor<TransformTypeTableLargeX1>(
            kTableEdge, [&](const TransformTypeTableLargeX1* record) { return VersionOf(record) == version; });
    }

    // Both data edges subscribed, each holding the version.
    void SubscribeBoth(int version)
    {
        ASSERT_TRUE(m_Client->Subscribe(kMatrixEdge));
        ASSERT_TRUE(m_Client->Subscribe(kTableEdge));
        ASSERT_TRUE(WaitHeld(Which::Matrix, version));
        ASSERT_TRUE(WaitHeld(Which::Table, version));
        // A subscription is answered before its data: the answer to a later one follows all of it.
        ASSERT_TRUE(m_Client->Subscribe(kCropEdge));
    }

    std::size_t ClientEdges() { return m_Client->Host().GetGraph()->GetEdges().size(); }

    bool WaitClientEdges(std::size_t count)
    {
        return m_Client->WaitForGraph([count](const auto& graph) { return graph.GetEdges().size() == count; });
    }

    // Nothing of the driver is held once the plugin has gone; a refused unregistration leaves
    // its registration to the close of the descriptor.
    void StopAndExpectDriverReleased(unsigned leaked = 0)
    {
        Stop();
        EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U);
        EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
        EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
        const auto faults = CameraDriver::Faults();
        if (leaked == 0) {
            EXPECT_EQ(faults, std::vector<std::string>{});
        } else {
            ASSERT_EQ(faults.size(), 1U);
            EXPECT_TRUE(faults[0].ends_with("closed with " + std::to_string(leaked) + " registrations")) << faults[0];
        }
    }
};

// --- requests that fail while the graph is built: at setup and on a pipeline change -------------

enum class Phase { Setup, Scenario };

struct BuildFault {
    const char* name;
    CameraRequest request;
    int error;
    bool built;     // the graph holds the camera's edges
    bool failed;    // the build says it failed
    bool logged;    // the refusal is logged
    unsigned leaked; // registrations the driver keeps after refusing to let them go
};

const BuildFault kBuildFaults[] = {
    // A busy driver is changing its pipeline: it notifies once it has.
    {"Steps", CameraRequest::Steps, EBUSY, false, false, true, 0},
    {"Steps", CameraRequest::Steps, EIO, false, true, true, 0},
    {"Steps", CameraRequest::Steps, ENOENT, false, true, true, 0},
    // The registration of a step is asked for again.
    {"Register", CameraRequest::Register, EBUSY, true, false, true, 0},
    {"Register", CameraRequest::Register, EIO, true, false, true, 0},
    {"Register", CameraRequest::Register, ENOENT, true, false, true, 0},
    {"Unregister", CameraRequest::Unregister, EBUSY, true, false, true, 1},
    {"Unregister", CameraRequest::Unregister, EIO, true, false, true, 1},
    {"Unregister", CameraRequest::Unregister, ENOENT, true, false, true, 1},
    {"AreaConfig", CameraRequest::AreaConfig, EBUSY, false, true, true, 0},
    {"AreaConfig", CameraRequest::AreaConfig, EIO, false, true, true, 0},
    {"AreaConfig", CameraRequest::AreaConfig, ENOENT, false, true, true, 0},
    {"StitchConfig", CameraRequest::StitchConfig, EBUSY, false, true, true, 0},
    {"StitchConfig", CameraRequest::StitchConfig, EIO, false, true, true, 0},
    // No stitching record: a camera without stitched sensors.
    {"StitchConfig", CameraRequest::StitchConfig, ENOENT, true, false, false, 0},
};

void PrintTo(const BuildFault& fault, std::ostream* out)
{
    *out << fault.name << " " << ErrorName(fault.error);
}

void PrintTo(Phase phase, std::ostream* out)
{
    *out << (phase == Phase::Setup ? "setup" : "scenario");
}

class CameraBuildFaultsTest : public CameraFaultsTest,
                              public ::testing::WithParamInterface<std::tuple<BuildFault, Phase>> {};

TEST_P(CameraBuildFaultsTest, DaemonLogsTheRefusalAndAGoodRebuildServesAgain)
{
    const auto& [fault, phase] = GetParam();
    if (phase == Phase::Setup) {
        CameraDriver::FailRequest(fault.request, fault.error);
        Start();
        if (fault.built) {
            ASSERT_NO_FATAL_FAILURE(SubscribeBoth(0));
        }
    } else {
        Start();
        ASSERT_NO_FATAL_FAILURE(SubscribeBoth(0));
        Drive(1);
        CameraDriver::FailRequest(fault.request, fault.error);
        CameraDriver::Notify({{0, 0, "scenario"}});
        if (fault.built) {
            // The rebuilt graph serves the subscriptions the client kept, with the driver's new data.
            EXPECT_TRUE(WaitHeld(Which::Matrix, 1));
            EXPECT_TRUE(WaitHeld(Which::Table, 1));
        } else {
            // Edges without transcoders are not left in the graph; the client drops them with their data.
            EXPECT_TRUE(WaitClientEdges(0));
            EXPECT_TRUE(WaitHeld(Which::Matrix, std::nullopt));
            EXPECT_TRUE(WaitHeld(Which::Table, std::nullopt));
        }
    }
    EXPECT_EQ(ClientEdges(), fault.built ? 6U : 0U);

    const std::string log = Logged();
    const std::string refusal = Refusal(fault.request, fault.error);
    EXPECT_EQ(log.find(refusal) != std::string::npos, fault.logged) << refusal << "\n" << log;
    const std::string& summary = phase == Phase::Setup ? kBuildFailed : kUpdateFailed;
    EXPECT_EQ(log.find(summary) != std::string::npos, fault.failed) << summary;

    // A later pipeline notification that the driver serves builds the graph again.
    Drive(2);
    CameraDriver::Notify({{0, 0, "scenario"}});
    ASSERT_TRUE(WaitClientEdges(6));
    ASSERT_NO_FATAL_FAILURE(SubscribeBoth(2));
    StopAndExpectDriverReleased(fault.leaked);
}

std::string BuildFaultName(const ::testing::TestParamInfo<CameraBuildFaultsTest::ParamType>& param)
{
    const auto& [fault, phase] = param.param;
    return std::string(fault.name) + ErrorName(fault.error) + (phase == Phase::Setup ? "AtSetup" : "OnScenario");
}

INSTANTIATE_TEST_SUITE_P(Requests, CameraBuildFaultsTest,
    ::testing::Combine(::testing::ValuesIn(kBuildFaults), ::testing::Values(Phase::Setup, Phase::Scenario)),
    BuildFaultName);

// --- requests that fail when a client subscribes -----------------------------------------------

struct SubscriptionFault {
    const char* name;
    // Sets the fault up; the lines that tell of it.
    std::function<LogLines()> arrange;
    // A busy driver is asked again at the transform's next notification; other refusals wait
    // for the next build.
    bool retried;
};

const SubscriptionFault kSubscriptionFaults[] = {
    {"RegisterBusy",
        [] {
            CameraDriver::FailRequest(CameraRequest::Register, EBUSY);
            return LogLines{Refusal(CameraRequest::Register, EBUSY)};
        },
        true},
    {"RegisterIo",
        [] {
            CameraDriver::FailRequest(CameraRequest::Register, EIO);
            return LogLines{Refusal(CameraRequest::Register, EIO)};
        },
        false},
    {"RegisterMissing",
        [] {
            CameraDriver::FailRequest(CameraRequest::Register, ENOENT);
            return LogLines{Refusal(CameraRequest::Register, ENOENT)};
        },
        false},
    {"MmapFails",
        [] {
            CameraDriver::FailMmap(ENOMEM);
            const auto offset = CameraDriver::GetTransform(kRotate)->offset;
            return LogLines{"Failed to map 28 bytes of transform data at offset " + std::to_string(offset) +
                         ": Cannot allocate memory [" + kRotateText + "]"};
        },
        false},
};

void PrintTo(const SubscriptionFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class CameraSubscriptionFaultsTest : public CameraFaultsTest,
                                     public ::testing::WithParamInterface<SubscriptionFault> {};

TEST_P(CameraSubscriptionFaultsTest, RefusedSubscriptionLeavesTheOtherEdgeServed)
{
    const auto& fault = GetParam();
    Start();
    const LogLines lines = fault.arrange();
    ASSERT_TRUE(m_Client->Subscribe(kMatrixEdge)) << "the daemon answers before the plugin asks the driver";
    ASSERT_TRUE(m_Client->Subscribe(kTableEdge));
    EXPECT_TRUE(WaitHeld(Which::Table, 0));
    // The table's data came after anything published for the matrix.
    EXPECT_EQ(Held(Which::Matrix), std::nullopt);
    ExpectLogged(lines);

    Drive(1);
    CameraDriver::Notify({{0, 0, "trfm_rotate, horizon_straightening"}});
    EXPECT_TRUE(WaitHeld(Which::Table, 1));
    if (fault.retried) {
        EXPECT_TRUE(WaitHeld(Which::Matrix, 1));
        ExpectLogged({"Subscribing again to edge '" + kMatrixEdge.ToString() + "', which the busy driver refused"});
    } else {
        EXPECT_EQ(Held(Which::Matrix), std::nullopt);
    }

    // A rebuild subscribes the plugin again to what the client holds.
    Drive(2);
    CameraDriver::Notify({{0, 0, "scenario"}});
    EXPECT_TRUE(WaitHeld(Which::Matrix, 2));
    EXPECT_TRUE(WaitHeld(Which::Table, 2));
    StopAndExpectDriverReleased();
}

INSTANTIATE_TEST_SUITE_P(Faults, CameraSubscriptionFaultsTest, ::testing::ValuesIn(kSubscriptionFaults),
    CaseName<SubscriptionFault>);

// --- faults met on a driver notification of new data ------------------------------------------

enum class Outcome {
    Refused, // the client keeps the record it had
    Applied, // the client gets the new data all the same
    Rebuilt, // the graph is built anew: the edge passes the picture through, the old record stays
    Emptied, // the graph is refused as a whole: the client drops every edge with its data
};

struct UpdateFault {
    const char* name;
    Which faulted;
    // Sets the fault up once the driver holds version 1 of both transforms; the lines that tell of it.
    std::function<LogLines()> arrange;
    Outcome outcome;
};

LogLines RefusedUpdate(int error)
{
    return {Refusal(CameraRequest::UpdatedTransform, error),
        "Failed to request new transform data for transform info: '" + kRotateText + "'",
        "Failed to update transform with transform info: " + kRotateText};
}

const UpdateFault kUpdateFaults[] = {
    {"UpdatedTransformBusy", Which::Matrix,
        [] {
            CameraDriver::FailRequest(CameraRequest::UpdatedTransform, EBUSY);
            return RefusedUpdate(EBUSY);
        },
        Outcome::Refused},
    {"UpdatedTransformIo", Which::Matrix,
        [] {
            CameraDriver::FailRequest(CameraRequest::UpdatedTransform, EIO);
            return RefusedUpdate(EIO);
        },
        Outcome::Refused},
    {"UpdatedTransformMissing", Which::Matrix,
        [] {
            CameraDriver::FailRequest(CameraRequest::UpdatedTransform, ENOENT);
            return RefusedUpdate(ENOENT);
        },
        Outcome::Refused},
    // The list stays readable, so it is asked for again at once.
    {"UpdateListBusy", Which::Matrix,
        [] {
            CameraDriver::FailRequest(CameraRequest::UpdateList, EBUSY);
            return LogLines{Refusal(CameraRequest::UpdateList, EBUSY)};
        },
        Outcome::Applied},
    {"UpdateListIo", Which::Matrix,
        [] {
            CameraDriver::FailRequest(CameraRequest::UpdateList, EIO);
            return LogLines{Refusal(CameraRequest::UpdateList, EIO)};
        },
        Outcome::Applied},
    {"UpdateListMissing", Which::Matrix,
        [] {
            CameraDriver::FailRequest(CameraRequest::UpdateList, ENOENT);
            return LogLines{Refusal(CameraRequest::UpdateList, ENOENT)};
        },
        Outcome::Applied},
    {"MmapFailsAtTheNewOffset", Which::Matrix,
        [] {
            const auto offset = CameraDriver::MoveTransform(kRotate);
            CameraDriver::FailMmap(ENOMEM);
            return LogLines{"Failed to map 28 bytes of transform data at offset " + std::to_string(offset) +
                             ": Cannot allocate memory [" + kRotateText + "]",
                "Failed to update transform with transform info: " + kRotateText};
        },
        Outcome::Refused},
    // The old mapping keeps version 0: only the new offset holds version 1.
    {"OffsetMoves", Which::Matrix,
        [] {
            CameraDriver::SetTransformBytes(kRotate, MatrixVersion(0));
            CameraDriver::MoveTransform(kRotate);
            CameraDriver::SetTransformBytes(kRotate, MatrixVersion(1));
            return LogLines{};
        },
        Outcome::Applied},
    {"SizeGrowsPastTheMapping", Which::Matrix,
        [] {
            CameraDriver::SetTransformSize(kRotate, 3 * 4096);
            return LogLines{};
        },
        Outcome::Applied},
    {"SizeBelowTheHead", Which::Matrix,
        [] {
            CameraDriver::SetTransformSize(kRotate, 2);
            return LogLines{"Failed to transcode transform data! The driver data of 2 bytes is shorter than its 4-byte "
                         "head: [" + kRotateText + "]",
                "Failed to update transform with transform info: " + kRotateText};
        },
        Outcome::Refused},
    {"SizeBelowTheMatrix", Which::Matrix,
        [] {
            CameraDriver::SetTransformSize(kRotate, 10);
            return LogLines{"Transform matrix 0 ends at byte 28, beyond the driver data of: '10' bytes",
                "Failed to update transform with transform info: " + kRotateText};
        },
        Outcome::Refused},
    {"TableSizeBelowItsEntries", Which::Table,
        [] {
            CameraDriver::SetTransformSize(kHorizon, 200);
            return LogLines{"Transform table entries: [97, 297) are outside the driver data of: '200' bytes",
                "Failed to update transform with transform info: " + kHorizonText};
        },
        Outcome::Refused},
    {"TypeBecomesPassThrough", Which::Matrix,
        [] {
            CameraDriver::SetTransformType(kRotate, TransformType::NoTransform);
            return LogLines{"[trfm_rotate, Pass-through, 0, 0, 0, 0]", "Transform graph: 4 nodes, 6 edges"};
        },
        Outcome::Rebuilt},
    {"TypeBecomesTable", Which::Matrix,
        [] {
            CameraDriver::SetTransformType(kRotate, TransformType::Table);
            return LogLines{"Unknown step using transform tables: 'trfm_rotate'", kUpdateFailed};
        },
        Outcome::Emptied},
    {"TypeUnknown", Which::Matrix,
        [] {
            CameraDriver::SetTransformType(kRotate, static_cast<TransformType>(99));
            return LogLines{"The edge: 'trfm_rotate_0' has an invalid transform type: '99'!", kUpdateFailed};
        },
        Outcome::Emptied},
};

void PrintTo(const UpdateFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class CameraUpdateFaultsTest : public CameraFaultsTest, public ::testing::WithParamInterface<UpdateFault> {};

TEST_P(CameraUpdateFaultsTest, ClientKeepsItsRecordUnlessTheNewDataIsGood)
{
    const auto& fault = GetParam();
    const Which other = fault.faulted == Which::Matrix ? Which::Table : Which::Matrix;
    Start();
    ASSERT_NO_FATAL_FAILURE(SubscribeBoth(0));
    const auto matrix = m_Client->Held<TransformTypeMatrix>(kMatrixEdge);
    const auto table = m_Client->Held<TransformTypeTableLargeX1>(kTableEdge);
    const TransformTypeMatrix matrixBytes = *matrix;
    const auto tableBytes = std::make_unique<TransformTypeTableLargeX1>(*table);
    const auto matrixTaken = m_Client->Taken<TransformTypeMatrix>(kMatrixEdge).size();
    const auto tableTaken = m_Client->Taken<TransformTypeTableLargeX1>(kTableEdge).size();

    Drive(1);
    const LogLines lines = fault.arrange();
    // The faulted transform first: whatever is published for it reaches the client before the other's data.
    CameraDriver::Notify({{0, 0,
        fault.faulted == Which::Matrix ? "trfm_rotate, horizon_straightening" : "horizon_straightening, trfm_rotate"}});

    switch (fault.outcome) {
    case Outcome::Refused:
    case Outcome::Applied:
        ASSERT_TRUE(WaitHeld(other, 1)) << "the other edge is served";
        EXPECT_EQ(Held(fault.faulted), fault.outcome == Outcome::Applied ? 1 : 0);
        break;
    case Outcome::Rebuilt:
        ASSERT_TRUE(m_Client->WaitForGraph([](const auto& graph) {
            return graph.GetTransformTypeID(kMatrixEdge) ==
                   VXR::Core::TypeHash<VXR::TransformSystem::TransformTypePassThrough>();
        }));
        ASSERT_TRUE(WaitHeld(other, 1)) << "the rebuilt graph serves the other edge";
        EXPECT_EQ(ClientEdges(), 6U);
        break;
    case Outcome::Emptied:
        ASSERT_TRUE(WaitClientEdges(0));
        // The client drops its records after it has taken the new graph.
        EXPECT_TRUE(WaitHeld(Which::Matrix, std::nullopt));
        EXPECT_TRUE(WaitHeld(Which::Table, std::nullopt));
        break;
    }
    if (fault.outcome == Outcome::Refused || fault.outcome == Outcome::Rebuilt) {
        // Not even an equal copy came: the very record the client had, bit for bit.
        if (fault.faulted == Which::Matrix) {
            EXPECT_EQ(m_Client->Held<TransformTypeMatrix>(kMatrixEdge), matrix);
            EXPECT_EQ(std::memcmp(matrix.get(), &matrixBytes, sizeof(matrixBytes)), 0);
            EXPECT_EQ(m_Client->Taken<TransformTypeMatrix>(kMatrixEdge).size(), matrixTaken);
        } else {
            EXPECT_EQ(m_Client->Held<TransformTypeTableLargeX1>(kTableEdge), table);
            EXPECT_EQ(std::memcmp(table.get(), tableBytes.get(), sizeof(*tableBytes)), 0);
            EXPECT_EQ(m_Client->Taken<TransformTypeTableLargeX1>(kTableEdge).size(), tableTaken);
        }
    }
    ExpectLogged(lines);

    // A later good update is published for both edges.
    CameraDriver::SetTransformType(kRotate, TransformType::Matrix);
    Drive(2);
    if (fault.outcome == Outcome::Rebuilt || fault.outcome == Outcome::Emptied) {
        // Only a pipeline notification undoes a change of the graph's kinds.
        CameraDriver::Notify({{0, 0, "scenario"}});
        ASSERT_TRUE(m_Client->WaitForGraph([](const auto& graph) {
            return graph.GetTransformTypeID(kMatrixEdge) == VXR::Core::TypeHash<TransformTypeMatrix>();
        }));
        if (fault.outcome == Outcome::Emptied) {
            ASSERT_NO_FATAL_FAILURE(SubscribeBoth(2));
        }
    } else {
        CameraDriver::Notify({{0, 0, "trfm_rotate, horizon_straightening"}});
    }
    EXPECT_TRUE(WaitHeld(Which::Matrix, 2));
    EXPECT_TRUE(WaitHeld(Which::Table, 2));
    StopAndExpectDriverReleased();
}

INSTANTIATE_TEST_SUITE_P(Faults, CameraUpdateFaultsTest, ::testing::ValuesIn(kUpdateFaults),
    CaseName<UpdateFault>);

// --- opening and closing the driver -------------------------------------------------------------

TEST_F(CameraFaultsTest, DriverThatCannotBeOpenedLeavesThePluginIdleAndNothingOpen)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string what;
    };
    const Case cases[] = {
        {"open", [] { CameraDriver::FailOpen(ENOENT); },
            "Failed to open file descriptor: '/dev/cam0'. Error: No such file or directory"},
        {"busy", [] { CameraDriver::FailRequest(CameraRequest::Open, EBUSY); }, Refusal(CameraRequest::Open, EBUSY)},
        {"io", [] { CameraDriver::FailRequest(CameraRequest::Open, EIO); }, Refusal(CameraRequest::Open, EIO)},
        {"missing", [] { CameraDriver::FailRequest(CameraRequest::Open, ENOENT); },
            Refusal(CameraRequest::Open, ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        try {
            StartPlugin();
            ADD_FAILURE() << "no exception";
        } catch (const VXR::Exception::Base& e) {
            EXPECT_EQ(e.what(), c.what);
        }
        EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U);
        EXPECT_EQ(OnCore([this] { return m_Host.GetGraph().GetEdges().size(); }), 0U);
        Stop();
        EXPECT_EQ(CameraDriver::Faults(), std::vector<std::string>{});
    }

    // Once the driver opens, the camera is served.
    Start();
    ASSERT_NO_FATAL_FAILURE(SubscribeBoth(0));
    StopAndExpectDriverReleased();
}

TEST_F(CameraFaultsTest, RefusedCloseStillClosesTheDescriptor)
{
    for (const int error : {EBUSY, EIO, ENOENT}) {
        SCOPED_TRACE(error);
        m_Capture.Clear();
        Start();
        ASSERT_NO_FATAL_FAILURE(SubscribeBoth(0));
        m_Client.reset();
        CameraDriver::FailRequest(CameraRequest::Close, error);
        StopAndExpectDriverReleased();
        ExpectLogged({Refusal(CameraRequest::Close, error)});
    }
}

} // namespace
