#pragma once

#include "Common/TransformTypeMatrix.hpp"
#include "Service/Backend/Generic/EdgeDesc.hpp"
#include "Service/Dewarp/DewarpTransformPayload.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/Resolution.hpp"

#include <cstdint>

namespace VXR::ImagePipeline::Service {

// The dewarp transforms of one dewarp channel as data of four edges: the forward path (source
// to an anonymous node by the roll matrix, on to the destination by the inverse table) and
// the backward path (destination to the anonymous node by the received table, back to the
// source by the roll matrix). Core context thread only.
class ProviderDewarp {
public:
    class PathState {
    public:
        enum class Direction : std::uint8_t { Forward = 0, Backward = 1 };

        PathState(Direction direction, const GraphSystem::EdgeID& matrixEdge, const GraphSystem::EdgeID& tableEdge)
            : m_Direction(direction), m_MatrixEdge(matrixEdge), m_TableEdge(tableEdge)
        {}

        Direction GetDirection() const { return m_Direction; }
        const GraphSystem::EdgeID& GetMatrixEdgeID() const { return m_MatrixEdge; }
        const GraphSystem::EdgeID& GetTableEdgeID() const { return m_TableEdge; }
        bool ContainsEdge(const GraphSystem::EdgeID& edge) const { return edge == m_MatrixEdge || edge == m_TableEdge; }

        bool IsSubscribed() const { return m_MatrixSubscribed || m_TableSubscribed; }
        bool HasCurrentTransform() const { return m_HasCurrentTransform; }
        void SetHasCurrentTransform(bool value)
        {
            m_HasCurrentTransform = value;
            if (value) {
                m_WaitingForCurrentTransform = false;
            }
        }
        bool IsWaitingForCurrentTransform() const { return m_WaitingForCurrentTransform; }
        void SetWaitingForCurrentTransform(bool value) { m_WaitingForCurrentTransform = value; }
        void ClearTransformState()
        {
            m_HasCurrentTransform = false;
            m_WaitingForCurrentTransform = false;
        }
        // One edge's subscription; false when the path's did not change. The host tells of each
        // edge on its own, so the path stays subscribed while either of its edges is; losing the
        // path's subscription forgets the transform state.
        bool SetSubscribed(const GraphSystem::EdgeID& edge, bool value)
        {
            const bool was = IsSubscribed();
            (edge == m_MatrixEdge ? m_MatrixSubscribed : m_TableSubscribed) = value;
            if (was == IsSubscribed()) {
                return false;
            }
            if (!value) {
                ClearTransformState();
            }
            return true;
        }
        void CopySubscriptionsFrom(const PathState& other)
        {
            m_MatrixSubscribed = other.m_MatrixSubscribed;
            m_TableSubscribed = other.m_TableSubscribed;
        }

    private:
        Direction m_Direction;
        GraphSystem::EdgeID m_MatrixEdge;
        GraphSystem::EdgeID m_TableEdge;
        bool m_MatrixSubscribed = false;
        bool m_TableSubscribed = false;
        bool m_HasCurrentTransform = false;
        bool m_WaitingForCurrentTransform = false;
    };

    ProviderDewarp(PluginSystem::Service::PluginAPI& api, int channel, const GraphSystem::EdgeID& forwardMatrix,
        const GraphSystem::EdgeID& forwardTable, const GraphSystem::EdgeID& backwardMatrix,
        const GraphSystem::EdgeID& backwardTable, const Resolution& src, const Resolution& dst);

    int GetChannelID() const { return m_Channel; }
    bool IsHandlerForEdge(const EdgeDesc& desc) const;
    bool ContainsEdge(const GraphSystem::EdgeID& edge) const;
    void CopyRuntimeStateFrom(const ProviderDewarp& other);

    void SetResolution(const Resolution& src, const Resolution& dst);
    void ApplyPendingResolution();
    bool HasAnySubscription() const;
    bool HasPendingRequest() const;
    bool MarkPathsNeedingTransform();
    void ClearPendingRequests();
    void InvalidateTransforms();
    void ClearTransformState();

    PathState* FindPath(const GraphSystem::EdgeID& edge);
    void OnEdgeSubscribed(const GraphSystem::EdgeID& edge);
    void OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge);
    void HandleDewarpTransform(DewarpTransformPayload&& payload);

    static TransformTypeMatrix BuildRawRollMatrix(const DewarpSocketProtocol::DewarpMatrixInfo& info);
    static TransformTypeMatrix BuildForwardRollCompensation(const DewarpSocketProtocol::DewarpMatrixInfo& info);
    static TransformTypeMatrix BuildBackwardRollCompensation(const DewarpSocketProtocol::DewarpMatrixInfo& info);
    static void ApplyMatrixStageResolution(TransformTypeMatrix& matrix, const Resolution& resolution);

    const PathState& GetForwardPath() const { return m_Forward; }
    const PathState& GetBackwardPath() const { return m_Backward; }

private:
    PluginSystem::Service::PluginAPI& m_PluginAPI;
    int m_Channel;
    Resolution m_SrcResolution;
    Resolution m_DstResolution;
    PathState m_Forward;
    PathState m_Backward;
    bool m_PendingResolution = false;
};

} // namespace VXR::ImagePipeline::Service
