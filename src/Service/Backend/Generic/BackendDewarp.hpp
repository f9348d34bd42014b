#pragma once

#include "Service/Backend/Generic/BackendBase.hpp"
#include "Service/Dewarp/DewarpDataStream.hpp"
#include "Service/Provider/ProviderDewarp.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <sdbus/Bus.hpp>

#include <string>

namespace VXR::ImagePipeline::Service {

// Dewarp tables and roll matrices from the dewarping service's data stream, one provider per
// served edge; the stream is set up on the first rebuild that serves an edge, once.
class BackendDewarp final : public BackendBase {
public:
    BackendDewarp(PluginSystem::Service::PluginAPI& api, sdbus::Bus& bus);

    void OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges) override;
    void OnGraphUpdatedPost() override;
    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) override;
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) override;

    ProviderDewarp* FindProviderByChannelID(int channel);
    static int DeriveChannelID(const EdgeDesc& desc);
    ProviderDewarp* FindProviderByEdgeID(const GraphSystem::EdgeID& edge);
    static std::string BuildAnonymousIdentifier(const GraphSystem::NodeID& src, const GraphSystem::NodeID& dst);

    void EnsureSocketCreated();
    void HandleDewarpTransform(DewarpTransformPayload&& payload);
    void SendChannelSubscription(int channel, bool subscribe);
    void TryRequestTransform(ProviderDewarp& provider);

private:
    PluginSystem::Service::PluginAPI& m_PluginAPI;
    // The stream's bus, held for the stream's life.
    [[maybe_unused]] sdbus::Bus& m_Bus;
    DewarpDataStream m_Stream;
    std::unordered_map<EdgeDesc, ProviderDewarp> m_Providers;
    std::unordered_map<GraphSystem::EdgeID, EdgeDesc> m_Edges;
    bool m_StreamSetUp = false;
};

} // namespace VXR::ImagePipeline::Service
