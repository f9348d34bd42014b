#pragma once

#include "VXR/Export.hpp"

#include <cstdint>

namespace VXR::TransformSystem {

// Maps one point with the transform data of an edge. N is the number of results per input
// point: the executor asks once per table index 0 to N - 1.
template <typename TTransformType, typename TSrc, typename TDst, std::uint8_t N>
class VXR_EXPORT ICoordinateTransformer {
public:
    using TransformType = TTransformType;
    using Src = TSrc;
    using Dst = TDst;
    static constexpr std::uint8_t kResultsPerPoint = N;

    virtual ~ICoordinateTransformer() = default;
    virtual bool TransformCoordinate(
        const TTransformType& data, const TSrc& point, TDst& result, std::uint8_t tableIndex) = 0;
};

} // namespace VXR::TransformSystem
