#pragma once

#include "SimDriver/CameraDriver.hpp"
#include "SimDriver/MarkerFiles.hpp"
#include "SimDriver/TransformData.hpp"
#include "SimDriver/VideoChannels.hpp"

namespace VXR::Testing {

inline const SimDriver::TransformKey kRotationStep{0, "trfm_rotate", 0};

// A fresh simulated camera, without marker files or video channels, whose one step rotates the
// sensor's picture into yuv by the identity.
inline void SimulateRotationCamera()
{
    SimDriver::CameraDriver::Reset();
    SimDriver::MarkerFiles::Reset();
    SimDriver::VideoChannels::Reset();
    SimDriver::CameraDriver::SetSteps({{"trfm_rotate", "sensor", "yuv"}});
    SimDriver::CameraDriver::AddTransform(kRotationStep, SimDriver::TransformType::Matrix,
        SimDriver::TransformData::MatrixCollection({{1, 0, 0, 1, 0, 0}}));
}

} // namespace VXR::Testing
