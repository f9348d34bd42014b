#include "Service/DataCache/DataCacheDriver.hpp"

#include "Common/Assert.hpp"
#include "Service/SystemCall.hpp"

#include <cstring>
#include <string>

namespace VXR::ImagePipeline::Service::DataCache {

namespace {

template <typename TRecord>
std::span<std::byte> Bytes(TRecord& record)
{
    return {reinterpret_cast<std::byte*>(&record), sizeof(record)};
}

} // namespace

std::string DevicePath(std::uint16_t spaceIndex)
{
    return "/dev/datacache" + std::to_string(spaceIndex);
}

std::uint32_t Register(int fd, std::string_view name)
{
    VXR::Assert(name.size() < kMaxNameBytes, "DataCache: Too long name when registering datacache");
    RegisterRecord record;
    std::memcpy(record.name, name.data(), name.size());
    return static_cast<std::uint32_t>(SystemCall::IOCTL(fd, kRegister, Bytes(record)));
}

void Unregister(int fd, std::uint32_t id)
{
    SystemCall::IOCTL(fd, kUnregister, Bytes(id));
}

bool ReadLast(int fd, std::uint32_t id, std::span<std::byte> record)
{
    ReadLastRecord request;
    request.id = id;
    request.destination = reinterpret_cast<std::uintptr_t>(record.data());
    SystemCall::IOCTL(fd, kReadLast, Bytes(request));
    return request.result[0] != 0 || request.result[1] != 0;
}

} // namespace VXR::ImagePipeline::Service::DataCache
