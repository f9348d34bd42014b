#include "ProviderFixture.hpp"

#include "Common/Exception/Base.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Service/Provider/ProviderDigitalRoll.hpp"

#include <datacache_api.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using SimDriver::DataCacheDriver;
using SimDriver::DataCacheRequest;
using VXR::EnumSpace;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::ImagePipeline::Service::EdgeData;
using VXR::ImagePipeline::Service::ProviderDigitalRoll;
using VXR::Testing::NodeOf;
using Milliseconds = std::chrono::milliseconds;

const VXR::GraphSystem::EdgeID kForward(NodeOf(EnumSpace::YUV), NodeOf(EnumSpace::ENCODED));
const VXR::GraphSystem::EdgeID kBackward(NodeOf(EnumSpace::ENCODED), NodeOf(EnumSpace::YUV));
const EdgeData kData{{1920, 1080}, {1280, 720}, {}};
const datacache_api_affine_transform_type kRoll{0.5F, -0.25F, 0.25F, 0.5F, 10.0F, -4.0F, 1};
const datacache_api_affine_transform_type kSingular{};

TransformTypeMatrix MatrixOf(const datacache_api_affine_transform_type& r)
{
    TransformTypeMatrix m = TransformTypeMatrix::Identity();
    m.Set(r.a, r.b, r.c, r.d, r.e, r.f);
    return m;
}

class ProviderDigitalRollTest : public VXR::Testing::ProviderFixture {
protected:
    ProviderDigitalRollTest()
    {
        RegisterTypes<TransformTypeMatrix>();
        const auto type = VXR::Core::TypeHash<TransformTypeMatrix>();
        SetGraph({{kForward, type}, {kBackward, type}});
        Listen({kForward, kBackward});
        DataCacheDriver::AddStandardCaches(0);
    }

    ~ProviderDigitalRollTest() override { OnCore([&] { m_Provider.reset(); }); }

    void Create()
    {
        OnCore([&] { m_Provider = std::make_shared<ProviderDigitalRoll>(m_Api, kForward, kBackward, kData); });
    }
    void SetUpProvider()
    {
        OnCore([&] { m_Provider->Setup(); });
    }
    bool Registered()
    {
        return WaitFor([] { return DataCacheDriver::OpenRegistrations() == 1; });
    }
    template <typename TFunction>
    auto OnProvider(TFunction&& function)
    {
        return OnCore([&] { return function(*m_Provider); });
    }

    std::shared_ptr<ProviderDigitalRoll> m_Provider;
};

TEST_F(ProviderDigitalRollTest, RegistersAtOnceAndPublishesOnSubscription)
{
    DataCacheDriver::PushRecord(0, "affine_transform", kRoll);
    Create();
    SetUpProvider();
    ASSERT_TRUE(Registered());
    Settle();
    EXPECT_EQ(Lines("ProviderDigitalRoll: Data cache successfully registered"), 1U);
    EXPECT_EQ(DataCacheDriver::RequestCount(DataCacheRequest::ReadLast), 0U) << "nobody listens yet";

    OnProvider([](auto& p) { p.OnEdgeSubscribed(kForward); });
    auto expected = MatrixOf(kRoll);
    expected.srcWidth = 1920;
    expected.srcHeight = 1080;
    expected.dstWidth = 1280;
    expected.dstHeight = 720;
    ASSERT_NE(Stored<TransformTypeMatrix>(kForward), nullptr);
    EXPECT_EQ(std::memcmp(Stored<TransformTypeMatrix>(kForward).get(), &expected, sizeof(expected)), 0);

    OnProvider([](auto& p) { p.OnEdgeSubscribed(kBackward); });
    auto inverse = MatrixOf(kRoll).GetInverse();
    inverse.srcWidth = 1280;
    inverse.srcHeight = 720;
    inverse.dstWidth = 1920;
    inverse.dstHeight = 1080;
    EXPECT_EQ(std::memcmp(Stored<TransformTypeMatrix>(kBackward).get(), &inverse, sizeof(inverse)), 0);

    OnProvider([](auto& p) { p.OnEdgeSubscribed(kForward); });
    EXPECT_EQ(Published(kForward), 2U) << "every subscription publishes";
}

TEST_F(ProviderDigitalRollTest, UnregistrableCacheIsRetriedOnScheduleThenGivenUp)
{
    DataCacheDriver::SetMissing(0, "affine_transform", 1000);
    Create();
    SetUpProvider();
    ASSERT_TRUE(WaitFor([&] { return Lines("*sigh* Giving up trying to register datacache") == 1; }));
    Settle();
    EXPECT_EQ(TimerRequests(), FullRetrySchedule());
    EXPECT_EQ(Lines("ProviderDigitalRoll: Data cache registrations failure: '"), 13U);
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "affine_transform"), 13U);
}

TEST_F(ProviderDigitalRollTest, SingularRecordOnTheBackwardEdgeThrowsFromTheSubscription)
{
    DataCacheDriver::PushRecord(0, "affine_transform", kSingular);
    Create();
    SetUpProvider();
    ASSERT_TRUE(Registered());
    EXPECT_THROW(OnProvider([](auto& p) { p.OnEdgeSubscribed(kBackward); }), VXR::Exception::Base);
    EXPECT_EQ(Published(kBackward), 0U);
}

// A record that cannot be inverted does not undo a registration the driver granted.
TEST_F(ProviderDigitalRollTest, SingularRecordAtRegistrationKeepsTheRegistration)
{
    DataCacheDriver::PushRecord(0, "affine_transform", kSingular);
    Create();
    OnProvider([](auto& p) {
        p.OnEdgeSubscribed(kForward);
        p.OnEdgeSubscribed(kBackward);
    });
    EXPECT_EQ(Lines("ProviderDigitalRoll: Skipped transform data due to unregistered data cache"), 2U);
    SetUpProvider();
    ASSERT_TRUE(Registered());
    ASSERT_TRUE(WaitFor([&] { return Lines("Data cache successfully registered") == 1; }));
    EXPECT_EQ(Published(kForward), 1U);
    EXPECT_EQ(Published(kBackward), 0U);
    EXPECT_EQ(Lines("ProviderDigitalRoll: Skipped transform data for edge '" + kBackward.ToString() +
                    "': ASSERT: Transformation matrix is not invertible!"),
        1U);
    std::this_thread::sleep_for(Milliseconds(20));
    Settle();
    EXPECT_EQ(DataCacheDriver::RegistrationAttempts(0, "affine_transform"), 1U);
    EXPECT_EQ(TimerRequests(), std::vector<Milliseconds>{Milliseconds(0)});
}

// A singular record met on a notification skips that edge; the next record serves both again.
TEST_F(ProviderDigitalRollTest, SingularNewRecordSkipsOnlyTheBackwardEdge)
{
    DataCacheDriver::PushRecord(0, "affine_transform", kRoll);
    Create();
    SetUpProvider();
    ASSERT_TRUE(Registered());
    OnProvider([](auto& p) {
        p.OnEdgeSubscribed(kForward);
        p.OnEdgeSubscribed(kBackward);
    });
    DataCacheDriver::PushRecord(0, "affine_transform", kSingular);
    ASSERT_TRUE(WaitFor([&] { return Published(kForward) == 2; }));
    EXPECT_EQ(Published(kBackward), 1U);
    EXPECT_EQ(Lines("Transformation matrix is not invertible!"), 1U);

    DataCacheDriver::PushRecord(0, "affine_transform", kRoll);
    ASSERT_TRUE(WaitFor([&] { return Published(kBackward) == 2; }));
    EXPECT_EQ(Published(kForward), 3U);
}

TEST_F(ProviderDigitalRollTest, EmptyCachePublishesNothing)
{
    Create();
    SetUpProvider();
    ASSERT_TRUE(Registered());
    OnProvider([](auto& p) { p.OnEdgeSubscribed(kForward); });
    EXPECT_EQ(Published(kForward), 0U);
    EXPECT_EQ(Lines("ProviderDigitalRoll: Datacache read failed: Cache is empty"), 1U);
}

TEST_F(ProviderDigitalRollTest, IdleProviderWakesOncePerNewRecord)
{
    Create();
    SetUpProvider();
    ASSERT_TRUE(Registered());
    for (unsigned i = 1; i <= 5; ++i) {
        DataCacheDriver::PushRecord(0, "affine_transform", kRoll);
        ASSERT_TRUE(WaitFor([&] { return DataCacheDriver::RequestCount(DataCacheRequest::ReadLast) == i; }));
    }
    std::this_thread::sleep_for(Milliseconds(20));
    Settle();
    EXPECT_EQ(DataCacheDriver::RequestCount(DataCacheRequest::ReadLast), 5U);
    EXPECT_EQ(Published(kForward), 0U);
}

TEST_F(ProviderDigitalRollTest, ChangedResolutionRepublishesEveryTime)
{
    DataCacheDriver::PushRecord(0, "affine_transform", kRoll);
    Create();
    SetUpProvider();
    ASSERT_TRUE(Registered());
    OnProvider([](auto& p) {
        p.OnEdgeSubscribed(kBackward);
        p.SetResolution(kData.src, kData.dst);
        p.RegisterUnpublishedTransformDataForSubscribedEdges();
    });
    EXPECT_EQ(Published(kBackward), 1U);
    OnProvider([](auto& p) {
        p.SetResolution(kData.src, {640, 480});
        p.RegisterUnpublishedTransformDataForSubscribedEdges();
        p.RegisterUnpublishedTransformDataForSubscribedEdges();
    });
    EXPECT_EQ(Published(kBackward), 3U);
    EXPECT_EQ(Stored<TransformTypeMatrix>(kBackward)->srcWidth, 640U);
    EXPECT_EQ(Published(kForward), 0U);
}

TEST_F(ProviderDigitalRollTest, DestructionBeforeRegistrationSendsNoUnregistration)
{
    DataCacheDriver::SetMissing(0, "affine_transform", 1000);
    Create();
    SetUpProvider();
    ASSERT_TRUE(WaitFor([] { return DataCacheDriver::RegistrationAttempts(0, "affine_transform") >= 1; }));
    OnCore([&] { m_Provider.reset(); });
    EXPECT_EQ(Lines("ProviderDigitalRoll: Skipped unregister of already unregistered data cache"), 1U);
    EXPECT_EQ(DataCacheDriver::RequestCount(DataCacheRequest::Unregister), 0U);
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
}

// The constructor's failures leave nothing open: off the core thread the host refuses the
// asynchronous descriptor after the device was opened.
TEST_F(ProviderDigitalRollTest, ConstructionFailureLeavesNothingOpen)
{
    DataCacheDriver::FailOpen(EIO);
    EXPECT_THROW(Create(), VXR::Exception::Base);
    EXPECT_THROW(ProviderDigitalRoll(m_Api, kForward, kBackward, kData), VXR::Exception::Base);
    EXPECT_EQ(DataCacheDriver::OpenDescriptors(), 0U);
    EXPECT_TRUE(DataCacheDriver::Faults().empty());
}

} // namespace
