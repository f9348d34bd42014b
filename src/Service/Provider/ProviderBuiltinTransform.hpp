#pragma once

#include "Common/TransformTypeBuiltin.hpp"
#include "Service/Backend/Generic/EdgeData.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/Space.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <datacache_api.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace VXR::ImagePipeline::Service {

// Serves one pair of edges with built-in transform data made from the newest records of the
// four data caches of "/dev/datacache<space index>": rotation, EIS, BDC and straighten image.
// Always held by a shared pointer (make it with std::make_shared): completion handlers hold
// only weak references. Core context thread only.
class ProviderBuiltinTransform : public std::enable_shared_from_this<ProviderBuiltinTransform> {
public:
    ProviderBuiltinTransform(PluginSystem::Service::PluginAPI& api, SpaceIndex spaceIndex,
        const GraphSystem::EdgeID& forward, const GraphSystem::EdgeID& backward, const EdgeData& data);
    ~ProviderBuiltinTransform();
    ProviderBuiltinTransform(const ProviderBuiltinTransform&) = delete;
    ProviderBuiltinTransform& operator=(const ProviderBuiltinTransform&) = delete;

    void Setup();
    void SetResolution(const Resolution& src, const Resolution& dst);
    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge);
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge);
    void RegisterUnpublishedTransformDataForSubscribedEdges();

private:
    enum class Cache : std::uint8_t { Rotation, Eis, Bdc, StraightenImage };
    static constexpr std::size_t kCacheCount = 4;

    void RegisterDataCaches();
    void ScheduleNextAttempt(std::chrono::milliseconds delay);
    void AttemptRegistrations();
    bool TryRegisterCache(Cache cache);
    bool DatacacheReadLast(Cache cache);
    // False when the cache's record could not be read: the one held stays.
    bool Update(Cache cache);
    void UpdateRotation() { Update(Cache::Rotation); }
    void UpdateEis() { Update(Cache::Eis); }
    void UpdateBdc() { Update(Cache::Bdc); }
    void UpdateStraightenImage() { Update(Cache::StraightenImage); }
    void UpdateInverse(Cache cache);
    void UpdateBackwardData();
    void UpdateForwardData();
    void AsyncWaitReadReady(Cache cache);
    void OnReadReady(Cache cache);
    void PublishSubscribedEdges();
    void RegisterEdgeTransformData(const GraphSystem::EdgeID& edge);
    void UnregisterDataCaches();

    std::string Prefix() const;
    std::span<std::byte> RawRecord(Cache cache);

    PluginSystem::Service::PluginAPI& m_PluginAPI;
    SpaceIndex m_SpaceIndex;
    GraphSystem::EdgeID m_Forward;
    GraphSystem::EdgeID m_Backward;
    bool m_ForwardSubscribed = false;
    bool m_BackwardSubscribed = false;
    Resolution m_SrcResolution;
    Resolution m_DstResolution;
    bool m_ResolutionChanged = false;
    std::unique_ptr<PluginSystem::Service::AsyncTimer> m_RetryTimer;
    std::uint32_t m_Attempts = 0;
    std::array<std::unique_ptr<PluginSystem::Service::AsyncFileDescriptor>, kCacheCount> m_Descriptors;
    std::array<std::optional<std::uint32_t>, kCacheCount> m_CacheIds;
    // The raw records back to back, as the first bytes of the published block.
    datacache_api_rotation_type m_Rotation{};
    datacache_api_eis_type m_Eis{};
    datacache_api_bdc_type m_Bdc{};
    datacache_api_affine_transform_type m_StraightenImage{};
    datacache_api_eis_type m_InverseEis{};
    datacache_api_bdc_type m_InverseBdc{};
    datacache_api_affine_transform_type m_InverseStraightenImage{};
};

} // namespace VXR::ImagePipeline::Service
