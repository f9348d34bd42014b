#pragma once

#include "Common/Exception/Base.hpp"

#include <string>
#include <system_error>

namespace VXR::Exception {

// A failed system call, with the error it failed with.
class VXR_EXPORT System : public Base {
public:
    System(const std::error_code& error, const std::string& message) : Base(message), m_Error(error) {}

    const std::error_code& GetError() const { return m_Error; }
    int GetErrorCode() const { return m_Error.value(); }

private:
    std::error_code m_Error;
};

} // namespace VXR::Exception
