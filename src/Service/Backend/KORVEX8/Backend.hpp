#pragma once

#include "Service/Backend/KORVEX8/DriverRecords.hpp"
#include "Service/Backend/KORVEX8/MappedData.hpp"
#include "Service/Backend/KORVEX8/MappedRecords.hpp"
#include "Service/Backend/KORVEX8/TransformInfo.hpp"
#include "Service/Backend/KORVEX8/TransformStep.hpp"

#include "VXR/PluginSystem/Service/AsyncFileDescriptor.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace VXR::ImagePipeline::Service {

// The one way to the camera driver: its requests, its mapped transform data and its update
// notification. Core context thread only.
class Backend {
public:
    struct UpdateDetails {
        std::vector<TransformInfo> transforms;
        // The pipeline itself changed: the receiver rebuilds the whole graph.
        bool scenario = false;
    };
    using UpdateCallback = std::function<void(const UpdateDetails&)>;

    // Opens the driver and issues its opening request; throws when either fails.
    Backend(VXR::PluginSystem::Service::PluginAPI& api, const UpdateCallback& callback);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    void OnSetup();
    void OnTeardown();

    // Each lets the driver's refusal through as VXR::Exception::IOCTL.
    void RegisterToTransform(TransformInfo& info) const;
    // Appends the pipeline's steps to `steps`.
    void QueryTransformSteps(std::vector<TransformStep>& steps) const;
    void QueryUpdateDetails(UpdateDetails& details) const;
    void QueryUpdatedTransform(TransformInfo& info) const;
    void UnregisterFromTransform(TransformInfo& info) const;
    void QueryResolutions(area_config& config) const;
    void QueryStitchConfig(stitch_config& config) const;

    // Map the data of a registered transform; empty when the mapping fails or is too short for
    // the record's head. A type other than the reader's is an assertion failure.
    MappedData<merval_transform_tables> ReadTransformDataTable(const merval_get_transform& transform) const;
    MappedData<merval_transform_matrix> ReadTransformDataMatrix(const merval_get_transform& transform) const;
    MappedData<merval_transform_multiview> ReadTransformDataMultiview(const merval_get_transform& transform) const;

    // The descriptor that requests and mappings are made on.
    int GetFileDescriptor() const;

private:
    void AsyncWaitFileDescriptorReadReady();
    void HandleFileDescriptorNotification();

    template <typename T>
    MappedData<T> Map(const merval_get_transform& transform) const;

    UpdateCallback m_UpdateCallback;
    std::unique_ptr<VXR::PluginSystem::Service::AsyncFileDescriptor> m_Device;
};

} // namespace VXR::ImagePipeline::Service
