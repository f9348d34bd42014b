#pragma once

#include "Common/TransformTypeTable.hpp"
#include "Service/Dewarp/DewarpSocketProtocol.hpp"

#include <memory>

namespace VXR::ImagePipeline::Service {

// One decoded DEWARP_TRANSFORM. The table is a quarter of a megabyte, so the payload moves and
// is never copied.
struct DewarpTransformPayload {
    DewarpTransformPayload() = default;
    DewarpTransformPayload(DewarpTransformPayload&&) noexcept = default;
    DewarpTransformPayload& operator=(DewarpTransformPayload&&) noexcept = default;
    DewarpTransformPayload(const DewarpTransformPayload&) = delete;
    DewarpTransformPayload& operator=(const DewarpTransformPayload&) = delete;
    ~DewarpTransformPayload() = default;

    DewarpSocketProtocol::DewarpTransformMetadata metadata;
    DewarpSocketProtocol::DewarpMatrixInfo matrixInfo;
    std::unique_ptr<TableData<DewarpSocketProtocol::kMaxPointCount>> table;
};

} // namespace VXR::ImagePipeline::Service
