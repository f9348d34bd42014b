/*
 * Builds one transcoder at a time directly on driver queries, with no manager in between, and
 * gathers the records that reach a raw client. Build, or Construction when a refusal is expected,
 * assembles edge, queries and nodes inside a graph update; Build then subscribes the client.
 * Register and Update run through Publishing, which stores incoming bodies in m_Bodies until Take
 * turns them into typed packets. Host, backend and transcoder are used inside OnCore, while the
 * socket is read on the test's own thread.
 */
#pragma once

#include "Common/Packet/TransformData.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "Service/Backend/KORVEX8/DriverQuery.hpp"
#include "Service/Backend/KORVEX8/ResolutionData.hpp"
#include "Service/Backend/KORVEX8/TransformEdge.hpp"
#include "Service/DriverFixture.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/RawPeer.hpp"

#include "VXR/GraphSystem/SubGraph.hpp"
#include "VXR/Network/Protocol.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>

namespace VXR::Testing {

// Transcoders of the edge sensor -> yuv on the simulated camera, publishing through the daemon
// host to one subscribed raw client. The client reads while the core thread writes: the larger
// records do not fit a socket's buffer.
class TranscoderFixture : public DriverFixture {
protected:
    using TransformDesc = ImagePipeline::Service::TransformDesc;
    using TransformEdge = ImagePipeline::Service::TransformEdge;
    template <typename T>
    using Packet = VXR::Packet::Transform::Data<T>;

    TranscoderFixture()
    {
        MakeBackend();
        OnCore([this] {
            ImagePipeline::ServiceTransformTypes::ForEach([this]<typename T>() {
                m_Host.GetTransformTypeManager()
                    .RegisterTransformTypeBase<TransformSystem::Service::TransformTypeHandler<T>>(
                        m_Host.GetConnectionManager());
            });
        });
        // If the host does not adopt the connection, m_Client stays 0, its initial value.
        m_Client = OnCore([this] { return m_Host.GetConnectionManager().Adopt(m_Peer.TakeHostEnd()).value_or(0); });
    }

    ~TranscoderFixture() override
    {
        // The destructor body runs before the inherited members go, so the backend behind the
        // queries still exists here. The transcoder is released ahead of the fixture's own hold on
        // its queries.
        OnCore([this] {
            m_Transcoder.reset();
            m_Queries.clear();
        });
    }

    // A transcoder over one driver query per descriptor (descriptors of one step share theirs),
    // made as the manager makes it; the client is subscribed to both directions in the daemon.
    template <typename TTranscoder, typename... TArgs>
    TTranscoder& Build(const std::vector<TransformDesc>& descs, const TArgs&... args)
    {
        // The returned reference lives as long as m_Transcoder holds this object; another Build
        // replaces it. m_Queries is not emptied then, it only grows.
        TTranscoder* built = nullptr;
        OnCore([&] {
            Assemble<TTranscoder>(descs, [&](const typename TTranscoder::SetupData& setup) {
                auto transcoder = std::make_shared<TTranscoder>(setup, args...);
                built = transcoder.get();
                m_Forward = transcoder->GetForwardEdge();
                m_Reverse = transcoder->GetReverseEdge();
                m_Transcoder = std::move(transcoder);
            });
        });
        Drain();
        // This only enters the client in the daemon's tables. The transcoder itself starts working
        // on an edge when a test calls Register.
        OnCore([&] {
            m_Host.GetSubscriptionManager().Subscribe(m_Client, m_Forward);
            m_Host.GetSubscriptionManager().Subscribe(m_Client, m_Reverse);
        });
        return *built;
    }

    struct Failure {
        std::string what;
        std::size_t edges = 0; // added to the sub-graph before the constructor threw
    };

    // What the constructor threw, and how many edges it had added by then.
    template <typename TTranscoder, typename... TArgs>
    Failure Construction(const std::vector<TransformDesc>& descs, const TArgs&... args)
    {
        // The text stays when the constructor succeeds, so a comparison with an expected message
        // fails readably.
        Failure failure{"no exception"};
        OnCore([&] {
            Assemble<TTranscoder>(descs, [&](const typename TTranscoder::SetupData& setup) {
                // Caught inside the callback, so the graph update still ends normally. On success
                // the transcoder is destroyed at the end of the statement.
                try {
                    std::make_shared<TTranscoder>(setup, args...);
                } catch (const VXR::Exception::Base& e) {
                    failure.what = e.what();
                }
                failure.edges = dynamic_cast<GraphSystem::SubGraph&>(setup.subGraph).GetGraph().GetEdges().size();
            });
        });
        return failure;
    }

    template <typename TTranscoder>
    TTranscoder& Get()
    {
        // The cast is unchecked: TTranscoder must be the type last given to Build.
        return *std::static_pointer_cast<TTranscoder>(m_Transcoder);
    }

    // Runs the call on the core thread while the client reads what it is sent.
    template <typename TFunction>
    auto Publishing(TFunction&& function)
    {
        // A helper thread waits for the core thread, which leaves this one free to empty the
        // socket. The function is captured by reference, which holds because the result is awaited
        // before returning.
        auto result = std::async(std::launch::async, [&] { return OnCore(function); });
        // Turns false when the connection closes. Both loops then stop, as a closed socket would
        // keep polling as readable.
        bool reading = true;
        while (reading && result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            pollfd ready{m_Peer.GetFd(), POLLIN, 0};
            // The wait is limited to 5 ms so that the loop notices a finished call even when
            // nothing arrives.
            if (::poll(&ready, 1, 5) > 0) {
                reading = ReadOne();
            }
        }
        // What the socket did not take at once follows from the daemon's send queue.
        while (reading && (!m_Peer.NothingPending() || !AllSent(m_Client))) {
            reading = ReadOne();
        }
        // Also rethrows here what the call threw on the other thread.
        return result.get();
    }

    bool Register(const GraphSystem::EdgeID& edge)
    {
        return Publishing([&] { return m_Transcoder->Register(edge); });
    }
    // Nothing is read during this call, unlike in Register and Update.
    bool Unregister(const GraphSystem::EdgeID& edge)
    {
        return OnCore([&] { return m_Transcoder->Unregister(edge); });
    }
    bool Update()
    {
        return Publishing([&] { return m_Transcoder->Update(); });
    }

    // The records received since the last call, in order.
    template <typename T>
    std::vector<std::unique_ptr<Packet<T>>> Take()
    {
        std::vector<std::unique_ptr<Packet<T>>> packets;
        for (const auto& body : m_Bodies) {
            // A record is recognised by its size alone. One of another size is reported and
            // dropped, since all bodies are cleared below.
            if (body.size() != sizeof(Packet<T>)) {
                ADD_FAILURE() << "a packet of " << body.size() << " bytes, not " << sizeof(Packet<T>);
                continue;
            }
            auto packet = std::make_unique<Packet<T>>();
            std::memcpy(static_cast<void*>(packet.get()), body.data(), sizeof(Packet<T>));
            packets.push_back(std::move(packet));
        }
        m_Bodies.clear();
        return packets;
    }

    std::size_t PendingRecords() const { return m_Bodies.size(); }

    RawPeer m_Peer;
    Network::ConnectionID m_Client = 0;
    std::vector<std::shared_ptr<ImagePipeline::Service::DriverQueryBase>> m_Queries;
    std::shared_ptr<ImagePipeline::Service::TransformTranscoderBase> m_Transcoder;
    TransformEdge m_Edge;
    GraphSystem::EdgeID m_Forward;
    GraphSystem::EdgeID m_Reverse;

private:
    template <typename TTranscoder, typename TMake>
    void Assemble(const std::vector<TransformDesc>& descs, TMake&& make)
    {
        using Query = typename TTranscoder::DriverQueryType;
        // The names and zeros must agree with the two nodes added to the graph below.
        m_Edge = TransformEdge{"edge", descs, "sensor", 0, "yuv", 0};
        std::vector<std::shared_ptr<Query>> queries;
        std::map<std::string, std::shared_ptr<Query>> byStep;
        for (const auto& desc : descs) {
            // A new step name yields a null entry, filled in place through the reference. Steps p,
            // q, p give the queries Qp, Qq, Qp, with two added to m_Queries. Only the step name is
            // the key, so the first descriptor's channels count for the whole step.
            auto& query = byStep[desc.stepName];
            if (!query) {
                query = std::make_shared<Query>(*m_Backend,
                    ImagePipeline::Service::TransformInfo::Make(desc.channel, desc.stepName, desc.transformChannel));
                m_Queries.push_back(query);
            }
            queries.push_back(query);
        }
        m_Api.UpdateGraph([&](GraphSystem::ISubGraph& graph) {
            const auto src = graph.AddNode(Space(EnumSpace::SENSOR, 0), std::nullopt);
            const auto dst = graph.AddNode(Space(EnumSpace::YUV, 0), std::nullopt);
            // Called while the sub-graph is open, so the constructor can add its edges. The setup
            // data is a temporary that ends with this call.
            make(typename TTranscoder::SetupData{{m_Edge, graph, m_Api, src, dst}, queries});
        });
    }

    // True means that the connection is still open, not that a record was stored: skipped messages
    // give true as well.
    bool ReadOne()
    {
        auto envelope = m_Peer.Read();
        if (!envelope) {
            ADD_FAILURE() << "the daemon closed the client's connection";
            return false;
        }
        // The daemon also sends every client the new graph.
        if (!Network::Protocol::IsMessageType(envelope->header.packetTypeID)) {
            m_Bodies.push_back(std::move(envelope->body));
        }
        return true;
    }

    std::vector<std::vector<std::byte>> m_Bodies;
};

} // namespace VXR::Testing
