#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace VXR::ImagePipeline::Service::SystemCall {

// Each returns the call's result, never a negative one: failures are thrown as
// VXR::Exception::System (open, close) or VXR::Exception::IOCTL (a refused request). A bad
// descriptor or a request the device does not know is a programming error and fails the
// assertion helper instead.

int OpenFileDescriptor(std::string_view path, int flags);
void CloseFileDescriptor(int fd);

int IOCTL(int fd, unsigned long request);
// The request code fixes how many bytes the driver reads and writes: the span must cover a
// record at least that large. Its length is not passed on.
int IOCTL(int fd, unsigned long request, std::span<std::byte> data);

int IOCTLResultHandler(int result, unsigned long request);

} // namespace VXR::ImagePipeline::Service::SystemCall
