#include "ProviderFixture.hpp"

#include "Common/TransformTypeBuiltin.hpp"
#include "Service/Provider/BuiltinTransformType.hpp"
#include "Service/Provider/ProviderBuiltinTransform.hpp"

#include "support/BuiltinRecords.hpp"

#include <builtin_transform.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

using SimDriver::DataCacheDriver;
using SimDriver::DataCacheRequest;
using VXR::EnumSpace;
using VXR::ImagePipeline::TransformTypeBuiltin;
using VXR::ImagePipeline::Service::EdgeData;
using VXR::ImagePipeline::Service::ProviderBuiltinTransform;
using VXR::Testing::Affine;
using VXR::Testing::Bdc;
using VXR::Testing::Eis;
using VXR::Testing::NodeOf;
using VXR::Testing::Rotation;
using Milliseconds = std::chrono::milliseconds;

const VXR::GraphSystem::EdgeID kForward(NodeOf(EnumSpace::SENSOR), NodeOf(EnumSpace::YUV));
const VXR::GraphSystem::EdgeID kBackward(NodeOf(EnumSpace::YUV), NodeOf(EnumSpace::SENSOR));
const EdgeData kData{{1920, 1080}, {1280, 720}, {}};

template <typename T>
bool SameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

class ProviderBuiltinTransformTest : public VXR::Testing::ProviderFixture {
protected:
    ProviderBuiltinTransformTest()
    {
        OnCore([this] { VXR::ImagePipeline::Service::RegisterBuiltinTransformType(m_Api); });
        const auto type = VXR::Core::TypeHash<TransformTypeBuiltin>();
        SetGraph({{kForward, type}, {kBackward, type}});
        Listen({kForward, kBackward});
        DataCacheDriver::AddStandardCaches(0);
    }

    ~ProviderBuiltinTransformTest() override
    {
        Destroy();
        OnCore([this] { VXR::ImagePipeline::Service::UnregisterBuiltinTransformType(m_Api); });
    }

    static void PushAll() { VXR::Testing::PushBuiltinRecords(0, Eis(3.0F)); }

    void Create(VXR::SpaceIndex index = 0)
    {
        OnCore([&] {
            m_Provider = std::make_shared<ProviderBuiltinTransform>(m_Api, index, kForward, kBackward, kData);
            m_Provider->Setup();
        });
    }

    void Destroy()
    {
        OnCore([&] { m_Provider.reset(); });
    }

    bool AllRegistered()
    {
        return WaitFor([] { return DataCacheDriver::OpenRegistrations() == 4; });
    }

    template <typename TFunction>
    void OnProvider(TFunction&& function)
    {
        OnCore([&] { function(*m_Provider); });
    }

    std::shared_ptr<ProviderBuiltinTransform> m_Provider;
};

TEST_F(ProviderBuiltinTransformTest, AllCachesRegisterAtTheFirstAttempt)
{
    PushAll();
    Create();
    ASSERT_TRUE(AllRegistered());
    for (const char* name : {"'rotation' with id ", "'eis' with id ", "'bdc' with id ", "'affine_transform' with id "}) {
        EXPECT_EQ(Lines(std::string("BuiltinTransform0: Registered datacache ") + name), 1U) << name;
    }
    EXPECT_EQ(DataCacheDriver::RequestCount(DataCacheRequest::ReadLast), 4U);
    EXPECT_EQ(TimerRequests(), std::vector<Milliseconds>{Milliseconds(0)}) << "no retry";
    EXPECT_EQ(Lines("Updated StraightenImage"), 1U);
}

TEST_F(ProviderBuiltinTransformTest, MissingCacheIsRetriedOnScheduleAndGivenUpAtThe13thAttempt)
{
    DataCacheDriver::SetMissing(0, "eis", 1000);
    Create();
    ASSERT_TRUE(WaitFor([&] { return Lines("giving up") > 0; }));
    Settle();
    EXPECT_EQ(TimerRequests(), FullRetrySchedule());
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "eis"), 13U);
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "bdc"), 1U) << "a registered cache stays registered";
    EXPECT_EQ(Lines("BuiltinTransform0: Failed to register datacache 'eis': "), 13U);
    EXPECT_EQ(Lines("BuiltinTransform0: Failed to register EIS datacache after '13' attempts, giving up"), 1U);
    EXPECT_EQ(Lines("giving up"), 1U);
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 3U);
}

TEST_F(ProviderBuiltinTransformTest, EmptyCacheLeavesItsRecordAsItWas)
{
    Create();
    ASSERT_TRUE(AllRegistered());
    EXPECT_EQ(Lines("BuiltinTransform0: Datacache read failed: Cache is empty"), 4U);
    EXPECT_EQ(Lines("BuiltinTransform0: Failed to update EIS"), 1U);
    OnProvider([](auto& p) { p.OnEdgeSubscribed(kBackward); });
    const auto block = Stored<TransformTypeBuiltin>(kBackward);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(SameBytes(block->eis, datacache_api_eis_type{}));
}

// Forward: raw rotation, the library's inverse records, sizes source first, direction 1.
// Backward: the raw records, sizes swapped, direction 0.
TEST_F(ProviderBuiltinTransformTest, SubscriptionsPublishTheBlockOfTheirDirection)
{
    PushAll();
    Create();
    ASSERT_TRUE(AllRegistered());
    OnProvider([](auto& p) { p.OnEdgeSubscribed(kForward); });
    const auto forward = Stored<TransformTypeBuiltin>(kForward);
    ASSERT_NE(forward, nullptr);
    datacache_api_eis_type inverseEis{};
    datacache_api_bdc_type inverseBdc{};
    datacache_api_affine_transform_type inverseAffine{};
    const auto eis = Eis(3.0F);
    const auto bdc = Bdc();
    const auto affine = Affine();
    builtin_transform_update_inverse_eis(&eis, &inverseEis);
    builtin_transform_update_inverse_bdc(&bdc, &inverseBdc);
    builtin_transform_update_inverse_affine(&affine, &inverseAffine);
    EXPECT_TRUE(SameBytes(forward->rotation, Rotation(2.5F)));
    EXPECT_TRUE(SameBytes(forward->eis, inverseEis));
    EXPECT_TRUE(SameBytes(forward->bdc, inverseBdc));
    EXPECT_TRUE(SameBytes(forward->straightenImage, inverseAffine));
    EXPECT_EQ((std::array{forward->srcWidth, forward->srcHeight, forward->dstWidth, forward->dstHeight}),
        (std::array{1920U, 1080U, 1280U, 720U}));
    EXPECT_TRUE(forward->direction);

    OnProvider([](auto& p) { p.OnEdgeSubscribed(kBackward); });
    const auto backward = Stored<TransformTypeBuiltin>(kBackward);
    ASSERT_NE(backward, nullptr);
    EXPECT_TRUE(SameBytes(backward->eis, eis));
    EXPECT_TRUE(SameBytes(backward->bdc, bdc));
    EXPECT_TRUE(SameBytes(backward->straightenImage, affine));
    EXPECT_EQ((std::array{backward->srcWidth, backward->srcHeight, backward->dstWidth, backward->dstHeight}),
        (std::array{1280U, 720U, 1920U, 1080U}));
    EXPECT_FALSE(backward->direction);

    OnProvider([](auto& p) {
        p.OnEdgeSubscribed(kForward);
        p.OnEdgeSubscribed(kBackward);
    });
    EXPECT_EQ(Published(kForward), 1U) << "an edge already subscribed is not published again";
    EXPECT_EQ(Published(kBackward), 1U);
}

TEST_F(ProviderBuiltinTransformTest, NewRecordIsPublishedOnlyToTheSubscribedEdge)
{
    PushAll();
    Create();
    ASSERT_TRUE(AllRegistered());
    OnProvider([](auto& p) { p.OnEdgeSubscribed(kForward); });
    DataCacheDriver::PushRecord(0, "eis", Eis(7.0F));
    ASSERT_TRUE(WaitFor([&] { return Published(kForward) == 2; }));
    datacache_api_eis_type inverse{};
    const auto eis = Eis(7.0F);
    builtin_transform_update_inverse_eis(&eis, &inverse);
    EXPECT_TRUE(SameBytes(Stored<TransformTypeBuiltin>(kForward)->eis, inverse));
    EXPECT_EQ(Published(kBackward), 0U);

    // After the forward edge goes, the next record is still taken, and published to nobody.
    OnProvider([](auto& p) { p.OnEdgeUnsubscribed(kForward); });
    DataCacheDriver::PushRecord(0, "eis", Eis(8.0F));
    ASSERT_TRUE(WaitFor([&] { return Lines("BuiltinTransform0: Updated EIS") == 4; }));
    EXPECT_EQ(Published(kForward), 2U);
}

// The record a refused read left untaken is read at once again; only that read publishes.
TEST_F(ProviderBuiltinTransformTest, RefusedReadOfANewRecordPublishesNothing)
{
    PushAll();
    Create();
    ASSERT_TRUE(AllRegistered());
    OnProvider([](auto& p) { p.OnEdgeSubscribed(kBackward); });
    ASSERT_EQ(Published(kBackward), 1U);
    DataCacheDriver::FailRequest(DataCacheRequest::ReadLast, EIO);
    DataCacheDriver::PushRecord(0, "eis", Eis(7.0F));
    ASSERT_TRUE(WaitFor([&] { return SameBytes(Stored<TransformTypeBuiltin>(kBackward)->eis, Eis(7.0F)); }));
    EXPECT_EQ(Lines("BuiltinTransform0: Datacache read failed: IOCTL: "), 1U);
    EXPECT_EQ(Published(kBackward), 2U);
}

// A subscriber served while a cache was missing gets its record once the cache registers.
TEST_F(ProviderBuiltinTransformTest, CacheRegisteredAfterTheSubscriptionIsPublished)
{
    // At the real pace, so that the retries outlast the subscription below.
    OnCore([this] { m_Host.GetTimerSettings()->scale = 1.0; });
    PushAll();
    DataCacheDriver::SetMissing(0, "eis", 1000);
    Create();
    ASSERT_TRUE(WaitFor([] { return DataCacheDriver::OpenRegistrations() == 3; }));
    OnProvider([](auto& p) { p.OnEdgeSubscribed(kBackward); });
    EXPECT_TRUE(SameBytes(Stored<TransformTypeBuiltin>(kBackward)->eis, datacache_api_eis_type{}));
    ASSERT_EQ(Lines("giving up"), 0U);

    DataCacheDriver::SetMissing(0, "eis", 0);
    ASSERT_TRUE(WaitFor([&] { return Published(kBackward) == 2; }));
    EXPECT_TRUE(SameBytes(Stored<TransformTypeBuiltin>(kBackward)->eis, Eis(3.0F)));
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 4U);
}

// Each new record wakes the idle provider once, and the read takes it: nothing spins.
TEST_F(ProviderBuiltinTransformTest, IdleProviderWakesOncePerNewRecord)
{
    Create();
    ASSERT_TRUE(AllRegistered());
    const unsigned reads = DataCacheDriver::RequestCount(DataCacheRequest::ReadLast);
    for (int i = 0; i < 5; ++i) {
        DataCacheDriver::PushRecord(0, "bdc", Bdc());
        ASSERT_TRUE(WaitFor([&] { return DataCacheDriver::RequestCount(DataCacheRequest::ReadLast) == reads + i + 1; }));
    }
    std::this_thread::sleep_for(Milliseconds(20));
    Settle();
    EXPECT_EQ(DataCacheDriver::RequestCount(DataCacheRequest::ReadLast), reads + 5);
}

TEST_F(ProviderBuiltinTransformTest, ChangedResolutionRepublishesEveryTime)
{
    PushAll();
    Create();
    ASSERT_TRUE(AllRegistered());
    OnProvider([](auto& p) {
        p.OnEdgeSubscribed(kForward);
        p.OnEdgeSubscribed(kBackward);
        p.SetResolution(kData.src, kData.dst);
        p.RegisterUnpublishedTransformDataForSubscribedEdges();
    });
    EXPECT_EQ(Published(kForward), 1U) << "unchanged sizes publish nothing";
    OnProvider([](auto& p) {
        p.SetResolution({3840, 2160}, kData.dst);
        p.RegisterUnpublishedTransformDataForSubscribedEdges();
        p.RegisterUnpublishedTransformDataForSubscribedEdges();
    });
    EXPECT_EQ(Published(kForward), 3U);
    EXPECT_EQ(Published(kBackward), 3U);
    EXPECT_EQ(Stored<TransformTypeBuiltin>(kForward)->srcWidth, 3840U);
    EXPECT_EQ(Stored<TransformTypeBuiltin>(kBackward)->dstWidth, 3840U);
}

TEST_F(ProviderBuiltinTransformTest, DestructionWithAnAttemptPendingUnregistersWhatItHolds)
{
    DataCacheDriver::SetMissing(0, "eis", 1000);
    Create();
    ASSERT_TRUE(WaitFor([] { return DataCacheDriver::OpenRegistrations() == 3; }));
    Destroy();
    const unsigned attempts = DataCacheDriver::RegistrationAttempts(0, "eis");
    EXPECT_EQ(DataCacheDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(Lines("BuiltinTransform0: Skipping unregister of empty 'eis' datacache"), 1U);
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
    std::this_thread::sleep_for(Milliseconds(20));
    Settle();
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "eis"), attempts) << "no attempt after destruction";
    EXPECT_TRUE(DataCacheDriver::Faults().empty());
}

TEST_F(ProviderBuiltinTransformTest, DeviceThatCannotBeOpenedLeavesTheCachesUnregistered)
{
    Create(7);
    ASSERT_TRUE(WaitFor([&] { return Lines("giving up") == 4; }));
    EXPECT_EQ(Lines("BuiltinTransform7: Failed to create async file descriptors: "), 1U);
    EXPECT_EQ(Lines("BuiltinTransform7: Failed to register straighten image datacache after '13' attempts, giving up"), 1U);
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
}

} // namespace
