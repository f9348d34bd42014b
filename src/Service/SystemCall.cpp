#include "Service/SystemCall.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/IOCTL.hpp"
#include "Common/Exception/System.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace VXR::ImagePipeline::Service::SystemCall {

namespace {
std::error_code LastError()
{
    return {errno, std::generic_category()};
}
} // namespace

int OpenFileDescriptor(std::string_view path, int flags)
{
    const std::string terminated(path);
    const int fd = ::open(terminated.c_str(), flags);
    if (fd < 0) {
        const auto error = LastError();
        throw Exception::System(error, "Failed to open file descriptor: '" + terminated + "'. Error: " + error.message());
    }
    return fd;
}

void CloseFileDescriptor(int fd)
{
    if (::close(fd) < 0) {
        const auto error = LastError();
        throw Exception::System(
            error, "Failed to close file descriptor: '" + std::to_string(fd) + "'. Error: " + error.message());
    }
}

int IOCTL(int fd, unsigned long request)
{
    return IOCTLResultHandler(::ioctl(fd, request), request);
}

int IOCTL(int fd, unsigned long request, std::span<std::byte> data)
{
    // The driver writes as many bytes as the code says, whatever the caller's record holds.
    const std::size_t encoded = _IOC_SIZE(request);
    VXR::Assert(encoded <= data.size(),
        "IOCTL: '" + std::to_string(request) + "' - Record of " + std::to_string(data.size()) +
            " bytes is shorter than the " + std::to_string(encoded) + " bytes of the request");
    return IOCTLResultHandler(::ioctl(fd, request, data.data()), request);
}

int IOCTLResultHandler(int result, unsigned long request)
{
    if (result >= 0) {
        return result;
    }
    const auto error = LastError();
    const bool badDescriptorOrRequest = error.value() == EBADF || error.value() == ENOTTY;
    VXR::Assert(!badDescriptorOrRequest, "IOCTL: " + error.message());
    throw Exception::IOCTL(
        error, "IOCTL: '" + std::to_string(request) + "' - Failed with error: " + error.message());
}

} // namespace VXR::ImagePipeline::Service::SystemCall
