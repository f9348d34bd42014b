#pragma once

#include "VXR/Coordinate/Cartesian2D.hpp"

#include <gtest/gtest.h>

namespace VXR::Testing {

// Maps one point through a transformer that must accept it.
template <typename TTransformer>
Coordinate::Cartesian2D MapPoint(const typename TTransformer::TransformType& data, Coordinate::Cartesian2D p)
{
    TTransformer transformer;
    Coordinate::Cartesian2D result{-7, -7};
    EXPECT_TRUE(transformer.TransformCoordinate(data, p, result, 0));
    return result;
}

} // namespace VXR::Testing
