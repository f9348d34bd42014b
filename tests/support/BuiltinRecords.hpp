#pragma once

#include "SimDriver/DataCacheDriver.hpp"

#include <datacache_api.h>

#include <cstdint>

namespace VXR::Testing {

// The records of a sensor's built-in corrections, as its data caches hold them.
inline datacache_api_rotation_type Rotation(float degrees)
{
    return {degrees, 1920, 1080, 1920, 1080};
}

inline datacache_api_eis_type Eis(float dx)
{
    return {DATACACHE_API_FLAG_ENABLE, dx, -2.0F, 0};
}

inline datacache_api_bdc_type Bdc()
{
    datacache_api_bdc_type bdc{};
    bdc.flags = DATACACHE_API_FLAG_ENABLE;
    bdc.center_x = 959.5F;
    bdc.center_y = 539.5F;
    bdc.norm_radius = 1100.0F;
    bdc.k[0] = 0.05F;
    return bdc;
}

inline datacache_api_affine_transform_type Affine()
{
    return {0.9998F, -0.0175F, 0.0175F, 0.9998F, 9.5F, -16.7F, DATACACHE_API_FLAG_ENABLE};
}

// A record in each of the node's four built-in caches: a rotation of 2.5 degrees, the EIS record,
// Bdc() and Affine().
inline void PushBuiltinRecords(std::uint32_t node, const datacache_api_eis_type& eis)
{
    SimDriver::DataCacheDriver::PushRecord(node, "rotation", Rotation(2.5F));
    SimDriver::DataCacheDriver::PushRecord(node, "eis", eis);
    SimDriver::DataCacheDriver::PushRecord(node, "bdc", Bdc());
    SimDriver::DataCacheDriver::PushRecord(node, "affine_transform", Affine());
}

} // namespace VXR::Testing
