/*
 * Builds the what() text and the stored fields of an Exception, either from a D-Bus error name and
 * message or from an errno.
 */
#include <sdbus/Exception.hpp>

#include <system_error>
#include <utility>

namespace sdbus {

namespace {

std::string describe(const std::string& name, const std::string& message)
{
    if (name.empty()) {
        return message;
    }
    return message.empty() ? name : name + ": " + message;
}

} // namespace

// The base class is initialised first, so describe reads both strings before they are moved into
// the members.
Exception::Exception(std::string name, std::string message, int errorNumber)
    : std::runtime_error(describe(name, message)), name_(std::move(name)), message_(std::move(message)),
      errorNumber_(errorNumber)
{
}

Exception Exception::fromErrno(const char* operation, int negativeErrno)
{
    const int number = negativeErrno < 0 ? -negativeErrno : negativeErrno;
    return Exception({}, std::string(operation) + ": " + std::generic_category().message(number), number);
}

} // namespace sdbus
