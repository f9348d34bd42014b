/*
 * Holds transformer handlers by ID and carries points from one graph node to another.
 * TransformPoints takes the path from the graph, asks FindHandler for a handler for each edge that
 * is not a pass-through, and collects their executors in path order. The first executor then gets
 * the whole chain, so nothing is computed unless each of those edges has an executor.
 */
#include "VXR/TransformSystem/TransformerManager.hpp"

#include "Common/Log/Log.hpp"

#include "Common/TransformSystem/TransformTypePassThrough.hpp"

#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/Core/TypeIdentity.hpp"

namespace VXR::TransformSystem {

TransformerExecutorBase::~TransformerExecutorBase() = default;
TransformerHandlerBase::~TransformerHandlerBase() = default;

void TransformerManager::RegisterTransformerInternal(
    const std::shared_ptr<TransformerHandlerBase>& handler, std::uint32_t transformerID)
{
    // Registering an ID again replaces its handler without an error.
    m_Handlers[transformerID] = handler;
    Log(EnumLogLevel::Verbose) << "Registered transformer: [ID: '" << transformerID << "', " << handler->GetDescription()
                               << "]" << std::endl;
}

void TransformerManager::UnregisterTransformerInternal(std::uint32_t transformerID)
{
    const auto it = m_Handlers.find(transformerID);
    if (it == m_Handlers.end()) {
        return;
    }
    // Logged before the erase, which invalidates the iterator the description is read through.
    Log(EnumLogLevel::Verbose) << "Unregistered transformer: [ID: '" << transformerID << "', "
                               << it->second->GetDescription() << "]" << std::endl;
    m_Handlers.erase(it);
}

std::shared_ptr<TransformerHandlerBase> TransformerManager::FindHandler(
    std::uint64_t transformTypeID, std::uint8_t srcCoordinateTypeID, std::uint8_t dstCoordinateTypeID) const
{
    for (const auto& [id, handler] : m_Handlers) {
        // The first match wins; when several handlers accept the same triple, the iteration order
        // of m_Handlers decides.
        if (handler->CanHandle(transformTypeID, srcCoordinateTypeID, dstCoordinateTypeID)) {
            return handler;
        }
    }
    return nullptr;
}

bool TransformerManager::TransformPoints(const GraphSystem::TransformGraph& graph, TransformTypeManagerBase& transformTypes,
    const GraphSystem::NodeID& from, const GraphSystem::NodeID& to, const Points& in, Points& out,
    std::vector<GraphSystem::EdgeID>* path) const
{
    const auto edges = graph.FindPath(from, to);
    if (!edges) {
        Log(EnumLogLevel::Warning) << "No transform path from " << from.ToString() << " to " << to.ToString() << std::endl;
        return false;
    }
    // Filled as soon as a path is known, so the caller gets it even when a later edge makes the
    // call return false.
    if (path != nullptr) {
        *path = *edges;
    }
    const std::uint8_t cartesian = Core::CoordinateHelper::GetCoordinateTypeID(Coordinate::Cartesian2D{});
    // A pass-through edge changes nothing and has no data: no plugin serves it, the host steps over it.
    const std::uint64_t passThrough = Core::TypeHash<TransformTypePassThrough>();
    TransformerExecutorBase::Executers chain;
    for (const auto& edge : *edges) {
        const std::uint64_t type = graph.GetTransformTypeID(edge).value_or(0);
        if (type == passThrough) {
            continue;
        }
        const auto handler = FindHandler(type, cartesian, cartesian);
        if (!handler) {
            Log(EnumLogLevel::Warning) << "No transformer for edge " << edge.ToString() << " of transform type " << type
                                       << std::endl;
            return false;
        }
        // An executor that cannot be created becomes a warning and a false result; out has not
        // been touched at this point.
        try {
            chain.push_back(handler->CreateExecutor(transformTypes, edge));
        } catch (const std::exception& e) {
            Log(EnumLogLevel::Warning) << "Cannot transform along edge " << edge.ToString() << ": " << e.what() << std::endl;
            return false;
        }
    }
    // Reached when both nodes are the same or the path holds only pass-through edges: the points
    // are copied unchanged.
    if (chain.empty()) {
        out = in;
        return true;
    }
    return chain.front()->TransformCoordinates(chain, 0, &in, &out);
}

} // namespace VXR::TransformSystem
