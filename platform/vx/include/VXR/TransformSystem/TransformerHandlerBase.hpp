/*
 * Abstract contract by which a host chooses a transformer and gets work done with it. CanHandle
 * tells whether the handler serves a transform type for a given source and destination coordinate
 * type, and CreateExecutor then binds the transformer to one edge and returns an executor that can
 * take its place in a chain.
 */
#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/TransformSystem/TransformTypeManagerBase.hpp"
#include "VXR/TransformSystem/TransformerExecutorBase.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace VXR::TransformSystem {

// The host's view of one registered transformer.
class VXR_EXPORT TransformerHandlerBase {
public:
    TransformerHandlerBase() = default;
    TransformerHandlerBase(const TransformerHandlerBase&) = delete;
    TransformerHandlerBase& operator=(const TransformerHandlerBase&) = delete;
    virtual ~TransformerHandlerBase();

    virtual bool CanHandle(std::uint64_t transformTypeID, std::uint8_t srcCoordinateTypeID, std::uint8_t dstCoordinateTypeID) = 0;
    virtual std::string GetDescription() = 0;
    // Throws VXR::Exception::Base when the edge cannot be served.
    virtual std::shared_ptr<TransformerExecutorBase> CreateExecutor(
        TransformTypeManagerBase& transformTypes, const GraphSystem::EdgeID& edge) = 0;
};

} // namespace VXR::TransformSystem
