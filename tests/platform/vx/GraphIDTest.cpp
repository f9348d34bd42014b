/*
 * Checks the node and edge identifiers: their byte layout in packets, the texts made from them,
 * and which fields equality and hashing take into account.
 */
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/NodeID.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <unordered_set>

namespace {

using VXR::EnumSpace;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;

TEST(GraphIDTest, NodeLayoutAsInPackets)
{
    const NodeID node(Space(EnumSpace::YUV, 0x0102));
    // bit_cast compiles only when both sides have the same size, so this also fixes a node at 6
    // bytes.
    const auto bytes = std::bit_cast<std::array<std::uint8_t, 6>>(node);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 0);
    // The index 0x0102 has two different bytes; finding 0x02 first shows that the low byte comes
    // first.
    EXPECT_EQ(bytes[2], 0x02);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(bytes[4], 0);

    const EdgeID edge(NodeID(Space(EnumSpace::SENSOR, 0)), node, 9);
    const auto edgeBytes = std::bit_cast<std::array<std::uint8_t, 14>>(edge);
    // The source takes bytes 0 to 5, so the destination's kind is at 6 and the edge index follows
    // both nodes at 12.
    EXPECT_EQ(edgeBytes[6], 3);
    EXPECT_EQ(edgeBytes[12], 9);
}

TEST(GraphIDTest, KindsIndicesAndTexts)
{
    const NodeID sensor(Space(EnumSpace::SENSOR, 1));
    EXPECT_EQ(sensor.GetEnumSpace(), EnumSpace::SENSOR);
    EXPECT_EQ(sensor.GetSpaceIndex(), 1);
    EXPECT_EQ(sensor.ToString(), "sensor[1]");

    const auto anonymous = NodeID::Anonymous(4, 0);
    EXPECT_FALSE(anonymous.GetEnumSpace().has_value());
    EXPECT_TRUE(anonymous.IsAnonymous());
    EXPECT_EQ(anonymous.ToString(), "anonymous[4]");

    const NodeID none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_FALSE(none.GetEnumSpace().has_value());
    EXPECT_EQ(none.ToString(), "none");

    EXPECT_EQ(EdgeID(sensor, NodeID(Space(EnumSpace::ENCODED, 0)), 2).ToString(), "sensor[1] -> encoded[0] #2");
    EXPECT_EQ(VXR::ParseSpaceName("dest_overlay"), EnumSpace::DEST_OVERLAY);
    EXPECT_FALSE(VXR::ParseSpaceName("ANONYMOUS_1").has_value());
}

TEST(GraphIDTest, EqualityAndHashSeeEveryField)
{
    const NodeID a(Space(EnumSpace::YUV, 0));
    const NodeID b(Space(EnumSpace::YUV, 1));
    const NodeID c(Space(EnumSpace::MASK, 0));
    // The others differ from the first by swapped ends, index, destination, source or an anonymous
    // destination, so a field ignored in the comparison would merge entries.
    const std::array<EdgeID, 6> edges = {
        EdgeID(a, b, 0), EdgeID(b, a, 0), EdgeID(a, b, 1), EdgeID(a, c, 0), EdgeID(c, b, 0),
        EdgeID(a, NodeID::Anonymous(0, 0), 0),
    };
    std::unordered_set<EdgeID> set(edges.begin(), edges.end());
    EXPECT_EQ(set.size(), edges.size());
    std::unordered_set<std::size_t> hashes;
    for (const auto& e : edges) {
        // Hashes may collide in general; they are required to differ for these six so that a field
        // left out of the hash is noticed.
        hashes.insert(std::hash<EdgeID>{}(e));
        EXPECT_EQ(set.count(EdgeID(e.GetSrcNodeID(), e.GetDstNodeID(), e.GetIndex())), 1U);
    }
    EXPECT_EQ(hashes.size(), edges.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(a, NodeID(Space(EnumSpace::YUV, 0)));
}

} // namespace
