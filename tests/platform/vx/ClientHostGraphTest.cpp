/*
 * Checks how a client host publishes its transform graph and maps points along it. A test
 * transformer shifts x by an amount that depends on the edge, so the result reveals which route
 * was taken. The fixture registers that transformer on the core; the tests then edit the graph
 * through UpdateGraph, hold snapshots from GetGraph and map with TransformPoints. The last two
 * tests add threads, to show that concurrent edits are not lost and that one mapping keeps to one
 * graph.
 */
#include "Common/TransformSystem/TransformTypePassThrough.hpp"

#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using VXR::EnumSpace;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::GraphSystem::TransformGraph;
using VXR::PluginSystem::Library::ClientHost;
using VXR::TransformSystem::TransformerExecutorBase;
using VXR::TransformSystem::TransformerHandlerBase;
using VXR::TransformSystem::TransformTypeManagerBase;

const NodeID kSensor(Space(EnumSpace::SENSOR, 0));
const NodeID kYuv(Space(EnumSpace::YUV, 0));
const NodeID kEncoded(Space(EnumSpace::ENCODED, 0));
const EdgeID kToYuv(kSensor, kYuv);
const EdgeID kYuvToEncoded(kYuv, kEncoded);
const EdgeID kDirect(kSensor, kEncoded);
// The edges and ShiftHandler::CanHandle must use the same value, or no shift executor is made for
// the edge.
constexpr std::uint64_t kShiftType = 77;

std::uint8_t Cartesian()
{
    return VXR::Core::CoordinateHelper::GetCoordinateTypeID(VXR::Coordinate::Cartesian2D{});
}

// Moves x by an amount of the edge's own, so a result tells which edges it went along.
double ShiftOf(const EdgeID& edge)
{
    // The amounts keep the two routes apart: through YUV x grows by 1 + 2 = 3, along the direct
    // edge by 10.
    if (edge == kToYuv) {
        return 1;
    }
    if (edge == kYuvToEncoded) {
        return 2;
    }
    return 10;
}

class ShiftExecutor final : public TransformerExecutorBase {
public:
    explicit ShiftExecutor(double shift) : m_Shift(shift) {}

    std::uint8_t GetSrcCoordinateTypeID() override { return Cartesian(); }
    std::uint8_t GetDstCoordinateTypeID() override { return Cartesian(); }

    // Executors call one another along the chain: each applies its own shift and passes the points
    // on, and the last one writes out. Both pointers must refer to ClientHost::Points, as the
    // casts check nothing.
    bool TransformCoordinates(const Executers& chain, std::uint32_t position, const void* in, void* out) override
    {
        auto result = *static_cast<const ClientHost::Points*>(in);
        for (auto& list : result) {
            for (auto& point : list) {
                point.x += m_Shift;
            }
        }
        const std::uint32_t next = position + 1;
        if (next == chain.size()) {
            *static_cast<ClientHost::Points*>(out) = std::move(result);
            return true;
        }
        // The callee reads result through a pointer, which is valid because this frame stays alive
        // until the nested call returns.
        return chain[next]->TransformCoordinates(chain, next, &result, out);
    }

private:
    double m_Shift;
};

class ShiftHandler final : public TransformerHandlerBase {
public:
    bool CanHandle(std::uint64_t transformTypeID, std::uint8_t src, std::uint8_t dst) override
    {
        return transformTypeID == kShiftType && src == Cartesian() && dst == Cartesian();
    }
    std::string GetDescription() override { return "Shift"; }
    std::shared_ptr<TransformerExecutorBase> CreateExecutor(TransformTypeManagerBase&, const EdgeID& edge) override
    {
        return std::make_shared<ShiftExecutor>(ShiftOf(edge));
    }
};

class ClientHostGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Invoke returns only after the registration has run on the core, so a test body can rely
        // on the transformer being there.
        host.GetCore().Invoke(
            [&] { host.GetTransformerManager().RegisterTransformerInternal(std::make_shared<ShiftHandler>(), 1); });
    }

    // Either the two steps through YUV or the one direct edge, never both.
    void Publish(bool twoSteps)
    {
        const auto edges = twoSteps ? std::vector<EdgeID>{kToYuv, kYuvToEncoded} : std::vector<EdgeID>{kDirect};
        host.UpdateGraph([&edges](TransformGraph& graph) {
            // Clearing and adding belong to one edit, so readers get the old edges or the new ones
            // and not the empty state between them.
            graph.Clear();
            for (const auto& edge : edges) {
                graph.AddEdge(edge, kShiftType);
            }
        });
    }

    ClientHost host;
};

TEST_F(ClientHostGraphTest, UpdatePublishesANewSnapshotAndLeavesTheOldOne)
{
    const auto empty = host.GetGraph();
    ASSERT_NE(empty, nullptr);
    Publish(true);
    const auto twoSteps = host.GetGraph();
    // The snapshot taken before the edit has to stay empty for whoever still holds it.
    EXPECT_TRUE(empty->GetEdges().empty());
    EXPECT_EQ(twoSteps->GetEdges().size(), 2U);
    EXPECT_EQ(host.GetGraph(), twoSteps);

    // An edit that throws publishes nothing.
    EXPECT_THROW(host.UpdateGraph([](TransformGraph& graph) {
        // The graph being edited is already empty when the exception comes, so editing the
        // published graph in place would show below as missing edges.
        graph.Clear();
        throw std::runtime_error("edit failed");
    }),
        std::runtime_error);
    EXPECT_EQ(host.GetGraph(), twoSteps);
    EXPECT_EQ(twoSteps->GetEdges().size(), 2U);

    ClientHost::Points out;
    std::vector<EdgeID> path;
    ASSERT_TRUE(host.TransformPoints(kSensor, kEncoded, {{{0.5, 0.25}}}, out, &path));
    EXPECT_EQ(path, (std::vector<EdgeID>{kToYuv, kYuvToEncoded}));
    // 0.5 + 1 + 2 = 3.5 proves that both steps were applied; y is left alone.
    EXPECT_EQ(out, (ClientHost::Points{{{3.5, 0.25}}}));
}

// No plugin serves pass-through edges: the host maps along them unchanged, alone or in a chain.
TEST_F(ClientHostGraphTest, PassThroughEdgesMapUnchanged)
{
    const auto passThrough = VXR::Core::TypeHash<VXR::TransformSystem::TransformTypePassThrough>();
    host.UpdateGraph([&](TransformGraph& graph) {
        graph.AddEdge(kToYuv, passThrough);
        graph.AddEdge(kYuvToEncoded, kShiftType);
    });
    // To kYuv only the pass-through edge is used and 0.5 stays; to kEncoded the shift edge adds
    // its 2, giving 2.5.
    const struct {
        NodeID to;
        ClientHost::Points expected;
    } cases[] = {
        {kYuv, {{{0.5, 0.25}}}},
        {kEncoded, {{{2.5, 0.25}}}},
    };
    for (const auto& c : cases) {
        ClientHost::Points out;
        ASSERT_TRUE(host.TransformPoints(kSensor, c.to, {{{0.5, 0.25}}}, out)) << c.to.ToString();
        EXPECT_EQ(out, c.expected) << c.to.ToString();
    }
}

TEST_F(ClientHostGraphTest, ConcurrentUpdatesKeepEveryEdit)
{
    constexpr int kThreads = 4;
    constexpr int kEdgesEach = 50;
    std::vector<std::thread> updaters;
    for (int t = 0; t < kThreads; ++t) {
        updaters.emplace_back([this, t] {
            for (int i = 0; i < kEdgesEach; ++i) {
                // Thread and loop counter form the two ends, so the 4 * 50 = 200 edges are
                // distinct and a lower count at the end means a lost edit.
                const EdgeID edge(NodeID(Space(EnumSpace::MASK, static_cast<std::uint8_t>(t))),
                    NodeID(Space(EnumSpace::YUV, static_cast<std::uint8_t>(i))));
                host.UpdateGraph([&](TransformGraph& graph) { graph.AddEdge(edge, kShiftType); });
            }
        });
    }
    for (auto& updater : updaters) {
        updater.join();
    }
    EXPECT_EQ(host.GetGraph()->GetEdges().size(), static_cast<std::size_t>(kThreads * kEdgesEach));
}

TEST_F(ClientHostGraphTest, MappingStaysOnOneGraphWhileItIsReplaced)
{
    constexpr int kMappings = 2000;
    constexpr int kMaxUpdates = 1'000'000;
    Publish(true);
    std::atomic<bool> mapped = false;
    std::thread updater([&] {
        for (int i = 0; i < kMaxUpdates && !mapped; ++i) {
            // Even rounds publish the direct edge and odd ones the two steps, so every update
            // changes the route, beginning with the two steps published above.
            Publish(i % 2 == 1);
        }
    });

    // Counted instead of asserted inside the loop: an early return would destroy the updater while
    // it is still joinable, which terminates the process.
    int failed = 0;
    int mixed = 0;
    for (int i = 0; i < kMappings; ++i) {
        ClientHost::Points out;
        std::vector<EdgeID> path;
        // A path from one graph with edge types from another would find no transformer.
        if (!host.TransformPoints(kSensor, kEncoded, {{{0, 0}}}, out, &path)) {
            ++failed;
            continue;
        }
        const bool twoSteps = path == std::vector<EdgeID>{kToYuv, kYuvToEncoded};
        const bool direct = path == std::vector<EdgeID>{kDirect};
        // From x = 0 the result is the sum of the shifts, 3 or 10. A value that does not fit the
        // reported path means that two graphs were mixed.
        if (!(twoSteps || direct) || out != ClientHost::Points{{{twoSteps ? 3.0 : 10.0, 0}}}) {
            ++mixed;
        }
    }
    // Must come before the join, or the updater would run on to kMaxUpdates.
    mapped = true;
    updater.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mixed, 0);
}

} // namespace
