#include "Service/Backend/KORVEX8/DriverQuery.hpp"

#include "Common/TransformSystem/TransformTypePassThrough.hpp"
#include "Service/Backend/KORVEX8/MappedRecords.hpp"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>

namespace VXR::ImagePipeline::Service {

namespace DriverQueryDetail {

void* MapTransformData(const Backend& backend, const TransformInfo& info)
{
    void* data = ::mmap(nullptr, info.size, PROT_READ | PROT_WRITE, MAP_SHARED, backend.GetFileDescriptor(),
        static_cast<off_t>(info.offset));
    if (data == MAP_FAILED) {
        VXR::Log(EnumLogLevel::Error) << "Failed to map " << info.size << " bytes of transform data at offset "
                                      << info.offset << ": " << std::strerror(errno) << " [" << info.ToString()
                                      << "]" << std::endl;
        return nullptr;
    }
    return data;
}

} // namespace DriverQueryDetail

template class DriverQuery<merval_transform_matrix>;
template class DriverQuery<merval_transform_tables>;
template class DriverQuery<VXR::TransformSystem::TransformTypePassThrough>;

} // namespace VXR::ImagePipeline::Service
