/*
 * Turns served edges into pairs of built-in transform edges, each pair backed by a provider bound
 * to one data cache device. A rebuild first drops or updates the existing providers, then adds
 * graph edges and creates the missing providers. The post-rebuild step and subscription changes
 * are passed on to the providers, which hold the per-edge state.
 */
#include "Service/Backend/Generic/BackendBuiltinTransform.hpp"

#include "Common/Exception/System.hpp"
#include "Common/Log/Log.hpp"
#include "Common/TransformTypeBuiltin.hpp"
#include "Service/DataCache/DataCacheDriver.hpp"

#include "VXR/Core/TypeIdentity.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace VXR::ImagePipeline::Service {

namespace {

// Whether the device node is there; any other failure of the query is the caller's.
bool DeviceExists(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        return true;
    }
    // Saved at once, because building the message below may call library code that overwrites
    // errno.
    const int error = errno;
    // Only a missing path counts as absent; a permission error, for example, is thrown.
    if (error == ENOENT) {
        return false;
    }
    throw VXR::Exception::System(std::error_code(error, std::generic_category()), "stat '" + path + "' failed");
}

} // namespace

void BackendBuiltinTransform::OnGraphUpdated(GraphSystem::ISubGraph& subGraph, const ServedEdges& edges)
{
    // Collected first, since erasing inside the range loop would invalidate its iterator.
    std::vector<EdgeDesc> gone;
    for (const auto& [desc, provider] : m_Providers) {
        const auto served = edges.find(desc);
        if (served == edges.end()) {
            gone.push_back(desc);
        } else {
            provider->SetResolution(served->second.src, served->second.dst);
        }
    }
    for (const auto& desc : gone) {
        m_Providers.erase(desc);
    }
    const std::uint64_t type = Core::TypeHash<TransformTypeBuiltin>();
    for (const auto& [desc, data] : edges) {
        std::optional<SpaceIndex> index;
        // The source's space index wins when both ends have an enum space: with source index 0 and
        // destination index 1, device 0 is used. The destination counts only if the source is
        // anonymous.
        if (desc.src.GetEnumSpace()) {
            index = desc.src.GetSpaceIndex();
        } else if (desc.dst.GetEnumSpace()) {
            index = desc.dst.GetSpaceIndex();
        } else {
            VXR::Log(EnumLogLevel::Error)
                << "BackendBuiltinTransform don't support edges where both src and dst nodes are anonymous!" << std::endl;
            continue;
        }
        if (!DeviceExists(DataCache::DevicePath(*index))) {
            VXR::Log(EnumLogLevel::Error) << "BackendBuiltinTransform did not find expected /dev/datacache" << *index
                                          << std::endl;
            continue;
        }
        // Both directions are added on every rebuild, also for a provider that is kept, so this
        // must stay ahead of the check that skips creation.
        const auto forward = subGraph.AddEdge(desc.src, desc.dst, type);
        const auto backward = subGraph.AddEdge(desc.dst, desc.src, type);
        if (m_Providers.contains(desc)) {
            continue;
        }
        auto provider = std::make_shared<ProviderBuiltinTransform>(m_PluginAPI, *index, forward, backward, data);
        provider->Setup();
        m_Providers.emplace(desc, std::move(provider));
    }
}

void BackendBuiltinTransform::OnGraphUpdatedPost()
{
    for (const auto& [desc, provider] : m_Providers) {
        provider->RegisterUnpublishedTransformDataForSubscribedEdges();
    }
}

void BackendBuiltinTransform::OnEdgeSubscribed(const GraphSystem::EdgeID& edge)
{
    // No edge lookup is kept here, so each provider is offered the edge.
    for (const auto& [desc, provider] : m_Providers) {
        provider->OnEdgeSubscribed(edge);
    }
}

void BackendBuiltinTransform::OnEdgeUnsubscribed(const GraphSystem::EdgeID& edge)
{
    for (const auto& [desc, provider] : m_Providers) {
        provider->OnEdgeUnsubscribed(edge);
    }
}

} // namespace VXR::ImagePipeline::Service
