#pragma once

#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/Backend/Generic/BackendBuiltinTransform.hpp"
#include "Service/Backend/Generic/BackendDewarp.hpp"
#include "Service/Backend/Generic/BackendDigitalRoll.hpp"
#include "Service/Backend/Generic/BackendDummyResolutionChange.hpp"
#include "Service/Backend/Generic/BackendStitching.hpp"
#include "Service/Provider/BuiltinTransformType.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

#include "VXR/PluginSystem/Service/PluginBase.hpp"

#include <sdbus/Bus.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace VXR::Testing {

// Owns all five generic backends as a plugin implementation would: the served edges per backend
// on every rebuild, then the post-rebuild call, and every subscription change. The dewarp backend
// talks to the system bus that DBUS_SYSTEM_BUS_ADDRESS names.
class BackendOwner final : public PluginSystem::Service::PluginBase {
public:
    using Table = ImagePipeline::TransformTypeTable<ImagePipeline::kSmallTableSize, 1>;

    static inline const GraphSystem::NodeID kSensor{Space(EnumSpace::SENSOR, 0)};
    static inline const GraphSystem::NodeID kSensor1{Space(EnumSpace::SENSOR, 1)};
    static inline const GraphSystem::NodeID kVca{Space(EnumSpace::VIP1_VCA, 0)};
    static inline const GraphSystem::NodeID kYuv{Space(EnumSpace::YUV, 0)};
    static inline const GraphSystem::NodeID kEncoded{Space(EnumSpace::ENCODED, 0)};
    static inline const GraphSystem::NodeID kOverlay{Space(EnumSpace::DEST_OVERLAY, 0)};
    static inline const Resolution kSize{1920, 1080};

    void OnSetup() override
    {
        using namespace ImagePipeline::Service;
        auto& api = GetPluginAPI();
        auto& types = api.GetTransformTypeManager();
        types.RegisterTransformTypeBase<TransformSystem::Service::TransformTypeHandler<ImagePipeline::TransformTypeMatrix>>(
            types.GetConnectionManager());
        types.RegisterTransformTypeBase<TransformSystem::Service::TransformTypeHandler<Table>>(
            types.GetConnectionManager());
        RegisterBuiltinTransformType(api);
        m_Bus = std::make_unique<sdbus::Bus>(sdbus::Bus::BusType::System);
        m_Builtin = std::make_unique<BackendBuiltinTransform>(api);
        m_Dewarp = std::make_unique<BackendDewarp>(api, *m_Bus);
        m_Roll = std::make_unique<BackendDigitalRoll>(api);
        m_Stitching = std::make_unique<BackendStitching>(api);
        m_Dummy = std::make_unique<BackendDummyResolutionChange>(api);
        Rebuild();
    }

    void OnTeardown() override
    {
        m_Backends.clear();
        m_Builtin.reset();
        m_Dewarp.reset();
        m_Roll.reset();
        m_Stitching.reset();
        m_Dummy.reset();
        m_Bus.reset();
        ImagePipeline::Service::UnregisterBuiltinTransformType(GetPluginAPI());
        auto& types = GetPluginAPI().GetTransformTypeManager();
        types.UnregisterTransformType<ImagePipeline::TransformTypeMatrix>();
        types.UnregisterTransformType<Table>();
    }

    void Rebuild()
    {
        using namespace ImagePipeline::Service;
        const EdgeData data{kSize, kSize, {}};
        const std::vector<std::pair<BackendBase*, ServedEdges>> served{
            {m_Builtin.get(), {{{kSensor, kVca}, data}}},
            {m_Dewarp.get(), {{{kVca, kYuv}, data}}},
            {m_Roll.get(), {{{kYuv, kEncoded}, data}}},
            {m_Stitching.get(), {{{kSensor1, kVca}, data}}},
            {m_Dummy.get(), {{{kEncoded, kOverlay}, data}}},
        };
        GetPluginAPI().UpdateGraph([&](GraphSystem::ISubGraph& graph) {
            graph.Clear();
            for (const auto& node : {kSensor, kSensor1, kVca, kYuv, kEncoded, kOverlay}) {
                graph.AddNode(Space(*node.GetEnumSpace(), node.GetSpaceIndex()), kSize);
            }
            for (const auto& [backend, edges] : served) {
                backend->OnGraphUpdated(graph, edges);
            }
        });
        for (const auto& [backend, edges] : served) {
            backend->OnGraphUpdatedPost();
        }
        m_Backends.clear();
        for (const auto& entry : served) {
            m_Backends.push_back(entry.first);
        }
    }

    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge) override
    {
        for (auto* backend : m_Backends) {
            backend->OnEdgeSubscribed(edge);
        }
    }
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge) override
    {
        for (auto* backend : m_Backends) {
            backend->OnEdgeUnsubscribed(edge);
        }
    }

private:
    std::unique_ptr<sdbus::Bus> m_Bus;
    std::unique_ptr<ImagePipeline::Service::BackendBuiltinTransform> m_Builtin;
    std::unique_ptr<ImagePipeline::Service::BackendDewarp> m_Dewarp;
    std::unique_ptr<ImagePipeline::Service::BackendDigitalRoll> m_Roll;
    std::unique_ptr<ImagePipeline::Service::BackendStitching> m_Stitching;
    std::unique_ptr<ImagePipeline::Service::BackendDummyResolutionChange> m_Dummy;
    std::vector<ImagePipeline::Service::BackendBase*> m_Backends;
};

} // namespace VXR::Testing
