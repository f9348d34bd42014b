#pragma once

#include "Common/Exception/System.hpp"

namespace VXR::Exception {

// A driver request that the driver refused.
class VXR_EXPORT IOCTL : public System {
public:
    using System::System;
};

} // namespace VXR::Exception
