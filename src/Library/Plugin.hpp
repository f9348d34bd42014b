/*
 * Declares the client role's plugin class and the function that registers it with the plugin
 * system. The plugin shares ownership of one transformer per transform type from construction to
 * destruction, so the same instances are there across setup and teardown.
 */
#pragma once

#include "Library/TransformerBuiltin.hpp"
#include "Library/TransformerCrop.hpp"
#include "Library/TransformerMatrix.hpp"
#include "Library/TransformerTableX1.hpp"
#include "Library/TransformerTableX2.hpp"
#include "Library/TransformerTableX4.hpp"

#include "VXR/PluginSystem/Library/PluginBase.hpp"
#include "VXR/PluginSystem/PluginClassRegister.hpp"

#include <memory>

namespace VXR::ImagePipeline::Library {

// The client role: registers the nine transform types and their transformers with the host.
class Plugin final : public PluginSystem::Library::Plugin<Plugin> {
public:
    Plugin();
    ~Plugin() override;

    void OnSetup() override;
    void OnTeardown() override;

private:
    // Members are initialised in this declaration order, whatever the constructor's list says, so
    // keep the two in step when adding one.
    std::shared_ptr<TransformerBuiltin> m_TransformerBuiltin;
    std::shared_ptr<TransformerTableSmallX1> m_TransformerTableSmallX1;
    std::shared_ptr<TransformerTableSmallX2> m_TransformerTableSmallX2;
    std::shared_ptr<TransformerTableSmallX4> m_TransformerTableSmallX4;
    std::shared_ptr<TransformerTableLargeX1> m_TransformerTableLargeX1;
    std::shared_ptr<TransformerTableLargeX2> m_TransformerTableLargeX2;
    std::shared_ptr<TransformerTableLargeX4> m_TransformerTableLargeX4;
    std::shared_ptr<TransformerMatrix> m_TransformerMatrix;
    std::shared_ptr<TransformerCrop> m_TransformerCrop;
};

} // namespace VXR::ImagePipeline::Library

namespace VXR::PluginSystem::Library::Details {
// Declared here so that PluginEntry.cpp can take its address.
void OnRegisterPluginType(PluginClassRegister& pluginClassRegister);
} // namespace VXR::PluginSystem::Library::Details
