#include "Common/Log/Log.hpp"
#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <source_location>
#include <unordered_map>

#include <dlfcn.h>

// Functions whose signature texts have the shapes the name fields are taken from.
namespace VXR::ImagePipeline::Service {
struct LogProbe {
    struct ChannelInfo {};
    virtual ~LogProbe() = default;
    virtual void OnSetup(const char* message) { VXR::Log(VXR::EnumLogLevel::Warning) << message << std::endl; }
    static std::unordered_map<unsigned int, LogProbe::ChannelInfo> GetChannels(VXR::EnumLogLevel level)
    {
        VXR::Log(level) << "channels" << std::endl;
        return {};
    }
    static void AsyncWriteNext()
    {
        auto handler = [](const boost::system::error_code&, std::size_t) {
            VXR::Log(VXR::EnumLogLevel::Warning) << "written" << std::endl;
        };
        handler({}, 0);
    }
    static std::string Signature() { return std::source_location::current().function_name(); }
};
} // namespace VXR::ImagePipeline::Service

namespace VXR::Probe {
inline void Direct()
{
    VXR::Log(VXR::EnumLogLevel::Warning) << "direct" << std::endl;
}
} // namespace VXR::Probe

namespace {
void FreeFunction()
{
    VXR::Log(VXR::EnumLogLevel::Warning) << "free" << std::endl;
}

using VXR::EnumLogLevel;
using VXR::Log;
using VXR::ImagePipeline::Service::LogProbe;

class LogTest : public ::testing::Test {
protected:
    VXR::Testing::OutputCapture capture;
};

TEST_F(LogTest, SignatureTextsHaveTheCompilersForm)
{
    EXPECT_EQ(LogProbe::Signature(), "static std::string VXR::ImagePipeline::Service::LogProbe::Signature()");
}

TEST_F(LogTest, DefaultLineCarriesPriorityLevelAndSecondName)
{
    LogProbe().OnSetup("abc");
    EXPECT_EQ(capture.Out(), "<4>[WARNING] [ImagePipeline] abc\n");
    EXPECT_EQ(capture.Err(), "");
}

TEST_F(LogTest, LevelsMapToPrioritiesAndStreams)
{
    Log::s_PrintLevel = EnumLogLevel::Debug;
    struct Case {
        EnumLogLevel level;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {EnumLogLevel::Debug, "<7>[DEBUG  ] [ImagePipeline] [GetChannels()] channels\n", ""},
        {EnumLogLevel::Verbose, "<7>[VERBOSE] [ImagePipeline] [GetChannels()] channels\n", ""},
        {EnumLogLevel::Info, "<6>[INFO   ] [ImagePipeline] [GetChannels()] channels\n", ""},
        {EnumLogLevel::Warning, "<4>[WARNING] [ImagePipeline] [GetChannels()] channels\n", ""},
        {EnumLogLevel::Error, "", "<3>[ERROR  ] [ImagePipeline] [GetChannels()] channels\n"},
    };
    for (const auto& c : cases) {
        capture.Clear();
        LogProbe::GetChannels(c.level);
        EXPECT_EQ(capture.Out(), c.out) << static_cast<int>(c.level);
        EXPECT_EQ(capture.Err(), c.err) << static_cast<int>(c.level);
    }
}

TEST_F(LogTest, LevelsBelowThePrintLevelWriteNothing)
{
    LogProbe::GetChannels(EnumLogLevel::Verbose);
    LogProbe::GetChannels(EnumLogLevel::Info);
    EXPECT_EQ(capture.Out(), "");

    Log::s_PrintLevel = EnumLogLevel::Error;
    LogProbe::GetChannels(EnumLogLevel::Warning);
    EXPECT_EQ(capture.Out(), "");
    LogProbe::GetChannels(EnumLogLevel::Error);
    EXPECT_EQ(capture.Err(), "<3>[ERROR  ] [ImagePipeline] channels\n");
}

TEST_F(LogTest, DisabledWritesNothingAtAnyLevel)
{
    Log::s_Enabled = false;
    Log::s_PrintLevel = EnumLogLevel::Debug;
    for (auto level : {EnumLogLevel::Debug, EnumLogLevel::Warning, EnumLogLevel::Error}) {
        LogProbe::GetChannels(level);
    }
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(capture.Err(), "");
}

TEST_F(LogTest, TopNameAndFunctionFields)
{
    Log::s_TopNameEnabled = true;
    LogProbe().OnSetup("abc");
    Log::s_PrintLevel = EnumLogLevel::Debug;
    LogProbe().OnSetup("abc");
    Log::s_TopNameEnabled = false;
    LogProbe().OnSetup("abc");
    // The same signature text again: the remembered names give the same line as a fresh search.
    EXPECT_EQ(capture.Out(),
        "<4>[WARNING] [VXR] [ImagePipeline] abc\n"
        "<4>[WARNING] [VXR] [ImagePipeline] [OnSetup()] abc\n"
        "<4>[WARNING] [ImagePipeline] [OnSetup()] abc\n");
}

TEST_F(LogTest, TemplateReturnTypeAndLambdaNameTheirFunction)
{
    Log::s_PrintLevel = EnumLogLevel::Debug;
    LogProbe::GetChannels(EnumLogLevel::Warning);
    LogProbe::AsyncWriteNext();
    EXPECT_EQ(capture.Out(),
        "<4>[WARNING] [ImagePipeline] [GetChannels()] channels\n"
        "<4>[WARNING] [ImagePipeline] [AsyncWriteNext()] written\n");
}

TEST_F(LogTest, ShortQualifiedNamesGetNoNameFields)
{
    Log::s_PrintLevel = EnumLogLevel::Debug;
    FreeFunction();
    VXR::Probe::Direct();
    EXPECT_EQ(capture.Out(), "<4>[WARNING] free\n<4>[WARNING] direct\n");
}

TEST_F(LogTest, EmptyStatementWritesTheHeaderAlone)
{
    Log(EnumLogLevel::Warning, std::source_location::current());
    Log(EnumLogLevel::Warning) << std::endl;
    EXPECT_EQ(capture.Out(), "<4>[WARNING] <4>[WARNING] \n");
}

TEST_F(LogTest, SeparatelyLoadedModuleSharesTheHostSettings)
{
    void* module = dlopen(LOG_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* write = reinterpret_cast<void (*)(const char*)>(dlsym(module, "LogProbeWrite"));
    ASSERT_NE(write, nullptr) << dlerror();

    write("one");
    Log::s_PrintLevel = EnumLogLevel::Debug;
    Log::s_TopNameEnabled = true;
    write("two");
    Log::s_Enabled = false;
    write("three");
    EXPECT_EQ(capture.Out(),
        "<4>[WARNING] [ImagePipeline] one\n"
        "<4>[WARNING] [VXR] [ImagePipeline] [Write()] two\n");
    dlclose(module);
}

} // namespace
