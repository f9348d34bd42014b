/*
 * Turns the dewarp payloads of one channel into matrix and table data for its subscribed edges.
 * Each path keeps its subscriptions and two marks: it has a current transform, or it waits for
 * one. MarkPathsNeedingTransform marks subscribed paths that have neither; HandleDewarpTransform
 * checks a payload, publishes it for subscribed paths that are not current and marks those
 * current. A new size, a payload flagged as updated or a further edge's subscription takes the
 * current mark away, so that the path can be marked as waiting again.
 */
#include "Service/Provider/ProviderDewarp.hpp"

#include "Common/Log/Log.hpp"
#include "Common/TransformTypeTable.hpp"
#include "Service/Triangulator/Triangulator.hpp"
#include "ServiceBase/PluginSystem/PluginAPI.hpp"

#include <memory>
#include <span>

namespace VXR::ImagePipeline::Service {

namespace {

using Table = TransformTypeTable<kSmallTableSize, 1>;

// Only 0x0 counts as unset; one nonzero side is enough to make a size count.
bool IsSet(const Resolution& resolution)
{
    return resolution.width != 0 || resolution.height != 0;
}

} // namespace

ProviderDewarp::ProviderDewarp(PluginSystem::Service::PluginAPI& api, int channel,
    const GraphSystem::EdgeID& forwardMatrix, const GraphSystem::EdgeID& forwardTable,
    const GraphSystem::EdgeID& backwardMatrix, const GraphSystem::EdgeID& backwardTable, const Resolution& src,
    const Resolution& dst)
    : m_PluginAPI(api),
      m_Channel(channel),
      m_SrcResolution(src),
      m_DstResolution(dst),
      m_Forward(PathState::Direction::Forward, forwardMatrix, forwardTable),
      m_Backward(PathState::Direction::Backward, backwardMatrix, backwardTable)
{}

bool ProviderDewarp::IsHandlerForEdge(const EdgeDesc& desc) const
{
    // The backward path starts at the destination, so the source node of its table edge is
    // compared with desc.dst. The anonymous nodes in between play no part.
    return m_Forward.GetMatrixEdgeID().GetSrcNodeID() == desc.src && m_Backward.GetTableEdgeID().GetSrcNodeID() == desc.dst;
}

bool ProviderDewarp::ContainsEdge(const GraphSystem::EdgeID& edge) const
{
    return m_Forward.ContainsEdge(edge) || m_Backward.ContainsEdge(edge);
}

// Takes over the subscriptions and marks of another provider, while edges, channel and sizes stay
// this object's own.
void ProviderDewarp::CopyRuntimeStateFrom(const ProviderDewarp& other)
{
    // The pairs hold pointers, so the setters act on the members and not on copies.
    for (auto [to, from] : {std::pair{&m_Forward, &other.m_Forward}, std::pair{&m_Backward, &other.m_Backward}}) {
        to->CopySubscriptionsFrom(*from);
        to->SetHasCurrentTransform(from->HasCurrentTransform());
        // Must come last: SetHasCurrentTransform(true) clears the waiting mark, which would undo
        // an earlier copy of it.
        to->SetWaitingForCurrentTransform(from->IsWaitingForCurrentTransform());
    }
}

void ProviderDewarp::SetResolution(const Resolution& src, const Resolution& dst)
{
    if (src == m_SrcResolution && dst == m_DstResolution) {
        return;
    }
    m_SrcResolution = src;
    m_DstResolution = dst;
    // The sizes are stored at once, but transforms already published stay current until
    // ApplyPendingResolution runs.
    m_PendingResolution = true;
}

void ProviderDewarp::ApplyPendingResolution()
{
    if (!m_PendingResolution) {
        return;
    }
    // Without a subscription there is nothing to invalidate, since a path that loses its last
    // subscriber forgets its transform state.
    if (HasAnySubscription()) {
        InvalidateTransforms();
    }
    m_PendingResolution = false;
}

bool ProviderDewarp::HasAnySubscription() const
{
    return m_Forward.IsSubscribed() || m_Backward.IsSubscribed();
}

bool ProviderDewarp::HasPendingRequest() const
{
    return m_Forward.IsWaitingForCurrentTransform() || m_Backward.IsWaitingForCurrentTransform();
}

// True only when this call marked a path, which tells the caller that a new request is due. If
// forward lacks a transform and backward is current, the first call marks forward and returns
// true; a second call straight after returns false.
bool ProviderDewarp::MarkPathsNeedingTransform()
{
    bool marked = false;
    for (auto* path : {&m_Forward, &m_Backward}) {
        if (path->IsSubscribed() && !path->HasCurrentTransform() && !path->IsWaitingForCurrentTransform()) {
            path->SetWaitingForCurrentTransform(true);
            marked = true;
        }
    }
    return marked;
}

void ProviderDewarp::ClearPendingRequests()
{
    m_Forward.SetWaitingForCurrentTransform(false);
    m_Backward.SetWaitingForCurrentTransform(false);
}

// Leaves the waiting marks alone, unlike ClearTransformState, so a request under way still counts
// as pending.
void ProviderDewarp::InvalidateTransforms()
{
    m_Forward.SetHasCurrentTransform(false);
    m_Backward.SetHasCurrentTransform(false);
}

void ProviderDewarp::ClearTransformState()
{
    m_Forward.ClearTransformState();
    m_Backward.ClearTransformState();
}

// Null for an edge of neither path, which the subscription handlers ignore.
ProviderDewarp::PathState* ProviderDewarp::FindPath(const GraphSystem::EdgeID& edge)
{
    if (m_Forward.ContainsEdge(edge)) {
        return &m_Forward;
    }
    return m_Backward.ContainsEdge(edge) ? &m_Backward : nullptr;
}

void ProviderDewarp::OnEdgeSubscribed(const GraphSystem::EdgeID& edge)
{
    auto* path = FindPath(edge);
    // A path is published as a whole, but the host keeps a record only for an edge that had a
    // subscriber then: a path already subscribed is asked for again, or this edge would wait
    // for the next change.
    if (path != nullptr && !path->SetSubscribed(edge, true)) {
        path->SetHasCurrentTransform(false);
    }
}

void ProviderDewarp::OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge)
{
    if (auto* path = FindPath(edge)) {
        // While the path's other edge is still subscribed its marks stay; when the last one goes,
        // both marks are cleared.
        path->SetSubscribed(edge, false);
    }
}

TransformTypeMatrix ProviderDewarp::BuildRawRollMatrix(const DewarpSocketProtocol::DewarpMatrixInfo& info)
{
    TransformTypeMatrix matrix = TransformTypeMatrix::Identity();
    matrix.Set(info.a, info.b, info.c, info.d, info.e, info.f);
    return matrix;
}

TransformTypeMatrix ProviderDewarp::BuildForwardRollCompensation(const DewarpSocketProtocol::DewarpMatrixInfo& info)
{
    const TransformTypeMatrix roll = BuildRawRollMatrix(info);
    // The square applies the roll twice: a matrix that turns by 5 degrees gives one that turns by
    // 10.
    return roll * roll;
}

TransformTypeMatrix ProviderDewarp::BuildBackwardRollCompensation(const DewarpSocketProtocol::DewarpMatrixInfo& info)
{
    // Undoes the forward compensation: where that turns by 10 degrees, this turns by 10 degrees
    // the other way.
    return BuildForwardRollCompensation(info).GetInverse();
}

// Source and destination get the same size, because a change of size belongs to the table stage.
// An unset resolution leaves the matrix's own sizes in place.
void ProviderDewarp::ApplyMatrixStageResolution(TransformTypeMatrix& matrix, const Resolution& resolution)
{
    if (!IsSet(resolution)) {
        return;
    }
    matrix.srcWidth = resolution.width;
    matrix.srcHeight = resolution.height;
    matrix.dstWidth = resolution.width;
    matrix.dstHeight = resolution.height;
}

void ProviderDewarp::HandleDewarpTransform(DewarpTransformPayload&& payload)
{
    // Comes before the checks, so that a refused payload does not leave a path waiting for good;
    // MarkPathsNeedingTransform can then mark it again.
    ClearPendingRequests();
    if (!payload.table) {
        VXR::Log(EnumLogLevel::Error) << "ProviderDewarp: Received DEWARP_TRANSFORM without table data for channel "
                                      << m_Channel << std::endl;
        return;
    }
    const auto& meta = payload.metadata;
    if (meta.blockWidth == 0) {
        VXR::Log(EnumLogLevel::Warning) << "ProviderDewarp: Received DEWARP_TRANSFORM with zero block width" << std::endl;
        return;
    }
    if (meta.updated > 1) {
        VXR::Log(EnumLogLevel::Error) << "ProviderDewarp: Received DEWARP_TRANSFORM with malformed updated flag '"
                                      << static_cast<char>(meta.updated) << "' for channel " << m_Channel << std::endl;
        return;
    }
    // An updated payload replaces what both paths have. With the flag at 0, paths that are current
    // keep their transform and only the others are served.
    if (meta.updated == 1) {
        InvalidateTransforms();
    }
    TableInfo& info = payload.table->info;
    const std::uint32_t count = meta.width * meta.height;
    // The table's header must agree with the metadata: a width of 17 and a height of 13 need 17
    // columns, 13 rows and 221 points. Cells must be square, with the block width as their side.
    if (meta.width == 0 || meta.height == 0 || count == 0 || info.pointCount != count || info.columnCount != meta.width ||
        info.rowCount != meta.height || info.cellWidth != meta.blockWidth || info.cellHeight != info.cellWidth ||
        info.firstColumn != meta.firstColumn || info.firstRow != meta.firstRow) {
        VXR::Log(EnumLogLevel::Error) << "ProviderDewarp: Received malformed DEWARP_TRANSFORM metadata for channel "
                                      << m_Channel << std::endl;
        return;
    }
    if (!HasAnySubscription()) {
        VXR::Log(EnumLogLevel::Verbose) << "ProviderDewarp: Ignoring DEWARP_TRANSFORM for channel " << m_Channel
                                        << " because no edges remain subscribed" << std::endl;
        return;
    }
    // The received table leads from the destination back to the source, so the sizes go in
    // swapped. This has to precede CreateInverseTable, which is given the same info.
    if (IsSet(m_DstResolution)) {
        info.srcWidth = m_DstResolution.width;
        info.srcHeight = m_DstResolution.height;
    }
    if (IsSet(m_SrcResolution)) {
        info.dstWidth = m_SrcResolution.width;
        info.dstHeight = m_SrcResolution.height;
    }
    // If backward is current and forward has just been subscribed, a payload that is not flagged
    // as updated serves forward alone.
    const bool serveBackward = m_Backward.IsSubscribed() && !m_Backward.HasCurrentTransform();
    const bool serveForward = m_Forward.IsSubscribed() && !m_Forward.HasCurrentTransform();
    if (!serveBackward && !serveForward) {
        VXR::Log(EnumLogLevel::Verbose) << "ProviderDewarp: Ignoring unchanged DEWARP_TRANSFORM for channel " << m_Channel
                                        << " because all subscribed paths are current" << std::endl;
        return;
    }

    // A roll without an inverse is refused whole, whichever path waits for it: its square would
    // collapse the picture just the same.
    TransformTypeMatrix backwardMatrix = BuildBackwardRollCompensation(payload.matrixInfo);
    ApplyMatrixStageResolution(backwardMatrix, m_SrcResolution);

    std::unique_ptr<Table> inverse;
    TransformTypeMatrix forwardMatrix;
    // All forward work that reads the payload's table has to be finished here: the backward branch
    // below releases that table, and info refers into it.
    if (serveForward) {
        inverse = std::make_unique<Table>();
        auto& out = inverse->tables[0];
        // A table the triangulation refused holds no grid: clients would map nothing through it.
        if (!Triangulator().CreateInverseTable(info, std::span<const Point>(payload.table->points.data(), info.pointCount),
                out.info, out.points)) {
            VXR::Log(EnumLogLevel::Error) << "ProviderDewarp: No inverse table for channel " << m_Channel
                                          << "; only the forward matrix edge is published" << std::endl;
            inverse.reset();
        }
        forwardMatrix = BuildForwardRollCompensation(payload.matrixInfo);
        ApplyMatrixStageResolution(forwardMatrix, m_SrcResolution);
    }
    if (serveBackward) {
        m_PluginAPI.RegisterTransformData(
            m_Backward.GetMatrixEdgeID(), 0, std::make_unique<TransformTypeMatrix>(backwardMatrix));
        auto table = std::make_unique<Table>();
        table->tables[0] = *payload.table;
        payload.table.reset();
        m_PluginAPI.RegisterTransformData(m_Backward.GetTableEdgeID(), 0, std::move(table));
        VXR::Log(EnumLogLevel::Verbose) << "ProviderDewarp: Registered backward transform for channel " << m_Channel
                                        << std::endl;
        // Set after both registrations, so an exception from either leaves the path without the
        // current mark. It also ends the path's waiting.
        m_Backward.SetHasCurrentTransform(true);
    }
    if (serveForward) {
        m_PluginAPI.RegisterTransformData(m_Forward.GetMatrixEdgeID(), 0, std::make_unique<TransformTypeMatrix>(forwardMatrix));
        if (inverse) {
            m_PluginAPI.RegisterTransformData(m_Forward.GetTableEdgeID(), 0, std::move(inverse));
        }
        VXR::Log(EnumLogLevel::Verbose) << "ProviderDewarp: Registered forward transform for channel " << m_Channel
                                        << std::endl;
        // The path counts as current even if the inverse table was refused, so an unchanged
        // payload does not repeat the triangulation.
        m_Forward.SetHasCurrentTransform(true);
    }
}

} // namespace VXR::ImagePipeline::Service
