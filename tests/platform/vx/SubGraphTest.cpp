#include "Common/Exception/Base.hpp"

#include "VXR/GraphSystem/SubGraph.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using VXR::GraphSystem::NodeID;
using VXR::GraphSystem::SubGraph;

TEST(SubGraphTest, NodesAndEdgesAsTheBuilderMakesThem)
{
    SubGraph graph;
    const NodeID sensor = graph.AddNode(VXR::Space(VXR::EnumSpace::SENSOR, 0), VXR::Resolution{1920, 1080});
    const NodeID yuv = graph.AddNode(VXR::Space(VXR::EnumSpace::YUV, 1), std::nullopt);
    const NodeID a = graph.AddAnonymousNode(0, "ANONYMOUS_00");
    const NodeID b = graph.AddAnonymousNode(0, "ANONYMOUS_10");
    EXPECT_EQ(graph.AddAnonymousNode(0, "ANONYMOUS_00"), a) << "one node per identifier";
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.IsAnonymous());

    const auto first = graph.AddEdge(sensor, yuv, 7);
    const auto parallel = graph.AddEdge(sensor, yuv, 8);
    EXPECT_EQ(first.GetIndex(), 0);
    EXPECT_EQ(parallel.GetIndex(), 1);
    EXPECT_EQ(graph.GetGraph().GetTransformTypeID(parallel), 8U);
    EXPECT_EQ(graph.GetGraph().GetResolution(sensor), (VXR::Resolution{1920, 1080}));
    EXPECT_FALSE(graph.GetGraph().GetResolution(yuv).has_value());

    EXPECT_THROW(graph.AddEdge(sensor, NodeID(VXR::Space(VXR::EnumSpace::MASK, 0)), 7), VXR::Exception::Base);
    EXPECT_THROW(graph.AddAnonymousNode(256, "x"), VXR::Exception::Base);

    graph.Clear();
    EXPECT_TRUE(graph.GetGraph().GetNodes().empty());
    EXPECT_TRUE(graph.GetGraph().GetEdges().empty());
    EXPECT_EQ(graph.AddAnonymousNode(0, "ANONYMOUS_10"), b) << "an identifier keeps its node";
    EXPECT_TRUE(graph.GetGraph().HasNode(b));
}

// Builds that share their numbers: the same identifier is the same node, whatever the other
// anonymous nodes of each build and their order, so the edges between them keep their IDs.
TEST(SubGraphTest, AnonymousNodesKeepTheirIDsAcrossBuilds)
{
    const auto numbers = std::make_shared<VXR::GraphSystem::AnonymousNodeNumbers>();
    const NodeID sensor(VXR::Space(VXR::EnumSpace::SENSOR, 0));
    const auto build = [&](const std::vector<std::string>& identifiers) {
        SubGraph graph(numbers);
        graph.AddNode(VXR::Space(VXR::EnumSpace::SENSOR, 0), std::nullopt);
        std::map<std::string, VXR::GraphSystem::EdgeID> edges;
        for (const auto& identifier : identifiers) {
            edges.emplace(identifier, graph.AddEdge(sensor, graph.AddAnonymousNode(0, identifier), 7));
        }
        return edges;
    };
    const auto first = build({"sensor[0]yuv[0]", "sensor[0]yuv[1]", "sensor[0]yuv[2]"});
    const auto second = build({"sensor[0]yuv[2]", "sensor[0]yuv[1]"});
    EXPECT_EQ(second.at("sensor[0]yuv[2]"), first.at("sensor[0]yuv[2]"));
    EXPECT_EQ(second.at("sensor[0]yuv[1]"), first.at("sensor[0]yuv[1]"));
    EXPECT_NE(build({"sensor[0]yuv[3]"}).at("sensor[0]yuv[3]").GetDstNodeID(), first.at("sensor[0]yuv[0]").GetDstNodeID());
}

} // namespace
