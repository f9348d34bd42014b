#pragma once

#include "Service/Backend/Generic/EdgeData.hpp"
#include "Service/Backend/Generic/EdgeDesc.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"

#include <unordered_set>

namespace VXR::ImagePipeline::Service {

// One served stitching edge: its pass-through graph edges carry no data, so the provider only
// keeps which of them clients listen to.
class ProviderStitching {
public:
    ProviderStitching(const EdgeDesc& desc, const EdgeData& data) : m_Desc(desc), m_Data(data) {}

    const EdgeDesc& GetEdgeDesc() const { return m_Desc; }
    const EdgeData& GetEdgeData() const { return m_Data; }
    void SetEdgeData(const EdgeData& data) { m_Data = data; }

    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) { m_Subscribed.insert(edge); }
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) { m_Subscribed.erase(edge); }
    bool HasSubscribedEdges() const { return !m_Subscribed.empty(); }

private:
    EdgeDesc m_Desc;
    EdgeData m_Data;
    std::unordered_set<GraphSystem::EdgeID> m_Subscribed;
};

} // namespace VXR::ImagePipeline::Service
