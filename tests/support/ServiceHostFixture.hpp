/*
 * Gives tests a daemon host in the same process and a path through it: register handler types, set
 * a graph, connect raw peers, subscribe them and publish records. The helpers reach the host
 * through OnCore, which runs the work on the core context and hands its result back to the test
 * thread. Register a type before reading it with Stored, which looks its handler up by type hash.
 */
#pragma once

#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/CoreThread.hpp"
#include "support/OutputCapture.hpp"
#include "support/RawPeer.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace VXR::Testing {

// The node of a space's first picture.
inline GraphSystem::NodeID NodeOf(EnumSpace space)
{
    return GraphSystem::NodeID(Space(space, 0));
}

// A daemon host with service handlers for the given transform types, a graph of the given
// edges (their nodes with them), and clients as raw socket ends. Log lines are captured.
class ServiceHostFixture : public ::testing::Test {
protected:
    using ConnectionID = Network::ConnectionID;
    using ServiceHost = PluginSystem::Service::ServiceHost;

    // The capture member is already built here and has saved the previous level, which it puts
    // back when the fixture ends.
    ServiceHostFixture() { Log::s_PrintLevel = EnumLogLevel::Debug; }

    template <typename TFunction>
    auto OnCore(TFunction&& function)
    {
        return m_Host.GetCore().Invoke(std::forward<TFunction>(function));
    }

    template <typename... TTypes>
    void RegisterTypes()
    {
        // The fold registers one handler per type, in the order listed, within a single call on
        // the core.
        OnCore([this] {
            (m_Host.GetTransformTypeManager()
                    .RegisterTransformTypeBase<TransformSystem::Service::TransformTypeHandler<TTypes>>(
                        m_Host.GetConnectionManager()),
                ...);
        });
    }

    struct GraphEdge {
        GraphSystem::EdgeID edge;
        std::uint64_t transformTypeID;
    };

    void SetGraph(const std::vector<GraphEdge>& edges)
    {
        OnCore([&] {
            m_Api.UpdateGraph([&](GraphSystem::ISubGraph& graph) {
                for (const auto& e : edges) {
                    for (const auto& node : {e.edge.GetSrcNodeID(), e.edge.GetDstNodeID()}) {
                        // A node shared by two edges is added once for each: with A to B and B to
                        // C, B is added twice, with the same resolution. The space is dereferenced
                        // unchecked, so each node must have one.
                        graph.AddNode(Space(*node.GetEnumSpace(), node.GetSpaceIndex()), Resolution{640, 480});
                    }
                    const auto added = graph.AddEdge(e.edge.GetSrcNodeID(), e.edge.GetDstNodeID(), e.transformTypeID);
                    // The graph returns its own ID for the new edge; a difference fails the test,
                    // since later calls use the ID the test passed in.
                    EXPECT_EQ(added, e.edge);
                }
            });
        });
        // Lets work that the update queued on the core finish before the test goes on.
        Drain(m_Host.GetCore());
    }

    // A client connection the daemon has taken over.
    ConnectionID Connect(RawPeer& peer)
    {
        // A peer gives its host end away once, so a second Connect with the same peer would adopt
        // -1.
        const auto id = OnCore([&] { return m_Host.GetConnectionManager().Adopt(peer.TakeHostEnd()); });
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    std::uint32_t Subscribe(ConnectionID connection, const GraphSystem::EdgeID& edge)
    {
        // Zero stands for a refused subscription.
        return OnCore([&] { return m_Host.GetSubscriptionManager().Subscribe(connection, edge).value_or(0); });
    }

    template <typename T>
    bool Publish(const GraphSystem::EdgeID& edge, std::int32_t timestamp, const T& record)
    {
        // Passes on a copy, so the caller can change and publish the same record again.
        return OnCore([&] { return m_Api.RegisterTransformData(edge, timestamp, std::make_unique<T>(record)); });
    }

    template <typename T>
    std::shared_ptr<const T> Stored(const GraphSystem::EdgeID& edge)
    {
        return OnCore([&]() -> std::shared_ptr<const T> {
            const auto& handlers = m_Host.GetTransformTypeManager().GetTransformTypeHandlers();
            const auto it = handlers.find(Core::TypeHash<T>());
            const auto* handler = it == handlers.end()
                                      ? nullptr
                                      : dynamic_cast<const TransformSystem::Service::TransformTypeHandler<T>*>(
                                            it->second.get());
            // Null also when no handler of this type is registered.
            return handler == nullptr ? nullptr : handler->GetCache().GetTransformData(edge);
        });
    }

    // Declared before the host so that it is destroyed after it and still captures log lines
    // written while the host shuts down.
    OutputCapture m_Capture;
    ServiceHost m_Host;
    PluginSystem::Service::PluginAPI m_Api;
};

} // namespace VXR::Testing
