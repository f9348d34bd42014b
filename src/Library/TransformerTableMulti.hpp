#pragma once

#include "Common/Log/Log.hpp"
#include "Common/TransformTypeTable.hpp"
#include "LibraryBase/TransformSystem/ICoordinateTransformer.hpp"

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace VXR::ImagePipeline::Library {

// A class name given as a template argument.
template <std::size_t N>
struct ClassName {
    constexpr ClassName(const char (&name)[N]) { std::copy_n(name, N, text); }
    constexpr std::string_view View() const { return {text, N - 1}; }
    char text[N];
};

// Several tables: no point is mapped; each call leaves a debug line with the class's name.
template <typename TTable, ClassName Name>
class TransformerTableMulti : public TransformSystem::ICoordinateTransformer<TTable, Coordinate::Cartesian2D,
                                  Coordinate::Cartesian2D, TTable::kTableCount> {
public:
    bool TransformCoordinate(const TTable& /*data*/, const Coordinate::Cartesian2D& /*point*/,
        Coordinate::Cartesian2D& /*result*/, std::uint8_t /*tableIndex*/) override
    {
        Log(EnumLogLevel::Verbose) << Name.View() << "::TransformCoordinates" << std::endl;
        return false;
    }
};

} // namespace VXR::ImagePipeline::Library
