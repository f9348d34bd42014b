/*
 * Connects the client role to its host. The registration function at the end makes the plugin
 * class known, the constructor creates the transformers, and OnSetup registers first the transform
 * types and then the transformers. OnTeardown withdraws both groups, again types first, while the
 * plugin still holds its transformers; the destructor then drops those references.
 */
#include "Library/Plugin.hpp"

#include "Common/Log/Log.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"
#include "LibraryBase/TransformSystem/TransformerManager.hpp"

namespace VXR::ImagePipeline::Library {

// Creates the transformers without touching the plugin API, which is first used in OnSetup.
Plugin::Plugin()
    : m_TransformerBuiltin(std::make_shared<TransformerBuiltin>()),
      m_TransformerTableSmallX1(std::make_shared<TransformerTableSmallX1>()),
      m_TransformerTableSmallX2(std::make_shared<TransformerTableSmallX2>()),
      m_TransformerTableSmallX4(std::make_shared<TransformerTableSmallX4>()),
      m_TransformerTableLargeX1(std::make_shared<TransformerTableLargeX1>()),
      m_TransformerTableLargeX2(std::make_shared<TransformerTableLargeX2>()),
      m_TransformerTableLargeX4(std::make_shared<TransformerTableLargeX4>()),
      m_TransformerMatrix(std::make_shared<TransformerMatrix>()),
      m_TransformerCrop(std::make_shared<TransformerCrop>())
{
    Log(EnumLogLevel::Debug) << std::endl;
}

// Each reset gives up this plugin's reference; a transformer is destroyed here only if nobody else
// still shares it. Spelling out the order keeps it independent of the member order in the header.
Plugin::~Plugin()
{
    Log(EnumLogLevel::Debug) << std::endl;
    // Released in the reverse of the registration order.
    m_TransformerCrop.reset();
    m_TransformerMatrix.reset();
    m_TransformerTableLargeX4.reset();
    m_TransformerTableLargeX2.reset();
    m_TransformerTableLargeX1.reset();
    m_TransformerTableSmallX4.reset();
    m_TransformerTableSmallX2.reset();
    m_TransformerTableSmallX1.reset();
    m_TransformerBuiltin.reset();
}

void Plugin::OnSetup()
{
    Log(EnumLogLevel::Debug) << std::endl;
    const auto& api = GetPluginAPI();
    // The lambda has no parameter to deduce T from, so ForEach names it explicitly for each list
    // entry. A type added to LibraryTransformTypes is picked up here and in OnTeardown, but its
    // transformer needs its own member and its own lines in both methods.
    LibraryTransformTypes::ForEach([&api]<typename T>() {
        api.VerifyAPICall();
        auto& transformTypes = api.GetTransformTypeManager();
        transformTypes.RegisterTransformTypeBase<TransformSystem::TransformTypeHandler<T>>(
            transformTypes.GetConnectionManager());
    });
    // Taken by value: the shared pointer is copied on the call and that copy is moved into the
    // manager, so the member keeps its own reference.
    const auto registerTransformer = [&api](auto transformer) {
        api.VerifyAPICall();
        api.GetTransformerManager().RegisterTransformer(std::move(transformer));
    };
    registerTransformer(m_TransformerBuiltin);
    registerTransformer(m_TransformerTableSmallX1);
    registerTransformer(m_TransformerTableSmallX2);
    registerTransformer(m_TransformerTableSmallX4);
    registerTransformer(m_TransformerTableLargeX1);
    registerTransformer(m_TransformerTableLargeX2);
    registerTransformer(m_TransformerTableLargeX4);
    registerTransformer(m_TransformerMatrix);
    registerTransformer(m_TransformerCrop);
}

void Plugin::OnTeardown()
{
    Log(EnumLogLevel::Debug) << std::endl;
    const auto& api = GetPluginAPI();
    // The types in the order they were registered.
    LibraryTransformTypes::ForEach([&api]<typename T>() {
        api.VerifyAPICall();
        api.GetTransformTypeManager().UnregisterTransformType<T>();
    });
    // Works from the transformer's class alone, since the ID comes from a static function of its
    // handler; the members are neither read nor released here.
    const auto unregisterTransformer = [&api]<typename Tr>() {
        api.VerifyAPICall();
        api.GetTransformerManager().UnregisterTransformerInternal(TransformSystem::TransformerHandler<Tr>::GetTransformerID());
    };
    unregisterTransformer.operator()<TransformerCrop>();
    unregisterTransformer.operator()<TransformerMatrix>();
    unregisterTransformer.operator()<TransformerTableLargeX1>();
    unregisterTransformer.operator()<TransformerTableLargeX2>();
    unregisterTransformer.operator()<TransformerTableLargeX4>();
    unregisterTransformer.operator()<TransformerTableSmallX1>();
    unregisterTransformer.operator()<TransformerTableSmallX2>();
    unregisterTransformer.operator()<TransformerTableSmallX4>();
    unregisterTransformer.operator()<TransformerBuiltin>();
}

} // namespace VXR::ImagePipeline::Library

namespace VXR::PluginSystem::Library::Details {

// PluginEntry.cpp stores this function's address in RegisterLibraryPluginType, the symbol a host
// looks up.
void OnRegisterPluginType(PluginClassRegister& pluginClassRegister)
{
    pluginClassRegister.RegisterPluginClass<ImagePipeline::Library::Plugin>();
}

} // namespace VXR::PluginSystem::Library::Details
