#pragma once

#include "VXR/Coordinate/Cartesian2D.hpp"
#include "VXR/Export.hpp"
#include "VXR/GraphSystem/TransformGraph.hpp"
#include "VXR/TransformSystem/TransformTypeManagerBase.hpp"
#include "VXR/TransformSystem/TransformerHandlerBase.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace VXR::TransformSystem {

// The registered transformer handlers of a client process, by transformer id.
class VXR_EXPORT TransformerManager {
public:
    using HandlerMap = std::map<std::uint32_t, std::shared_ptr<TransformerHandlerBase>>;
    using Points = std::vector<std::vector<Coordinate::Cartesian2D>>;

    TransformerManager() = default;
    TransformerManager(const TransformerManager&) = delete;
    TransformerManager& operator=(const TransformerManager&) = delete;

    // Defined with the transformer handler template (LibraryBase/TransformSystem/TransformerManager.hpp).
    template <typename TTransformer>
    void RegisterTransformer(std::shared_ptr<TTransformer> transformer);

    void RegisterTransformerInternal(const std::shared_ptr<TransformerHandlerBase>& handler, std::uint32_t transformerID);
    void UnregisterTransformerInternal(std::uint32_t transformerID);

    const HandlerMap& GetTransformerHandlers() const { return m_Handlers; }
    void Clear() { m_Handlers.clear(); }

    // The first handler that maps the transform type between the two coordinate types, or null.
    std::shared_ptr<TransformerHandlerBase> FindHandler(
        std::uint64_t transformTypeID, std::uint8_t srcCoordinateTypeID, std::uint8_t dstCoordinateTypeID) const;

    // Maps the point lists along the graph's shortest path between the nodes, one executor per
    // edge. False, with a log line, when there is no path, an edge cannot be served or a step
    // fails; out is then unchanged. The path taken is written when asked for. Core context only.
    bool TransformPoints(const GraphSystem::TransformGraph& graph, TransformTypeManagerBase& transformTypes,
        const GraphSystem::NodeID& from, const GraphSystem::NodeID& to, const Points& in, Points& out,
        std::vector<GraphSystem::EdgeID>* path = nullptr) const;

private:
    HandlerMap m_Handlers;
};

} // namespace VXR::TransformSystem
