/*
 * Checks how mapped driver data is transcoded into packets and published to clients along the
 * forward and reverse edges of one transform. Build prepares simulated driver data, the queries
 * and a two-node graph; the wrappers then register, update and unregister on the core, and
 * Received reads back what arrived at a raw peer. A client must be subscribed in the host's tables
 * before a direction is registered, or that publication fails. The queries are shared by both
 * directions, so their use counts decide when the driver registration ends.
 */
#include "Service/Backend/KORVEX8/TransformTranscoder.hpp"

#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Service/DriverFixture.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/RawPeer.hpp"

#include "VXR/Network/Protocol.hpp"

#include "SimDriver/TransformData.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace VXR::ImagePipeline::Service;
using VXR::GraphSystem::EdgeID;
using VXR::ImagePipeline::TransformTypeMatrix;
using VXR::Testing::Contains;
using VXR::Testing::RawPeer;
using SimDriver::CameraDriver;
using SimDriver::CameraRequest;
using SimDriver::TransformKey;
using SimDriver::TransformType;
using MatrixQuery = DriverQuery<merval_transform_matrix>;
using MatrixPacket = VXR::Packet::Transform::Data<TransformTypeMatrix>;
namespace Data = SimDriver::TransformData;

// Writes, per descriptor, the driver's matrix count into the record, and the direction into
// its first coefficient, so a test can tell records apart.
class ProbeTranscoder final : public TransformTranscoder<TransformTypeMatrix, merval_transform_matrix> {
public:
    using TransformTranscoder::TransformTranscoder;

    // Makes TranscodeData fail on demand, to show that a failed record is not sent.
    bool refuse = false;

private:
    bool TranscodeData(TransformTypeMatrix& record, const merval_transform_matrix& data, const TransformDesc&,
        bool forward, unsigned char index) override
    {
        if (refuse) {
            return false;
        }
        record.m[0] = forward ? 1.0 : -1.0;
        // Shifted by one because m[0] holds the direction. A step with 2 matrices at index 0
        // leaves m[1] = 2; the tests build at most two steps.
        record.m[1 + index] = data.count;
        return true;
    }
};

class TransformTranscoderTest : public VXR::Testing::DriverFixture {
protected:
    TransformTranscoderTest()
    {
        MakeBackend();
        OnCore([this] {
            // Done before Build creates a transcoder for this record type.
            m_Host.GetTransformTypeManager()
                .RegisterTransformTypeBase<VXR::TransformSystem::Service::TransformTypeHandler<TransformTypeMatrix>>(
                    m_Host.GetConnectionManager());
        });
        // The host takes over one end of the peer's connection, and m_Client is the ID it assigns.
        // A failed adoption leaves 0.
        m_Client = OnCore([this] { return m_Host.GetConnectionManager().Adopt(m_Peer.TakeHostEnd()).value_or(0); });
    }

    ~TransformTranscoderTest() override
    {
        // Releases the transcoder before the queries, and both on the core rather than on the test
        // thread. The backend the queries were built on belongs to the base class and is still
        // alive at this point.
        OnCore([this] {
            m_Transcoder.reset();
            m_Queries.clear();
        });
    }

    // A transcoder for an edge of the given driver steps, each with a collection of `count` matrices.
    void Build(const std::vector<std::pair<std::string, unsigned>>& steps)
    {
        TransformEdge edge{"edge", {}, "sensor", 0, "yuv", 0};
        for (const auto& [step, count] : steps) {
            // A count of 0 leaves the driver without data for the step, so that registering it is
            // refused later.
            if (count > 0) {
                CameraDriver::AddTransform({0, step, 0}, TransformType::Matrix,
                    Data::MatrixCollection(std::vector<Data::Matrix>(count, Data::Matrix{1, 0, 0, 1, 0, 0})));
            }
            edge.transformDescs.push_back({step, MERVAL_TYPE_MATRIX, 0, 0, 0, 0.0F});
        }
        OnCore([&] {
            for (const auto& desc : edge.transformDescs) {
                // Queries are made in descriptor order and kept in the fixture as shared pointers,
                // so tests can look at use counts and registration state from outside the
                // transcoder.
                m_Queries.push_back(std::make_shared<MatrixQuery>(*m_Backend, TransformInfo::Make(0, desc.stepName, 0)));
            }
            // The transcoder is constructed inside the callback because its setup refers to the
            // graph passed in and to the two nodes just added.
            m_Api.UpdateGraph([&](VXR::GraphSystem::ISubGraph& graph) {
                const auto src = graph.AddNode(VXR::Space(VXR::EnumSpace::SENSOR, 0), std::nullopt);
                const auto dst = graph.AddNode(VXR::Space(VXR::EnumSpace::YUV, 0), std::nullopt);
                const ProbeTranscoder::SetupData setup{{edge, graph, m_Api, src, dst}, m_Queries};
                m_Transcoder = std::make_shared<ProbeTranscoder>(setup);
            });
        });
        Drain();
    }

    // Usable only after Build, since the transcoder is null until then.
    const EdgeID& Forward() const { return m_Transcoder->GetForwardEdge(); }
    const EdgeID& Reverse() const { return m_Transcoder->GetReverseEdge(); }

    void ClientSubscribes(const EdgeID& edge)
    {
        // Fills the host's subscription table, which is separate from the transcoder's own
        // subscribed state. Publishing needs both.
        OnCore([&] { m_Host.GetSubscriptionManager().Subscribe(m_Client, edge); });
    }

    // A successful call also publishes the current data at once, so a packet is waiting before any
    // Update. False can mean either a refused subscription or a failed publication.
    bool Register(const EdgeID& edge) { return OnCore([&] { return m_Transcoder->Register(edge); }); }
    bool Unregister(const EdgeID& edge) { return OnCore([&] { return m_Transcoder->Unregister(edge); }); }
    bool Update() { return OnCore([&] { return m_Transcoder->Update(); }); }

    // The packets that reached the client, in order: each record's first coefficient.
    std::vector<double> Received()
    {
        std::vector<double> directions;
        // Checks both ends, as a packet may still be queued in the host while the peer has nothing
        // to read yet.
        while (!m_Peer.NothingPending() || !AllSent(m_Client)) {
            const auto envelope = m_Peer.Read();
            // The daemon sends every client the new graph.
            if (envelope && VXR::Network::Protocol::IsMessageType(envelope->header.packetTypeID)) {
                continue;
            }
            // The exact size is required before the bytes are copied into the packet. Leaving the
            // loop keeps a closed or garbled stream from being read forever.
            if (!envelope || envelope->body.size() != sizeof(MatrixPacket)) {
                ADD_FAILURE() << "not a matrix packet";
                break;
            }
            MatrixPacket packet;
            std::memcpy(&packet, envelope->body.data(), sizeof packet);
            directions.push_back(packet.data.m[0]);
        }
        return directions;
    }

    RawPeer m_Peer;
    VXR::Network::ConnectionID m_Client = 0;
    std::vector<std::shared_ptr<MatrixQuery>> m_Queries;
    std::shared_ptr<ProbeTranscoder> m_Transcoder;
};

TEST_F(TransformTranscoderTest, BothDirectionsShareTheDriverQueries)
{
    Build({{"trfm_rotate", 2}});
    ClientSubscribes(Forward());
    ClientSubscribes(Reverse());

    EXPECT_TRUE(Register(Forward()));
    EXPECT_FALSE(Register(Forward())) << "already subscribed";
    EXPECT_TRUE(Register(Reverse()));
    EXPECT_EQ(Received(), (std::vector<double>{1.0, -1.0}));
    // One use per direction on a single driver registration. Dropping the forward direction
    // therefore keeps the registration open, and dropping the reverse one closes it.
    EXPECT_EQ(m_Queries[0]->GetUseCount(), 2);
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Register), 1U);

    EXPECT_TRUE(Update());
    EXPECT_EQ(Received(), (std::vector<double>{1.0, -1.0})) << "forward first";

    EXPECT_TRUE(Unregister(Forward()));
    EXPECT_FALSE(Unregister(Forward()));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 1U);
    EXPECT_TRUE(Unregister(Reverse()));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    EXPECT_TRUE(Received().empty()) << "nothing is sent on unsubscription";
    EXPECT_TRUE(CameraDriver::Faults().empty());
}

TEST_F(TransformTranscoderTest, FailedForwardPublicationDoesNotHoldTheReverseBack)
{
    Build({{"trfm_rotate", 1}});
    ClientSubscribes(Reverse());
    // Registration with the driver works, but the result also reports the failed publication. The
    // direction stays subscribed, so the Update below tries it again and fails as a whole while
    // still serving the reverse.
    EXPECT_FALSE(Register(Forward())) << "no client subscribed in the daemon's tables";
    EXPECT_TRUE(m_Transcoder->IsSubscribed(true)) << "the direction stays subscribed";
    EXPECT_TRUE(Register(Reverse()));
    EXPECT_EQ(Received(), (std::vector<double>{-1.0}));

    EXPECT_FALSE(Update());
    EXPECT_EQ(Received(), (std::vector<double>{-1.0})) << "the reverse direction is still published";
    EXPECT_TRUE(Contains(m_Capture.Err(), "no client is subscribed to the edge with ID: '" + Forward().ToString()));

    OnCore([&] { m_Transcoder->refuse = true; });
    EXPECT_FALSE(OnCore([&] { return m_Transcoder->TranscodeAndPublishTransformData(Reverse()); }));
    EXPECT_TRUE(Received().empty());
}

TEST_F(TransformTranscoderTest, RefusedUnregistrationStillReleasesTheOtherQueries)
{
    Build({{"trfm_rotate", 1}, {"trfm_crop", 1}});
    ClientSubscribes(Forward());
    ASSERT_TRUE(Register(Forward()));
    ASSERT_EQ(CameraDriver::OpenRegistrations(), 2U);
    // Only the first of the two releases fails. The call reports that, but both queries still drop
    // their registered state and mappings.
    CameraDriver::FailRequest(CameraRequest::Unregister, EIO);
    EXPECT_FALSE(Unregister(Forward()));
    for (const auto& query : m_Queries) {
        EXPECT_FALSE(query->IsRegistered()) << query->GetTransformInfo().ToString();
    }
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    EXPECT_EQ(CameraDriver::RequestCount(CameraRequest::Unregister), 2U) << "the second query is released too";
}

TEST_F(TransformTranscoderTest, RefusedQueryRollsTheSubscriptionBack)
{
    Build({{"trfm_rotate", 1}, {"trfm_missing", 0}});
    ClientSubscribes(Forward());
    // The first query is registered before the second is refused, so its registration and mapping
    // must be undone for the counts below to reach zero.
    EXPECT_FALSE(Register(Forward()));
    EXPECT_FALSE(m_Transcoder->IsSubscribed(true));
    for (const auto& query : m_Queries) {
        EXPECT_EQ(query->GetUseCount(), 0);
        EXPECT_FALSE(query->IsRegistered());
    }
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
    EXPECT_EQ(CameraDriver::LiveMappings(), 0U);
    EXPECT_TRUE(Received().empty());
    EXPECT_FALSE(Unregister(Forward())) << "nothing is subscribed";
}

TEST_F(TransformTranscoderTest, UnmappedDataPublishesNothing)
{
    Build({{"trfm_rotate", 1}});
    ClientSubscribes(Forward());
    ASSERT_TRUE(Register(Forward()));
    ASSERT_EQ(Received().size(), 1U);

    CameraDriver::SetTransformType({0, "trfm_rotate", 0}, TransformType::Table);
    // The query has to be updated to notice the new type. A matrix query then has no mapped struct
    // to offer for a table, and the transcoder's Update fails without sending anything.
    EXPECT_EQ(OnCore([&] { return m_Queries[0]->Update(); }), (std::pair<bool, bool>{true, true}));
    EXPECT_FALSE(Update());
    EXPECT_TRUE(Contains(m_Capture.Err(), "Failed to transcode transform data! Data struct is not mapped!\n"));
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(Unregister(Forward()));
}

TEST_F(TransformTranscoderTest, BusyDriverIsAskedAgainAtTheNextUpdate)
{
    Build({{"trfm_rotate", 1}});
    ClientSubscribes(Forward());
    ClientSubscribes(Reverse());
    // Each injected failure hits one request, so the order matters: the reverse direction gets
    // ENOENT, which is final, and the forward one gets EBUSY, which is remembered for a retry.
    CameraDriver::FailRequest(CameraRequest::Register, ENOENT);
    EXPECT_FALSE(Register(Reverse()));
    CameraDriver::FailRequest(CameraRequest::Register, EBUSY);
    EXPECT_FALSE(Register(Forward()));
    EXPECT_TRUE(Contains(m_Capture.Err(), "Device or resource busy")) << "logged, not silent";
    EXPECT_TRUE(m_Transcoder->HasRefusedSubscription());

    EXPECT_TRUE(Update()) << "the busy refusal is tried again; the other refusal is not";
    // One packet, not two: the retried registration and the update's normal publication must not
    // both send.
    EXPECT_EQ(Received(), (std::vector<double>{1.0}));
    EXPECT_FALSE(m_Transcoder->HasRefusedSubscription());
    EXPECT_TRUE(m_Transcoder->IsSubscribed(true));
    EXPECT_FALSE(m_Transcoder->IsSubscribed(false));

    EXPECT_TRUE(Update());
    EXPECT_EQ(Received(), (std::vector<double>{1.0})) << "published once per update";
    EXPECT_TRUE(Unregister(Forward()));
    EXPECT_EQ(CameraDriver::OpenRegistrations(), 0U);
}

TEST_F(TransformTranscoderTest, UnknownEdgesAreRefused)
{
    Build({{"trfm_rotate", 1}});
    // Shares its destination with the forward edge and differs in the source, so matching one end
    // is not enough. The exception thrown on the core has to reach the test thread through OnCore.
    const EdgeID foreign(VXR::GraphSystem::NodeID(VXR::Space(VXR::EnumSpace::MASK, 0)), Forward().GetDstNodeID());
    try {
        Register(foreign);
        ADD_FAILURE() << "no exception";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(), "Register called with unknown edge ID");
    }
    try {
        Unregister(foreign);
        ADD_FAILURE() << "no exception";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(), "Unregister called with unknown edge ID");
    }
}

} // namespace
