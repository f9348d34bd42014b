#include "Service/Backend/KORVEX8/Backend.hpp"

#include "Common/Exception/IOCTL.hpp"
#include "Service/DriverFixture.hpp"

#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>

namespace {

using namespace VXR::ImagePipeline::Service;
using SimDriver::CameraDriver;
using SimDriver::CameraRequest;
using SimDriver::TransformKey;
using SimDriver::TransformType;
using VXR::Testing::Contains;

// The steps or node names of a record, as the test compares them.
std::vector<std::string> StepNames(const std::vector<TransformInfo>& infos)
{
    std::vector<std::string> names;
    for (const auto& info : infos) {
        names.push_back(info.GetStepName());
    }
    return names;
}

class BackendTest : public VXR::Testing::DriverFixture {
protected:
    // Starts waiting; every update the callback receives is kept.
    void StartWaiting(std::function<void()> onUpdate = {})
    {
        MakeBackend([this, onUpdate](const Backend::UpdateDetails& details) {
            {
                std::lock_guard lock(m_Mutex);
                m_Updates.push_back(details);
            }
            m_Updated.notify_all();
            if (onUpdate) {
                onUpdate();
            }
        });
        OnCore([this] { m_Backend->OnSetup(); });
    }

    // Waits (at most ten seconds) until `count` updates have arrived.
    bool WaitForUpdates(std::size_t count)
    {
        std::unique_lock lock(m_Mutex);
        return m_Updated.wait_for(lock, std::chrono::seconds(10), [&] { return m_Updates.size() >= count; });
    }

    std::vector<Backend::UpdateDetails> Updates()
    {
        std::lock_guard lock(m_Mutex);
        return m_Updates;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Updated;
    std::vector<Backend::UpdateDetails> m_Updates;
};

TEST_F(BackendTest, UpdateListIsReadPartByPart)
{
    StartWaiting();
    std::vector<SimDriver::UpdateEntry> entries;
    for (unsigned i = 0; i < 43; ++i) {
        entries.push_back({i, 1, "step" + std::to_string(i)});
    }
    entries[41] = {7, 258, "trfm_rotate, scenario"};
    entries[42] = {259, 3, ""};
    CameraDriver::Notify(entries);
    ASSERT_TRUE(WaitForUpdates(1));
    Drain();

    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdateList), 3U) << "parts of 20, 20 and 3";
    const auto updates = Updates();
    ASSERT_EQ(updates.size(), 1U);
    const auto& details = updates.front();
    EXPECT_TRUE(details.scenario);
    ASSERT_EQ(details.transforms.size(), 42U) << "the empty entry yields nothing";
    EXPECT_EQ(details.transforms[40].GetStepName(), "step40");
    const TransformInfo& rotate = details.transforms[41];
    EXPECT_EQ(rotate.GetStepName(), "trfm_rotate");
    EXPECT_EQ(rotate.channel, 2) << "low 8 bits of 258";
    EXPECT_EQ(rotate.transformChannel, 7);
    EXPECT_EQ(rotate.type, MERVAL_TYPE_LAST);
    EXPECT_EQ(rotate.size, 0U);
    EXPECT_EQ(rotate.offset, 0);
    EXPECT_TRUE(Contains(m_Capture.Out(), "Update list containing the following node names: step40 trfm_rotate scenario \n"));
}

TEST_F(BackendTest, NodeNamesAreCutAtCommaBlank)
{
    struct Case {
        std::string names;
        std::vector<std::string> steps;
        bool scenario;
    };
    const Case cases[] = {
        {"a, b", {"a", "b"}, false},
        {"a,b", {"a,b"}, false},
        {"a, ", {"a", ""}, false},
        {"scenario", {}, true},
        {"scenarios", {"scenarios"}, false},
        {"", {}, false},
        // A field filled to its end without a NUL is still read whole.
        {std::string(64, 'x'), {std::string(63, 'x')}, false},
    };
    MakeBackend();
    for (const auto& c : cases) {
        CameraDriver::Notify({{0, 1, c.names}});
        Backend::UpdateDetails details;
        OnCore([&] { m_Backend->QueryUpdateDetails(details); });
        EXPECT_EQ(StepNames(details.transforms), c.steps) << c.names;
        EXPECT_EQ(details.scenario, c.scenario) << c.names;
    }
}

TEST_F(BackendTest, OversizedUpdateCountIsCutAndTheQueryEnds)
{
    MakeBackend();
    CameraDriver::Notify({{0, 1, "a"}, {0, 1, "b"}});
    CameraDriver::SetUpdateCount(25);
    Backend::UpdateDetails details;
    OnCore([&] { m_Backend->QueryUpdateDetails(details); });
    EXPECT_EQ(StepNames(details.transforms), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Contains(m_Capture.Out(), "The update list part counts 25 entries; it holds 20\n"));
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdateList), 64U);
    EXPECT_TRUE(Contains(m_Capture.Err(),
        "The update list is still not complete after 64 parts (1280 entries); the rest is left for the next "
        "notification\n"));

    CameraDriver::SetUpdateCount(-1);
    try {
        OnCore([&] { m_Backend->QueryUpdateDetails(details); });
        FAIL() << "a negative count must not pass";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "vector::reserve");
    }
}

TEST_F(BackendTest, FailedQueryOrCallbackIsLoggedAndTheNextNotificationHandled)
{
    bool throwOnce = true;
    StartWaiting([&] {
        if (std::exchange(throwOnce, false)) {
            throw std::runtime_error("bad record");
        }
    });
    CameraDriver::FailRequest(CameraRequest::UpdateList, EIO);
    CameraDriver::Notify({{0, 1, "trfm_rotate"}});
    // The list is still pending after the refusal: the next wait reads it.
    ASSERT_TRUE(WaitForUpdates(1));
    CameraDriver::Notify({{0, 1, "trfm_scale"}});
    ASSERT_TRUE(WaitForUpdates(2));
    Drain();
    EXPECT_TRUE(Contains(m_Capture.Err(), "] IOCTL: '3315874052' - Failed with error: Input/output error\n"));
    EXPECT_TRUE(Contains(m_Capture.Err(), "] bad record\n"));
    EXPECT_EQ(StepNames(Updates()[1].transforms), std::vector<std::string>{"trfm_scale"});
}

TEST_F(BackendTest, TeardownCancelsSilently)
{
    StartWaiting();
    OnCore([this] { m_Backend->OnTeardown(); });
    Drain();
    CameraDriver::Notify({{0, 1, "trfm_rotate"}});
    Drain();
    Drain();
    EXPECT_TRUE(Updates().empty());
    EXPECT_EQ(m_Capture.Err(), "");
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::UpdateList), 0U);
}

TEST_F(BackendTest, StepsAreAppendedAndOversizedCountsCut)
{
    std::vector<SimDriver::Step> driverSteps;
    for (int i = 0; i < 12; ++i) {
        driverSteps.push_back({"s" + std::to_string(i), "", "n" + std::to_string(i)});
    }
    driverSteps[0] = {std::string(64, 'n'), "sensor", std::string(70, 'd')};
    CameraDriver::SetSteps(driverSteps);
    MakeBackend();

    std::vector<TransformStep> steps{{"kept", "", ""}};
    OnCore([&] { m_Backend->QueryTransformSteps(steps); });
    ASSERT_EQ(steps.size(), 11U);
    EXPECT_EQ(steps[0], (TransformStep{"kept", "", ""}));
    EXPECT_EQ(steps[1], (TransformStep{std::string(64, 'n'), "sensor", std::string(64, 'd')}));
    EXPECT_EQ(steps[10], (TransformStep{"s9", "", "n9"}));
    EXPECT_TRUE(Contains(m_Capture.Out(), "The transform steps record counts 12 steps; it holds 10\n"));

    CameraDriver::SetStepCount(-3);
    EXPECT_THROW(OnCore([&] { m_Backend->QueryTransformSteps(steps); }), std::length_error);
}

TEST_F(BackendTest, RegistrationAndReaders)
{
    const TransformKey matrixKey{1, "trfm_rotate", 0};
    const auto matrixBytes = SimDriver::TransformData::MatrixCollection({{1, 0, 0, 1, 2, 3}});
    CameraDriver::AddTransform(matrixKey, TransformType::Matrix, matrixBytes);
    CameraDriver::AddTransform({1, "multiview", 0}, TransformType::Multiview, Bytes(33), 32);
    MakeBackend();

    OnCore([&] {
        TransformInfo info = TransformInfo::Make(1, "trfm_rotate", 0);
        m_Backend->RegisterToTransform(info);
        EXPECT_EQ(info.type, MERVAL_TYPE_MATRIX);
        EXPECT_EQ(info.size, matrixBytes.size());
        {
            const auto matrices = m_Backend->ReadTransformDataMatrix(info);
            ASSERT_TRUE(matrices);
            EXPECT_EQ(matrices.GetLength(), matrixBytes.size());
            EXPECT_EQ(std::memcmp(matrices.Get(), matrixBytes.data(), matrixBytes.size()), 0);
            EXPECT_EQ(CameraDriver::LiveMappings(), 1U);
        }
        EXPECT_EQ(CameraDriver::LiveMappings(), 0U) << "the handle unmaps";

        struct Case {
            const char* name;
            std::function<void()> read;
            std::string text;
        };
        const Case cases[] = {
            {"table of a matrix", [&] { m_Backend->ReadTransformDataTable(info); },
                "ASSERT: transform.type != MERVAL_TYPE_TABLE"},
            {"multiview of a matrix", [&] { m_Backend->ReadTransformDataMultiview(info); },
                "ASSERT: transform.type != MERVAL_TYPE_MULTIVIEW"},
        };
        for (const auto& c : cases) {
            try {
                c.read();
                ADD_FAILURE() << c.name;
            } catch (const VXR::Exception::Base& e) {
                EXPECT_EQ(std::string(e.what()), c.text) << c.name;
            }
        }

        info.type = MERVAL_TYPE_TABLE;
        try {
            m_Backend->ReadTransformDataMatrix(info);
            ADD_FAILURE() << "matrix of a table";
        } catch (const VXR::Exception::Base& e) {
            EXPECT_STREQ(e.what(), "ASSERT: transform.type != MERVAL_TYPE_MATRIX");
        }
        info.type = MERVAL_TYPE_MATRIX;

        CameraDriver::FailMmap(ENOMEM);
        EXPECT_FALSE(m_Backend->ReadTransformDataMatrix(info)) << "failed mapping";
        TransformInfo tooShort = info;
        tooShort.size = 3;
        EXPECT_FALSE(m_Backend->ReadTransformDataMatrix(tooShort)) << "shorter than the head";
        m_Backend->UnregisterFromTransform(info);

        TransformInfo multiview = TransformInfo::Make(1, "multiview", 0);
        m_Backend->RegisterToTransform(multiview);
        try {
            m_Backend->ReadTransformDataMultiview(multiview);
            ADD_FAILURE() << "multiview of 32 bytes";
        } catch (const VXR::Exception::Base& e) {
            EXPECT_STREQ(e.what(), "ASSERT: transform.size != sizeof(merval_transform_multiview");
        }
        m_Backend->UnregisterFromTransform(multiview);

        TransformInfo unknown = TransformInfo::Make(1, "trfm_none", 0);
        EXPECT_THROW(m_Backend->RegisterToTransform(unknown), VXR::Exception::IOCTL);
    });
    EXPECT_TRUE(Contains(m_Capture.Err(), "Transform data of 3 bytes is shorter than its 4-byte head: [StepName: "
                                          "'trfm_rotate', Channel: '1', TransformChannel: '0']\n"));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST_F(BackendTest, ConfigurationRecords)
{
    CameraDriver::SetCaptureSize(1920, 1080);
    CameraDriver::SetStitchedHeight(720);
    CameraDriver::SetOutputSize(1280, 960);
    CameraDriver::SetStitchedSensors({{100, 200}, {300, 400}});
    CameraDriver::SetStitchedOutputWidths({11, 22, 33, 44});
    MakeBackend();
    area_config area{};
    stitch_config stitch{};
    OnCore([&] {
        m_Backend->QueryResolutions(area);
        m_Backend->QueryStitchConfig(stitch);
    });
    EXPECT_EQ(area.captureWidth, 1920);
    EXPECT_EQ(area.captureHeight, 1080);
    EXPECT_EQ(area.stitchedHeight, 720U);
    EXPECT_EQ(area.outputWidth, 1280);
    EXPECT_EQ(area.outputHeight, 960);
    EXPECT_EQ(stitch.sensorCount, 2U);
    EXPECT_EQ(stitch.sensors[1].width, 300U);
    EXPECT_EQ(stitch.sensors[1].height, 400U);
    EXPECT_EQ(stitch.outputs[3].width, 44U);
}

TEST_F(BackendTest, OpeningAndClosingFailures)
{
    CameraDriver::FailOpen(ENOENT);
    EXPECT_THROW(MakeBackend(), VXR::Exception::System);

    CameraDriver::FailRequest(CameraRequest::Open, EIO);
    EXPECT_THROW(MakeBackend(), VXR::Exception::IOCTL);
    EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U) << "the descriptor goes with the failed constructor";

    MakeBackend();
    CameraDriver::FailRequest(CameraRequest::Close, EBUSY);
    OnCore([this] { m_Backend.reset(); });
    EXPECT_TRUE(Contains(m_Capture.Err(), "] IOCTL: '14593' - Failed with error: Device or resource busy\n"));
    EXPECT_EQ(CameraDriver::OpenDescriptors(), 0U);
}

TEST(TransformInfoTest, TextForms)
{
    const std::pair<std::uint32_t, const char*> types[] = {{0, "MERVAL_TYPE_MATRIX"}, {1, "MERVAL_TYPE_TABLE"},
        {2, "MERVAL_TYPE_MULTIVIEW"}, {3, "MERVAL_TYPE_NO_TRANSFORM"}, {4, "MERVAL_TYPE_LAST"}, {5, "UNKNOWN"},
        {0xFFFFFFFF, "UNKNOWN"}};
    for (const auto& [value, text] : types) {
        EXPECT_STREQ(ToString(static_cast<merval_transform_type>(value)), text);
    }
    TransformInfo info = TransformInfo::Make(-1, std::string(70, 's'), 3);
    EXPECT_EQ(info.GetStepName(), std::string(63, 's')) << "the driver always finds a NUL";
    EXPECT_EQ(info.ToString(), "StepName: '" + std::string(63, 's') + "', Channel: '-1', TransformChannel: '3'");
}

} // namespace
