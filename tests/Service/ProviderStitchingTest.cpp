/*
 * Subscribes and unsubscribes the two edges of a ProviderStitching directly and checks what it
 * reports afterwards. The provider keeps a set of directions rather than a count, and replacing
 * its edge data must leave that set alone. The steps of the test build on each other, so their
 * order matters.
 */
#include "Service/Provider/ProviderStitching.hpp"

#include <gtest/gtest.h>

namespace {

using VXR::EnumSpace;
using VXR::Space;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::Service::EdgeData;
using VXR::ImagePipeline::Service::EdgeDesc;
using VXR::ImagePipeline::Service::ProviderStitching;

const NodeID kSensor(Space(EnumSpace::SENSOR, 1));
const NodeID kStitched(Space(EnumSpace::YUV, 0));
const EdgeID kForward(kSensor, kStitched);
const EdgeID kBackward(kStitched, kSensor);

TEST(ProviderStitchingTest, KeepsWhichPassThroughEdgesAreSubscribed)
{
    const EdgeDesc desc{kSensor, kStitched};
    ProviderStitching provider(desc, EdgeData{{1920, 1080}, {3840, 1080}, {}});
    provider.OnEdgeUnsubscribed(kForward);
    EXPECT_FALSE(provider.HasSubscribedEdges()) << "never subscribed";

    provider.OnEdgeSubscribed(kForward);
    provider.OnEdgeSubscribed(kBackward);
    // The backward edge is still subscribed here, so the provider stays in use until that
    // direction goes as well.
    provider.OnEdgeUnsubscribed(kForward);
    EXPECT_TRUE(provider.HasSubscribedEdges());

    // No count: twice in is once out.
    provider.OnEdgeSubscribed(kBackward);
    const EdgeData changed{{1280, 720}, {2560, 720}, {1, 2, 3}};
    provider.SetEdgeData(changed);
    EXPECT_TRUE(provider.HasSubscribedEdges()) << "new data keeps the subscriptions";
    EXPECT_EQ(provider.GetEdgeData(), changed);
    EXPECT_EQ(provider.GetEdgeDesc(), desc);
    provider.OnEdgeUnsubscribed(kBackward);
    EXPECT_FALSE(provider.HasSubscribedEdges());
}

} // namespace
