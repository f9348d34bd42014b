#pragma once

#include "Common/TransformSystem/Timestamp.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Service/Backend/Generic/EdgeData.hpp"
#include "Service/Backend/Generic/EdgeDesc.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace VXR::ImagePipeline::Service {

// Serves one pair of matrix edges from the newest "affine_transform" record of
// "/dev/datacache0": the matrix forward, its inverse backward. Always held by a shared pointer
// (make it with std::make_shared): completion handlers hold only weak references. Core context
// thread only.
class ProviderDigitalRoll : public std::enable_shared_from_this<ProviderDigitalRoll> {
public:
    static constexpr double REGISTRATION_MAX_DELAY = 5000.0;

    // Throws when the device cannot be opened or its asynchronous objects cannot be made.
    ProviderDigitalRoll(PluginSystem::Service::PluginAPI& api, const GraphSystem::EdgeID& forward,
        const GraphSystem::EdgeID& backward, const EdgeData& data);
    ~ProviderDigitalRoll();
    ProviderDigitalRoll(const ProviderDigitalRoll&) = delete;
    ProviderDigitalRoll& operator=(const ProviderDigitalRoll&) = delete;

    void Setup();
    void RegisterDataCache();
    void ScheduleRegistration(std::chrono::milliseconds delay);
    void HandleFileDescriptorNotification();

    bool IsHandlerForEdge(const EdgeDesc& desc) const;
    void SetResolution(const Resolution& src, const Resolution& dst);
    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge);
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge);
    void RegisterUnpublishedTransformDataForSubscribedEdges() const;

    // Reads and publishes for the forward or the backward edge; the backward one throws for a
    // record that cannot be inverted.
    void RegisterTransformData(const GraphSystem::EdgeID& edge) const;
    // The newest record as a matrix; false when the read failed or the cache holds no record.
    bool ReadTransformDataMatrix(TransformTypeMatrix& matrix, TransformSystem::Timestamp& timestamp) const;
    void UnregisterDataCache();

private:
    void AttemptRegistration();
    void Publish(const GraphSystem::EdgeID& edge, TransformTypeMatrix matrix) const;
    // Publishes the subscribed edges from one record; an edge whose record cannot be inverted
    // is skipped with a log line, the other is still served.
    void PublishSubscribedEdges(const TransformTypeMatrix& matrix) const;

    PluginSystem::Service::PluginAPI& m_PluginAPI;
    GraphSystem::EdgeID m_Forward;
    GraphSystem::EdgeID m_Backward;
    Resolution m_SrcResolution;
    Resolution m_DstResolution;
    std::unique_ptr<PluginSystem::Service::AsyncFileDescriptor> m_Descriptor;
    std::unique_ptr<PluginSystem::Service::AsyncTimer> m_RetryTimer;
    std::uint32_t m_Attempts = 0;
    std::optional<std::uint32_t> m_CacheId;
    bool m_ForwardSubscribed = false;
    bool m_BackwardSubscribed = false;
    bool m_ResolutionChanged = false;
};

} // namespace VXR::ImagePipeline::Service
