#pragma once

// The transform types of the two roles, in registration order: the one place that lists them.

#include "Common/Packet/TransformData.hpp"
#include "Common/TransformTypeBuiltin.hpp"
#include "Common/TransformTypeCrop.hpp"
#include "Common/TransformTypeMatrix.hpp"
#include "Common/TransformTypeTable.hpp"

#include <utility>

namespace VXR::ImagePipeline {

template <typename... TTypes>
struct TypeList {
    // Calls action.template operator()<T>() for each type, in order.
    template <typename TAction>
    static void ForEach(TAction&& action)
    {
        (action.template operator()<TTypes>(), ...);
    }
};

using LibraryTransformTypes = TypeList<TransformTypeBuiltin, TransformTypeTableSmallX1, TransformTypeTableSmallX2,
    TransformTypeTableSmallX4, TransformTypeTableLargeX1, TransformTypeTableLargeX2, TransformTypeTableLargeX4,
    TransformTypeMatrix, TransformTypeCrop>;

using ServiceTransformTypes = TypeList<TransformTypeTableSmallX1, TransformTypeTableSmallX2, TransformTypeTableSmallX4,
    TransformTypeTableLargeX1, TransformTypeTableLargeX2, TransformTypeTableLargeX4, TransformTypeMatrix>;

template <typename... TTypes>
constexpr bool HavePacketLayout(TypeList<TTypes...> /*types*/)
{
    return (Packet::Transform::HasPacketLayout<Packet::Transform::Data<TTypes>>() && ...);
}
static_assert(HavePacketLayout(LibraryTransformTypes{}));

} // namespace VXR::ImagePipeline
