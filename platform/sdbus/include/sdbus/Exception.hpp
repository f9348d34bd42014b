#pragma once

#include <stdexcept>
#include <string>

namespace sdbus {

// One type for every failure, so callers can log what() and move on.
class Exception : public std::runtime_error {
public:
    // An error reply, or an sd-bus failure already turned into a D-Bus error.
    Exception(std::string name, std::string message, int errorNumber = 0);

    // A failed sd-bus call that only gave a negative errno.
    static Exception fromErrno(const char* operation, int negativeErrno);

    // Empty when the failure never became a D-Bus error.
    const std::string& name() const noexcept { return name_; }
    const std::string& message() const noexcept { return message_; }
    // Positive errno, 0 when unknown.
    int errorNumber() const noexcept { return errorNumber_; }

private:
    std::string name_;
    std::string message_;
    int errorNumber_;
};

} // namespace sdbus
