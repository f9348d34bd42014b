#pragma once

#include "VXR/Export.hpp"

#include <stdexcept>
#include <string>

namespace VXR::Exception {

class VXR_EXPORT Base : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace VXR::Exception
