/*
 * Serves each requested edge as a two-step path, a matrix to an anonymous middle node and then a
 * table to the destination, plus the reverse of both. Providers are keyed by edge description, and
 * a second map leads from each of the four graph edges back to that key. The first subscription on
 * any of the four subscribes the provider's channel on the stream, and losing the last one
 * unsubscribes it. Incoming transforms find their provider by channel number.
 */
#include "Service/Backend/Generic/BackendDewarp.hpp"

#include "Common/Log/Log.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"
#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/Core/TypeIdentity.hpp"

#include <cstring>
#include <exception>
#include <vector>

namespace VXR::ImagePipeline::Service {

BackendDewarp::BackendDewarp(PluginSystem::Service::PluginAPI& api, sdbus::Bus& bus)
    : m_PluginAPI(api), m_Bus(bus), m_Stream(api, bus)
{}

void BackendDewarp::OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges)
{
    if (!edges.empty()) {
        EnsureSocketCreated();
    }
    std::vector<EdgeDesc> gone;
    for (auto& [desc, provider] : m_Providers) {
        const auto served = edges.find(desc);
        if (served == edges.end()) {
            gone.push_back(desc);
        } else {
            // The new resolution is handed over here and applied in the post-rebuild step, before
            // any transform is requested.
            provider.SetResolution(served->second.src, served->second.dst);
        }
    }
    for (const auto& desc : gone) {
        const auto it = m_Providers.find(desc);
        // The channel is released before the erase, because its number is read from the provider.
        if (it->second.HasAnySubscription()) {
            SendChannelSubscription(it->second.GetChannelID(), false);
        }
        m_Providers.erase(it);
    }
    // Runs after the providers are erased, as an edge entry is stale exactly when its key has no
    // provider left.
    std::erase_if(m_Edges, [this](const auto& entry) { return !m_Providers.contains(entry.second); });

    const std::uint32_t coordinates = Core::CoordinateHelper::GetCoordinateTypeID(Coordinate::Cartesian2D{});
    const std::uint64_t matrix = Core::TypeHash<TransformTypeMatrix>();
    const std::uint64_t table = Core::TypeHash<TransformTypeTable<kSmallTableSize, 1>>();
    for (const auto& [desc, data] : edges) {
        // The identifier joins source and destination, giving each served edge its own middle
        // node.
        const auto anonymous = subGraph.AddAnonymousNode(coordinates, BuildAnonymousIdentifier(desc.src, desc.dst));
        const auto forwardMatrix = subGraph.AddEdge(desc.src, anonymous, matrix);
        const auto backwardMatrix = subGraph.AddEdge(anonymous, desc.src, matrix);
        const auto forwardTable = subGraph.AddEdge(anonymous, desc.dst, table);
        const auto backwardTable = subGraph.AddEdge(desc.dst, anonymous, table);
        if (m_Providers.contains(desc)) {
            continue;
        }
        // Piecewise construction builds the provider in place, without a copy or move. The
        // constructor takes both forward edges before both backward ones, unlike the order in
        // which they were added above.
        m_Providers.emplace(std::piecewise_construct, std::forward_as_tuple(desc),
            std::forward_as_tuple(m_PluginAPI, DeriveChannelID(desc), forwardMatrix, forwardTable, backwardMatrix,
                backwardTable, data.src, data.dst));
        for (const auto& edge : {forwardMatrix, forwardTable, backwardMatrix, backwardTable}) {
            m_Edges.emplace(edge, desc);
        }
    }
}

void BackendDewarp::OnGraphUpdatedPost()
{
    for (auto& [desc, provider] : m_Providers) {
        provider.ApplyPendingResolution();
        TryRequestTransform(provider);
    }
}

void BackendDewarp::OnEdgeSubscribed(const GraphSystem::EdgeID& edge)
{
    ProviderDewarp* provider = FindProviderByEdgeID(edge);
    if (provider == nullptr) {
        return;
    }
    // Read before the provider records the edge, so that the change from none to some can be seen.
    // If the matrix edge is subscribed and then the table edge, the first sends SUBSCRIBE and the
    // second only tries a request.
    const bool had = provider->HasAnySubscription();
    provider->OnEdgeSubscribed(edge);
    if (!had && provider->HasAnySubscription()) {
        provider->MarkPathsNeedingTransform();
        SendChannelSubscription(provider->GetChannelID(), true);
    } else {
        TryRequestTransform(*provider);
    }
}

void BackendDewarp::OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge)
{
    ProviderDewarp* provider = FindProviderByEdgeID(edge);
    if (provider == nullptr) {
        return;
    }
    const bool had = provider->HasAnySubscription();
    provider->OnEdgeUnsubscribed(edge);
    // Only the last unsubscription gets here; while another of the four edges is still in use, the
    // channel and its state stay.
    if (had && !provider->HasAnySubscription()) {
        provider->ClearTransformState();
        SendChannelSubscription(provider->GetChannelID(), false);
    }
}

ProviderDewarp* BackendDewarp::FindProviderByChannelID(int channel)
{
    for (auto& [desc, provider] : m_Providers) {
        if (provider.GetChannelID() == channel) {
            return &provider;
        }
    }
    return nullptr;
}

int BackendDewarp::DeriveChannelID(const EdgeDesc& desc)
{
    // Channels count from one while space indices count from zero: index 0 gives channel 1, index
    // 1 gives channel 2.
    return desc.dst.GetSpaceIndex() + 1;
}

// Gives null for edges of other backends, which the subscription methods then ignore. The pointer
// refers into the map and holds until that provider is erased.
ProviderDewarp* BackendDewarp::FindProviderByEdgeID(const GraphSystem::EdgeID& edge)
{
    const auto served = m_Edges.find(edge);
    if (served == m_Edges.end()) {
        return nullptr;
    }
    const auto provider = m_Providers.find(served->second);
    return provider == m_Providers.end() ? nullptr : &provider->second;
}

std::string BackendDewarp::BuildAnonymousIdentifier(const GraphSystem::NodeID& src, const GraphSystem::NodeID& dst)
{
    return src.ToString() + dst.ToString();
}

void BackendDewarp::EnsureSocketCreated()
{
    if (m_StreamSetUp) {
        return;
    }
    // Installed before the socket is created, so a handler is in place for whatever arrives. It
    // captures this object, which must stay at its address as long as the stream can call it.
    m_Stream.SetDewarpTransformHandler([this](DewarpTransformPayload&& payload) { HandleDewarpTransform(std::move(payload)); });
    if (!m_Stream.CreateSocket()) {
        VXR::Log(EnumLogLevel::Error) << "BackendDewarp: Failed to set up dewarp data stream" << std::endl;
    }
    m_StreamSetUp = true;
}

void BackendDewarp::HandleDewarpTransform(DewarpTransformPayload&& payload)
{
    // Copied out first, because the payload is moved away below and the error message still needs
    // the number.
    const int channel = payload.metadata.channel;
    ProviderDewarp* provider = FindProviderByChannelID(channel);
    if (provider == nullptr) {
        VXR::Log(EnumLogLevel::Verbose) << "BackendDewarp: Received transform for unmanaged channel " << channel
                                        << std::endl;
        return;
    }
    // One bad transform (a roll matrix that cannot be inverted) must not end the stream's reading.
    try {
        provider->HandleDewarpTransform(std::move(payload));
    } catch (const std::exception& e) {
        VXR::Log(EnumLogLevel::Error) << "BackendDewarp: Dropped the transform for channel " << channel << ": "
                                      << e.what() << std::endl;
    }
}

void BackendDewarp::SendChannelSubscription(int channel, bool subscribe)
{
    // The payload is the channel as four bytes in the host's byte order; channel 3 is 03 00 00 00
    // on a little-endian machine.
    std::byte payload[sizeof(std::int32_t)];
    const auto value = static_cast<std::int32_t>(channel);
    std::memcpy(payload, &value, sizeof(value));
    m_Stream.SendPacket(subscribe ? DewarpSocketProtocol::PacketType::SUBSCRIBE : DewarpSocketProtocol::PacketType::UNSUBSCRIBE,
        payload);
    VXR::Log(EnumLogLevel::Verbose) << "BackendDewarp: Sent " << (subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE")
                                    << " for channel " << channel << std::endl;
}

void BackendDewarp::TryRequestTransform(ProviderDewarp& provider)
{
    if (!provider.HasAnySubscription()) {
        return;
    }
    // Sampled before marking, so the decision rests on what earlier calls left behind. A request
    // goes out only if none was pending and marking reported a path in need; otherwise repeated
    // subscriptions would each ask again.
    const bool pending = provider.HasPendingRequest();
    const bool marked = provider.MarkPathsNeedingTransform();
    if (!pending && marked) {
        m_Stream.RequestCurrentTransform(provider.GetChannelID());
        VXR::Log(EnumLogLevel::Verbose) << "BackendDewarp: Requested current transform for channel "
                                        << provider.GetChannelID() << std::endl;
    }
}

} // namespace VXR::ImagePipeline::Service
