/*
 * Checks how QMF turns the answers of a video channel library, simulated by VideoChannels, into
 * channel records, resolutions, exceptions and log lines, and how ReleaseGObject treats what it is
 * handed. A test sets up the simulated channels or the next failure first, then calls QMF and
 * compares both the result and the captured output. Failures of the channel list are thrown, while
 * failures of the resolution queries come back as false with a line on the error output.
 */
#include "Service/QMF/QMF.hpp"

#include "Service/QMF/GObjectRelease.hpp"

#include "Common/Exception/Base.hpp"
#include "Common/Log/Log.hpp"

#include "support/OutputCapture.hpp"

#include "SimDriver/VideoChannels.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using VXR::Resolution;
using VXR::ImagePipeline::Service::QMF;
using SimDriver::VideoChannel;
using SimDriver::VideoChannelCall;
using SimDriver::VideoChannels;

// The type id is derived from the id, so a mix-up of the two shows: channel 7 must come back with
// type id 17. A test overwrites only the fields it is about.
VideoChannel MakeChannel(std::uint32_t id, std::optional<std::string> type = "view")
{
    VideoChannel channel;
    channel.id = id;
    channel.typeId = 10 + id;
    channel.type = std::move(type);
    channel.enabled = true;
    return channel;
}

class QMFTest : public ::testing::Test {
protected:
    QMFTest()
    {
        // The simulated channels are static state shared by the tests, so they are cleared before
        // and after each one.
        VideoChannels::Reset();
        VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Debug;
    }
    ~QMFTest() override { VideoChannels::Reset(); }

    VXR::Testing::OutputCapture m_Capture;
};

TEST_F(QMFTest, ChannelsAreReadKeptOrLeftOut)
{
    EXPECT_TRUE(QMF::GetChannels().empty()) << "no channels, no error";

    auto full = MakeChannel(1, "input");
    full.layout = "2x2";
    full.source = 4;
    // Shares id 1 with the channel before it. The expected map holds the input type and the 2x2
    // layout for that id, so the first channel wins.
    auto duplicate = MakeChannel(1, "warp");
    auto noSource = MakeChannel(2, "composite");
    noSource.enabled = false;
    // An empty layout has to come out as no layout at all, just like one that was never set.
    noSource.layout = "";
    auto noId = MakeChannel(3);
    noId.id.reset();
    auto noTypeId = MakeChannel(4);
    noTypeId.typeId.reset();
    // Type names are matched with their case, so "Input" is unknown although "input" is not. A
    // missing type is logged as an empty name. Both channels are dropped, as are those without an
    // id or a type id.
    VideoChannels::SetChannels({full, duplicate, noSource, noId, noTypeId, MakeChannel(5, "Input"),
        MakeChannel(6, std::nullopt), MakeChannel(7, "dynamic")});

    const auto channels = QMF::GetChannels();
    using Type = QMF::EnumChannelType;
    const std::unordered_map<unsigned int, QMF::ChannelInfo> expected{
        {1, {1, 11, true, Type::INPUT, "2x2", 4U}},
        {2, {2, 12, false, Type::COMPOSITE, std::nullopt, std::nullopt}},
        {7, {7, 17, true, Type::DYNAMIC, std::nullopt, std::nullopt}},
    };
    EXPECT_EQ(channels, expected);
    EXPECT_NE(m_Capture.Out().find("Unknown channel type: 'Input'\n"), std::string::npos);
    EXPECT_NE(m_Capture.Out().find("Unknown channel type: ''\n"), std::string::npos);
}

TEST_F(QMFTest, LibraryFailuresOfTheChannelListAreThrown)
{
    // The exception text joins the name of the failed library function and the library's own
    // message.
    const std::pair<VideoChannelCall, const char*> cases[] = {
        {VideoChannelCall::GetAll, "qmf_channel_get_all: down"},
        {VideoChannelCall::GetSettings, "qmf_channel_get_settings: down"},
        {VideoChannelCall::GetInfo, "qmf_channel_get_info: down"},
    };
    for (const auto& [call, text] : cases) {
        VideoChannels::SetChannels({MakeChannel(1), MakeChannel(2)});
        VideoChannels::FailNext(call, "down");
        try {
            QMF::GetChannels();
            ADD_FAILURE() << text << ": no exception";
        } catch (const VXR::Exception::Base& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST_F(QMFTest, ResolutionByAspectRatio)
{
    auto channel = MakeChannel(1);
    channel.resolutions = {{1920, 1080}, {1280, 720}, {640, 0}};
    VideoChannels::SetChannels({channel});

    std::vector<Resolution> all{{1, 1}};
    ASSERT_TRUE(QMF::GetResolutions(0, all)) << "channel 0 is the library's channel 1";
    EXPECT_EQ(all, (std::vector<Resolution>{{1, 1}, {1920, 1080}, {1280, 720}, {640, 0}})) << "appended";

    // Both 1920x1080 and 1280x720 have the ratio 1.7778, and the first in the list is returned.
    // The match has a tolerance: 1.8 is 0.022 away and accepted, 1.85 is 0.072 away and refused.
    const std::pair<float, std::optional<Resolution>> cases[] = {
        {1.7777778F, Resolution{1920, 1080}},
        {1.8F, Resolution{1920, 1080}},
        {1.85F, std::nullopt},
    };
    for (const auto& [ratio, expected] : cases) {
        Resolution found{7, 7};
        EXPECT_EQ(QMF::GetResolution(0, ratio, found), expected.has_value()) << ratio;
        // On a refusal the output argument must keep what the caller put there, here 7x7.
        EXPECT_EQ(found, expected.value_or(Resolution{7, 7})) << ratio;
    }
    Resolution untouched{7, 7};
    EXPECT_FALSE(QMF::GetResolution(0, std::numeric_limits<float>::infinity(), untouched)) << "height 0 never matches";

    // The last entry fails without a message, for which a fixed text is logged instead.
    const std::pair<VideoChannelCall, std::optional<std::string>> failures[] = {
        {VideoChannelCall::Get, "no such channel"},
        {VideoChannelCall::GetResolutions, "busy"},
        {VideoChannelCall::GetResolutions, std::nullopt},
    };
    for (const auto& [call, message] : failures) {
        VideoChannels::FailNext(call, message);
        std::vector<Resolution> none;
        EXPECT_FALSE(QMF::GetResolutions(0, none));
        EXPECT_TRUE(none.empty());
        EXPECT_NE(m_Capture.Err().find(message.value_or("Unknown error occurred") + "\n"), std::string::npos);
    }
    std::vector<Resolution> none;
    EXPECT_FALSE(QMF::GetResolutions(1, none)) << "no library channel 2";
}

} // namespace

namespace {

TEST(GObjectReleaseTest, SomethingThatIsNoGObjectIsLoggedAndLeftAlone)
{
    VXR::Testing::OutputCapture capture;
    // A type instance of another fundamental type: a GParamSpec.
    GParamSpec* spec = g_param_spec_int("n", "n", "n", 0, 1, 0, G_PARAM_READWRITE);
    // A new GParamSpec has a floating reference. Sinking it gives the test a reference of its own,
    // so the name can still be read below and the final unref frees it.
    g_param_spec_ref_sink(spec);
    VXR::ImagePipeline::Service::ReleaseGObject(spec);
    EXPECT_NE(capture.Err().find("ImagePipeline: Incorrect type when trying to delete GObject"), std::string::npos);
    EXPECT_STREQ(g_param_spec_get_name(spec), "n") << "left alone";
    g_param_spec_unref(spec);

    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    GWeakRef weak;
    // A weak reference does not keep the object alive and reads as null once the object is gone,
    // which shows that the release dropped the only strong reference.
    g_weak_ref_init(&weak, object);
    VXR::ImagePipeline::Service::ReleaseGObject(object);
    EXPECT_EQ(g_weak_ref_get(&weak), nullptr) << "the last reference went";
    g_weak_ref_clear(&weak);
    VXR::ImagePipeline::Service::ReleaseGObject(nullptr);
}

} // namespace
