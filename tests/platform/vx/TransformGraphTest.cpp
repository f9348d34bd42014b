#include "VXR/GraphSystem/TransformGraph.hpp"

#include <gtest/gtest.h>

namespace {

using VXR::EnumSpace;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::GraphSystem::TransformGraph;

const NodeID kSensor(Space(EnumSpace::SENSOR, 0));
const NodeID kYuv(Space(EnumSpace::YUV, 0));
const NodeID kOverlay(Space(EnumSpace::DEST_OVERLAY, 0));
const NodeID kEncoded(Space(EnumSpace::ENCODED, 0));
const NodeID kMask(Space(EnumSpace::MASK, 0));

TEST(TransformGraphTest, ShortestDirectedPath)
{
    TransformGraph graph;
    const EdgeID a(kSensor, kYuv), b(kYuv, kOverlay), c(kOverlay, kEncoded), shortcut(kYuv, kEncoded), back(kEncoded, kYuv);
    for (const auto& edge : {a, b, c, back}) {
        graph.AddEdge(edge, 1);
    }
    EXPECT_EQ(graph.FindPath(kSensor, kEncoded), (std::vector<EdgeID>{a, b, c}));
    graph.AddEdge(shortcut, 2);
    EXPECT_EQ(graph.FindPath(kSensor, kEncoded), (std::vector<EdgeID>{a, shortcut}));
    EXPECT_EQ(graph.GetTransformTypeID(shortcut), 2U);

    EXPECT_EQ(graph.FindPath(kEncoded, kYuv), (std::vector<EdgeID>{back}));
    // Edges are directed: nothing leads back to the sensor.
    EXPECT_FALSE(graph.FindPath(kEncoded, kSensor).has_value());
    EXPECT_FALSE(graph.FindPath(kSensor, kMask).has_value());
    EXPECT_EQ(graph.FindPath(kYuv, kYuv), (std::vector<EdgeID>{}));

    graph.RemoveEdge(shortcut);
    EXPECT_FALSE(graph.GetTransformTypeID(shortcut).has_value());
    EXPECT_EQ(graph.FindPath(kSensor, kEncoded)->size(), 3U);
}

} // namespace
