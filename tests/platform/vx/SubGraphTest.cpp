#include "Common/Exception/Base.hpp"

#include "VXR/GraphSystem/SubGraph.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(graph.AddAnonymousNode(0, "ANONYMOUS_10").GetSpaceIndex(), 0) << "numbering starts again";
}

} // namespace
