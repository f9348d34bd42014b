#include "ProviderFixture.hpp"

#include "Common/Exception/Base.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/Provider/ProviderDewarp.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

using VXR::EnumSpace;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::TableData;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::ImagePipeline::DewarpSocketProtocol::DewarpMatrixInfo;
using VXR::ImagePipeline::Service::DewarpTransformPayload;
using VXR::ImagePipeline::Service::ProviderDewarp;
using VXR::Testing::NodeOf;
using Table = VXR::ImagePipeline::TransformTypeTable<VXR::ImagePipeline::kSmallTableSize, 1>;

const NodeID kSrc = NodeOf(EnumSpace::SENSOR);
const NodeID kDst = NodeOf(EnumSpace::YUV);
const NodeID kMiddle = NodeID::Anonymous(0, 0);
const EdgeID kForwardMatrix(kSrc, kMiddle);
const EdgeID kBackwardMatrix(kMiddle, kSrc);
const EdgeID kForwardTable(kMiddle, kDst);
const EdgeID kBackwardTable(kDst, kMiddle);
const VXR::Resolution kSrcSize{1920, 1080};
const VXR::Resolution kDstSize{1280, 720};
// A quarter turn: twice applied, a half turn, which is its own inverse.
const DewarpMatrixInfo kQuarterTurn{0, -1, 1, 0, 0, 0};

// A grid of 9 x 6 points of `block` pixels, each point `spread` times its grid position.
DewarpTransformPayload Payload(
    std::uint8_t updated, float spread = 1.0F, DewarpMatrixInfo roll = kQuarterTurn, std::uint16_t block = 16)
{
    DewarpTransformPayload payload;
    payload.metadata.channel = 1;
    payload.metadata.width = 9;
    payload.metadata.height = 6;
    payload.metadata.blockWidth = block;
    payload.metadata.updated = updated;
    payload.matrixInfo = roll;
    payload.table = std::make_unique<TableData<VXR::ImagePipeline::kSmallTableSize>>();
    auto& info = payload.table->info;
    info.cellWidth = info.cellHeight = block;
    info.columnCount = 9;
    info.rowCount = 6;
    info.pointCount = 54;
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 9; ++c) {
            payload.table->points[static_cast<std::size_t>(r * 9 + c)] = {block * static_cast<float>(c) * spread,
                block * static_cast<float>(r) * spread};
        }
    }
    return payload;
}

class ProviderDewarpTest : public VXR::Testing::ProviderFixture {
protected:
    ProviderDewarpTest()
    {
        RegisterTypes<TransformTypeMatrix, Table>();
        OnCore([this] {
            m_Api.UpdateGraph([](VXR::GraphSystem::ISubGraph& graph) {
                graph.AddNode(VXR::Space(EnumSpace::SENSOR, 0), kSrcSize);
                graph.AddNode(VXR::Space(EnumSpace::YUV, 0), kDstSize);
                const auto middle = graph.AddAnonymousNode(0, "sensor[0]yuv[0]");
                const auto matrix = VXR::Core::TypeHash<TransformTypeMatrix>();
                const auto table = VXR::Core::TypeHash<Table>();
                graph.AddEdge(kSrc, middle, matrix);
                graph.AddEdge(middle, kSrc, matrix);
                graph.AddEdge(middle, kDst, table);
                graph.AddEdge(kDst, middle, table);
            });
        });
        Settle();
        Listen({kForwardMatrix, kForwardTable, kBackwardMatrix, kBackwardTable});
        m_Provider.emplace(m_Api, 1, kForwardMatrix, kForwardTable, kBackwardMatrix, kBackwardTable, kSrcSize, kDstSize);
    }

    void Handle(DewarpTransformPayload payload)
    {
        OnCore([&] { m_Provider->HandleDewarpTransform(std::move(payload)); });
    }
    void Subscribe(const EdgeID& edge)
    {
        OnCore([&] { m_Provider->OnEdgeSubscribed(edge); });
    }
    std::array<std::size_t, 4> Counts()
    {
        return {Published(kForwardMatrix), Published(kForwardTable), Published(kBackwardMatrix), Published(kBackwardTable)};
    }

    std::optional<ProviderDewarp> m_Provider;
};

TEST_F(ProviderDewarpTest, OnlyTheBackwardPathGetsTheReceivedTableAndTheInverseRoll)
{
    Subscribe(kBackwardTable);
    Handle(Payload(0));
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{0, 0, 1, 1}));
    const auto table = Stored<Table>(kBackwardTable);
    ASSERT_NE(table, nullptr);
    const auto& info = table->tables[0].info;
    EXPECT_EQ((std::array{info.srcWidth, info.srcHeight, info.dstWidth, info.dstHeight}), (std::array{1280U, 720U, 1920U, 1080U}));
    EXPECT_EQ(info.pointCount, 54U);
    EXPECT_EQ(table->tables[0].points[10].x, 16.0F);

    // The quarter turn twice is a half turn, and so is its inverse.
    auto halfTurn = TransformTypeMatrix::Identity();
    halfTurn.Set(-1, 0, 0, -1, 0, 0);
    const auto matrix = Stored<TransformTypeMatrix>(kBackwardMatrix);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(matrix->m[i] + 0.0, halfTurn.m[i] + 0.0) << i;
    }
    EXPECT_EQ(matrix->srcWidth, 1920U);
    EXPECT_EQ(matrix->dstHeight, 1080U);
    EXPECT_TRUE(m_Provider->GetBackwardPath().HasCurrentTransform());
    EXPECT_EQ(Lines("ProviderDewarp: Registered forward transform"), 0U);
}

TEST_F(ProviderDewarpTest, BothPathsArePublishedBackwardFirst)
{
    Subscribe(kForwardMatrix);
    Subscribe(kBackwardMatrix);
    Handle(Payload(0));
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{1, 1, 1, 1}));
    const auto out = m_Capture.Out();
    EXPECT_LT(out.find("Registered backward transform for channel 1"), out.find("Registered forward transform for channel 1"));
    // The inverse of a table that doubles nothing maps the grid onto itself.
    const auto inverse = Stored<Table>(kForwardTable);
    ASSERT_NE(inverse, nullptr);
    EXPECT_GT(inverse->tables[0].info.pointCount, 0U);
}

TEST_F(ProviderDewarpTest, UnchangedTransformIsIgnoredAndAnUpdatedOneRepublished)
{
    Subscribe(kForwardTable);
    Subscribe(kBackwardTable);
    Handle(Payload(0));
    Handle(Payload(0));
    EXPECT_EQ(Lines("ProviderDewarp: Ignoring unchanged DEWARP_TRANSFORM for channel 1 because all subscribed paths are current"), 1U);
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{1, 1, 1, 1}));
    Handle(Payload(1));
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{2, 2, 2, 2}));
}

// The other edge of a published path may have had no subscriber, so nothing was kept for it.
TEST_F(ProviderDewarpTest, SecondEdgeOfACurrentPathAsksForTheTransformAgain)
{
    Subscribe(kForwardMatrix);
    Handle(Payload(0));
    EXPECT_TRUE(m_Provider->GetForwardPath().HasCurrentTransform());
    Subscribe(kForwardTable);
    EXPECT_TRUE(OnCore([&] { return m_Provider->MarkPathsNeedingTransform(); }));
    Handle(Payload(0));
    EXPECT_EQ(Published(kForwardTable), 2U);
    EXPECT_FALSE(m_Provider->GetBackwardPath().HasCurrentTransform()) << "the other path is not touched";
}

TEST_F(ProviderDewarpTest, MalformedInputIsRefusedAndOnlyTheWaitIsForgotten)
{
    Subscribe(kBackwardTable);
    OnCore([&] { m_Provider->MarkPathsNeedingTransform(); });
    auto zeroBlock = Payload(0);
    zeroBlock.metadata.blockWidth = 0;
    auto noTable = Payload(0);
    noTable.table.reset();
    auto badInfo = Payload(0);
    badInfo.table->info.columnCount = 8;
    struct Case {
        DewarpTransformPayload payload;
        std::string line;
    };
    Case cases[] = {
        {Payload(2), std::string("ProviderDewarp: Received DEWARP_TRANSFORM with malformed updated flag '\x02' for channel 1")},
        {std::move(zeroBlock), "ProviderDewarp: Received DEWARP_TRANSFORM with zero block width\n"},
        {std::move(noTable), "ProviderDewarp: Received DEWARP_TRANSFORM without table data for channel 1"},
        {std::move(badInfo), "ProviderDewarp: Received malformed DEWARP_TRANSFORM metadata for channel 1"},
    };
    for (auto& c : cases) {
        OnCore([&] { m_Provider->MarkPathsNeedingTransform(); });
        Handle(std::move(c.payload));
        EXPECT_EQ(Lines(c.line), 1U) << c.line;
        EXPECT_FALSE(m_Provider->HasPendingRequest()) << c.line;
    }
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(m_Provider->GetBackwardPath().IsSubscribed());
}

TEST_F(ProviderDewarpTest, AppliedResolutionChangeMakesTheSubscribedPathsLackTheirTransform)
{
    Subscribe(kBackwardTable);
    Handle(Payload(0));
    OnCore([&] {
        m_Provider->SetResolution(kSrcSize, kDstSize);
        m_Provider->ApplyPendingResolution();
    });
    EXPECT_TRUE(m_Provider->GetBackwardPath().HasCurrentTransform()) << "the same sizes change nothing";
    OnCore([&] {
        m_Provider->SetResolution(kSrcSize, {640, 480});
        m_Provider->ApplyPendingResolution();
    });
    EXPECT_FALSE(m_Provider->GetBackwardPath().HasCurrentTransform());
    EXPECT_TRUE(OnCore([&] { return m_Provider->MarkPathsNeedingTransform(); })) << "the backend asks again";
    Handle(Payload(0));
    EXPECT_EQ(Stored<Table>(kBackwardTable)->tables[0].info.srcWidth, 640U);
}

// A table the triangulation cannot invert is not published as an empty inverse: the forward
// path gets its matrix only.
TEST_F(ProviderDewarpTest, RefusedInverseTableLeavesTheForwardTableEdgeUnpublished)
{
    Subscribe(kForwardTable);
    // One-pixel cells over a picture of a thousand pixels: far more inverse points than a table holds.
    Handle(Payload(0, 150.0F, kQuarterTurn, 1));
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(Lines("ProviderDewarp: No inverse table for channel 1; only the forward matrix edge is published"), 1U);
}

TEST_F(ProviderDewarpTest, SingularRollLeavesTheProviderAndPublishesNothingBackward)
{
    Subscribe(kBackwardTable);
    EXPECT_THROW(Handle(Payload(0, 1.0F, DewarpMatrixInfo{})), VXR::Exception::Base);
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{0, 0, 0, 0}));
}

// The forward path needs no inverse of the roll, but its square collapses the picture just the same.
TEST_F(ProviderDewarpTest, SingularRollPublishesNothingForwardEither)
{
    Subscribe(kForwardMatrix);
    EXPECT_THROW(Handle(Payload(0, 1.0F, DewarpMatrixInfo{})), VXR::Exception::Base);
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{0, 0, 0, 0}));
    Handle(Payload(0));
    EXPECT_EQ(Counts(), (std::array<std::size_t, 4>{1, 1, 0, 0})) << "the next good transform is served";
}

TEST_F(ProviderDewarpTest, PathStaysSubscribedWhileEitherOfItsEdgesIs)
{
    Subscribe(kBackwardTable);
    Subscribe(kBackwardMatrix);
    OnCore([&] { m_Provider->OnEdgeUnsubscribed(kBackwardMatrix); });
    EXPECT_TRUE(m_Provider->GetBackwardPath().IsSubscribed());
    Handle(Payload(0));
    EXPECT_EQ(Published(kBackwardTable), 1U);
    OnCore([&] { m_Provider->OnEdgeUnsubscribed(kBackwardTable); });
    EXPECT_FALSE(m_Provider->HasAnySubscription());
}

} // namespace
