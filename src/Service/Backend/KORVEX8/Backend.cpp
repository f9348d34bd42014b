#include "Service/Backend/KORVEX8/Backend.hpp"

#include "Common/Assert.hpp"
#include "Common/Exception/IOCTL.hpp"
#include "Common/Log/Log.hpp"
#include "Service/Backend/KORVEX8/FixedText.hpp"
#include "Service/SystemCall.hpp"

#include <boost/asio/error.hpp>

#include <exception>
#include <span>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace VXR::ImagePipeline::Service {

namespace {

constexpr const char* kDevicePath = "/dev/cam0";
// A driver that keeps answering full parts must not hold the core thread for ever.
constexpr unsigned kMaxUpdateListParts = 64;

template <typename TRecord>
std::span<std::byte> AsBytes(TRecord& record)
{
    return std::as_writable_bytes(std::span(&record, 1));
}

// Cuts `text` at every ", "; every piece is a name, empty ones included.
template <typename TVisitor>
void ForEachNodeName(std::string_view text, TVisitor visit)
{
    constexpr std::string_view separator = ", ";
    for (;;) {
        const auto at = text.find(separator);
        visit(text.substr(0, at));
        if (at == std::string_view::npos) {
            return;
        }
        text.remove_prefix(at + separator.size());
    }
}

} // namespace

Backend::Backend(VXR::PluginSystem::Service::PluginAPI& api, const UpdateCallback& callback)
    : m_UpdateCallback(callback)
{
    const int descriptor = SystemCall::OpenFileDescriptor(kDevicePath, O_RDWR);
    try {
        m_Device = api.CreateAsyncFileDescriptor(descriptor, VXR::PluginSystem::Service::EnumOwnership::TakeOwnership);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::Open);
}

Backend::~Backend()
{
    try {
        SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::Close);
    } catch (const VXR::Exception::Base& e) {
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
    }
}

void Backend::OnSetup()
{
    AsyncWaitFileDescriptorReadReady();
}

void Backend::OnTeardown()
{
    m_Device->Cancel();
}

int Backend::GetFileDescriptor() const
{
    return m_Device->GetHandle();
}

void Backend::AsyncWaitFileDescriptorReadReady()
{
    // The descriptor object runs no handler once it is gone, and it goes with this object.
    m_Device->AsyncWaitReadReady([this](const boost::system::error_code& error) {
        if (error == boost::asio::error::operation_aborted) {
            return;
        }
        if (error) {
            VXR::Log(EnumLogLevel::Error) << "Error occurred when waiting for file descriptor: " << error.message()
                                          << std::endl;
            return;
        }
        // One bad driver record must not end the notifications for good.
        try {
            HandleFileDescriptorNotification();
        } catch (const std::exception& e) {
            VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
        }
        AsyncWaitFileDescriptorReadReady();
    });
}

void Backend::HandleFileDescriptorNotification()
{
    UpdateDetails details;
    try {
        QueryUpdateDetails(details);
    } catch (const VXR::Exception::IOCTL& e) {
        VXR::Log(EnumLogLevel::Error) << e.what() << std::endl;
        return;
    }
    m_UpdateCallback(details);
}

void Backend::RegisterToTransform(TransformInfo& info) const
{
    SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::RegisterToTransform, AsBytes(info));
}

void Backend::QueryTransformSteps(std::vector<TransformStep>& steps) const
{
    merval_transform_steps record{};
    SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::QueryTransformSteps, AsBytes(record));
    std::int32_t count = record.count;
    if (count > static_cast<std::int32_t>(kMaxTransformSteps)) {
        VXR::Log(EnumLogLevel::Info) << "The transform steps record counts " << count << " steps; it holds "
                                     << kMaxTransformSteps << std::endl;
        count = kMaxTransformSteps;
    }
    // A negative count fails here with the standard length error.
    steps.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        steps.push_back({ReadFixedText(record.stepNames[i]), ReadFixedText(record.srcNodeNames[i]),
            ReadFixedText(record.dstNodeNames[i])});
    }
}

void Backend::QueryUpdateDetails(UpdateDetails& details) const
{
    for (unsigned part = 0; part < kMaxUpdateListParts; ++part) {
        merval_update_list list{};
        list.count = 0;
        SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::QueryUpdateList, AsBytes(list));
        std::int32_t count = list.count;
        if (count > static_cast<std::int32_t>(kUpdateListPartEntries)) {
            VXR::Log(EnumLogLevel::Info) << "The update list part counts " << count << " entries; it holds "
                                         << kUpdateListPartEntries << std::endl;
            count = kUpdateListPartEntries;
        }
        // A negative count fails here with the standard length error.
        details.transforms.reserve(static_cast<std::size_t>(count));

        std::string nameList;
        for (std::int32_t i = 0; i < count; ++i) {
            const merval_update_entry& entry = list.entries[i];
            const std::string names = ReadFixedText(entry.names);
            if (names.empty()) {
                continue;
            }
            ForEachNodeName(names, [&](std::string_view name) {
                nameList.append(name).append(" ");
                if (name == "scenario") {
                    details.scenario = true;
                    return;
                }
                details.transforms.push_back(TransformInfo::Make(static_cast<std::int32_t>(entry.channel & 0xFFU),
                    name, static_cast<std::int32_t>(entry.transformChannel & 0xFFU)));
            });
        }
        VXR::Log(EnumLogLevel::Verbose) << "Update list containing the following node names: " << nameList
                                        << std::endl;
        if (count != static_cast<std::int32_t>(kUpdateListPartEntries)) {
            return;
        }
    }
    VXR::Log(EnumLogLevel::Error) << "The update list is still not complete after " << kMaxUpdateListParts
                                  << " parts (" << kMaxUpdateListParts * kUpdateListPartEntries
                                  << " entries); the rest is left for the next notification" << std::endl;
}

void Backend::QueryUpdatedTransform(TransformInfo& info) const
{
    SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::QueryUpdatedTransform, AsBytes(info));
}

void Backend::UnregisterFromTransform(TransformInfo& info) const
{
    SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::UnregisterFromTransform, AsBytes(info));
}

void Backend::QueryResolutions(area_config& config) const
{
    SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::QueryResolutions, AsBytes(config));
}

void Backend::QueryStitchConfig(stitch_config& config) const
{
    SystemCall::IOCTL(GetFileDescriptor(), DriverRequest::QueryStitchConfig, AsBytes(config));
}

template <typename T>
MappedData<T> Backend::Map(const merval_get_transform& transform) const
{
    // Whatever reads the record's head must not read past the mapping.
    if (transform.size < sizeof(T)) {
        VXR::Log(EnumLogLevel::Error) << "Transform data of " << transform.size << " bytes is shorter than its "
                                      << sizeof(T) << "-byte head: [" << transform.ToString() << "]" << std::endl;
        return {};
    }
    void* data = ::mmap(nullptr, transform.size, PROT_READ | PROT_WRITE, MAP_SHARED, GetFileDescriptor(),
        static_cast<off_t>(transform.offset));
    if (data == MAP_FAILED) {
        return {};
    }
    return MappedData<T>(static_cast<T*>(data), transform.size);
}

MappedData<merval_transform_tables> Backend::ReadTransformDataTable(const merval_get_transform& transform) const
{
    VXR::Assert(transform.type == MERVAL_TYPE_TABLE, "transform.type != MERVAL_TYPE_TABLE");
    return Map<merval_transform_tables>(transform);
}

MappedData<merval_transform_matrix> Backend::ReadTransformDataMatrix(const merval_get_transform& transform) const
{
    VXR::Assert(transform.type == MERVAL_TYPE_MATRIX, "transform.type != MERVAL_TYPE_MATRIX");
    return Map<merval_transform_matrix>(transform);
}

MappedData<merval_transform_multiview> Backend::ReadTransformDataMultiview(
    const merval_get_transform& transform) const
{
    VXR::Assert(transform.type == MERVAL_TYPE_MULTIVIEW, "transform.type != MERVAL_TYPE_MULTIVIEW");
    VXR::Assert(transform.size == sizeof(merval_transform_multiview),
        "transform.size != sizeof(merval_transform_multiview");
    return Map<merval_transform_multiview>(transform);
}

} // namespace VXR::ImagePipeline::Service
