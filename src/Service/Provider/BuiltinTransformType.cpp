/*
 * Adds the built-in transform type to the API's transform type manager and removes it again, each
 * time calling VerifyAPICall() before touching the manager.
 */
#include "Service/Provider/BuiltinTransformType.hpp"

#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypeBuiltin.hpp"
#include "ServiceBase/TransformSystem/TransformTypeHandler.hpp"

namespace VXR::ImagePipeline::Service {

void RegisterBuiltinTransformType(PluginSystem::Service::PluginAPI& api)
{
    api.VerifyAPICall();
    auto& types = api.GetTransformTypeManager();
    // Registration names the handler type wrapped around TransformTypeBuiltin, while removal names
    // TransformTypeBuiltin itself.
    types.RegisterTransformTypeBase<TransformSystem::Service::TransformTypeHandler<TransformTypeBuiltin>>(
        types.GetConnectionManager());
}

void UnregisterBuiltinTransformType(PluginSystem::Service::PluginAPI& api)
{
    api.VerifyAPICall();
    api.GetTransformTypeManager().UnregisterTransformType<TransformTypeBuiltin>();
}

} // namespace VXR::ImagePipeline::Service
