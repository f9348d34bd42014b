/*
 * Adapts one transformer type to the type-erased handler interface, so a caller can match it by
 * numeric IDs and obtain an executor without knowing the template arguments. Matching compares the
 * transform type and both coordinate types; executor creation then looks up the handler of the
 * same transform type and copies the edge's cached record into the new executor. That transform
 * type must therefore be registered, and data cached for the edge, before an executor is
 * requested.
 */
#pragma once

#include "Common/Assert.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"
#include "LibraryBase/TransformSystem/TransformerExecuter.hpp"

#include "VXR/Coordinate/Coordinates.hpp"
#include "VXR/Core/CoordinateHelper.hpp"
#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/Export.hpp"
#include "VXR/TransformSystem/TransformerHandlerBase.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace VXR::TransformSystem {

// The host's handle on transformer Tr: tells which edges it serves and makes their executors.
template <typename TTransformer>
class VXR_EXPORT TransformerHandler final : public TransformerHandlerBase {
public:
    using TransformType = typename TTransformer::TransformType;
    using Src = typename TTransformer::Src;
    using Dst = typename TTransformer::Dst;

    explicit TransformerHandler(std::weak_ptr<TTransformer> transformer) : m_Transformer(std::move(transformer)) {}

    // The low half of the type's hash, which is computed once.
    static std::uint32_t GetTransformerID() { return static_cast<std::uint32_t>(Core::TypeHash<TransformerHandler>()); }

    // Direction matters: a transformer from Src to Dst does not match the reversed pair unless
    // both coordinate types share an ID. Src and Dst are default-constructed only to select the
    // ID.
    bool CanHandle(std::uint64_t transformTypeID, std::uint8_t srcCoordinateTypeID, std::uint8_t dstCoordinateTypeID) override
    {
        return srcCoordinateTypeID == Core::CoordinateHelper::GetCoordinateTypeID(Src{}) &&
               dstCoordinateTypeID == Core::CoordinateHelper::GetCoordinateTypeID(Dst{}) &&
               transformTypeID == TransformTypeHandler<TransformType>::GetTransformTypeID();
    }

    std::string GetDescription() override
    {
        return "TransformType: '" + TransformTypeHandler<TransformType>::GetName() + "', SrcCoordType: '" +
               std::string(Core::CoordinateHelper::GetCoordinateTypeName(Src{})) + "', DstCoordType: '" +
               std::string(Core::CoordinateHelper::GetCoordinateTypeName(Dst{})) + "'";
    }

    std::shared_ptr<TransformerExecutorBase> CreateExecutor(
        TransformTypeManagerBase& transformTypes, const GraphSystem::EdgeID& edge) override
    {
        // The executor receives the weak reference, so creating one does not extend the
        // transformer's life.
        auto executor = std::make_shared<TransformerExecutor<TTransformer>>(m_Transformer);
        const std::uint64_t id = TransformTypeHandler<TransformType>::GetTransformTypeID();
        const auto& handlers = transformTypes.GetTransformTypeHandlers();
        const auto found = handlers.find(id);
        VXR::Assert(found != handlers.end(),
            [id] { return "Transform type with id: '" + std::to_string(id) + "' is not registered!"; });
        {
            // The lookup yields a base pointer; the typed cache is reachable only after this cast,
            // which gives null if another type sits under the ID.
            const auto handler = std::dynamic_pointer_cast<TransformTypeHandler<TransformType>>(found->second);
            VXR::Assert(handler != nullptr, [id] {
                return "Transform type with id: '" + std::to_string(id) + "' could not be cast to its real type!";
            });
            // The executor keeps this record, whatever later packets or unsubscriptions do.
            executor->SetTransformData(handler->GetCache().GetTransformData(edge));
        }
        // An edge without a cached record ends here, so no executor without data reaches the
        // caller.
        if (!executor->HasTransformData()) {
            throw Exception::Base("Failed to get cached transform data!");
        }
        return executor;
    }

private:
    std::weak_ptr<TTransformer> m_Transformer;
};

} // namespace VXR::TransformSystem
