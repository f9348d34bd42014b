#include "Service/DriverFixture.hpp"

#include "SimDriver/SymbolCounters.hpp"
#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace VXR::ImagePipeline::Service;
using SimDriver::Symbol;
using SimDriver::SymbolCounters;

class DriverSymbolsTest : public VXR::Testing::DriverFixture {};

// The simulated driver sees the plugin only through the libc entry points it interposes. A
// toolchain that routes the plugin's calls through another symbol (a fortified or 64-bit
// alias) would silently bypass it: this test names the symbols each call must reach.
TEST_F(DriverSymbolsTest, PluginReachesTheDriverThroughThePlainEntryPoints)
{
    SimDriver::CameraDriver::AddTransform(
        {0, "trfm_rotate", 0}, SimDriver::TransformType::Matrix, SimDriver::TransformData::MatrixCollection({{1, 0, 0, 1, 0, 0}}));
    SymbolCounters::Reset();
    MakeBackend();
    OnCore([this] {
        TransformInfo info = TransformInfo::Make(0, "trfm_rotate", 0);
        m_Backend->RegisterToTransform(info);
        m_Backend->ReadTransformDataMatrix(info);
        m_Backend->UnregisterFromTransform(info);
        m_Backend.reset();
    });

    const std::map<Symbol, std::uint64_t> expected{
        {Symbol::open, 1}, {Symbol::ioctl, 4}, {Symbol::mmap, 1}, {Symbol::munmap, 1}, {Symbol::close, 1}};
    for (int s = 0; s < static_cast<int>(Symbol::Count); ++s) {
        const auto symbol = static_cast<Symbol>(s);
        const auto found = expected.find(symbol);
        EXPECT_EQ(SymbolCounters::Get(symbol), found == expected.end() ? 0U : found->second)
            << SimDriver::SymbolName(symbol);
    }
    EXPECT_TRUE(SimDriver::CameraDriver::Faults().empty());
}

} // namespace
