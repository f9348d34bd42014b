#pragma once

#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Export.hpp"
#include "VXR/Network/Library/ConnectionManager.hpp"
#include "VXR/TransformSystem/TransformTypeManagerBase.hpp"
#include "VXR/TransformSystem/TransformerManager.hpp"

namespace VXR::TransformSystem::Library {

// The client's transform type registry, with the connections its packet types arrive on.
class VXR_EXPORT TransformTypeManager : public TransformTypeManagerBase {
public:
    TransformTypeManager(EventSystem::EventManager& events, Network::Library::ConnectionManager& connections)
        : TransformTypeManagerBase(events), m_Connections(connections)
    {}
    ~TransformTypeManager() override;

    Network::Library::ConnectionManager& GetConnectionManager() { return m_Connections; }

private:
    Network::Library::ConnectionManager& m_Connections;
};

} // namespace VXR::TransformSystem::Library

namespace VXR::PluginSystem::Library {

class ClientHost;

// A client plugin's way into its host process.
class VXR_EXPORT PluginAPI {
public:
    // Binds to the process's client host.
    PluginAPI();

    // Returns while the API may be used: the host it was made in still runs and the caller is
    // on its core context thread. Throws VXR::Exception::Base otherwise.
    void VerifyAPICall() const;

    TransformSystem::Library::TransformTypeManager& GetTransformTypeManager() const;
    TransformSystem::TransformerManager& GetTransformerManager() const;
    EventSystem::EventManager& GetEventManager() const;

private:
    ClientHost* m_Host;
};

} // namespace VXR::PluginSystem::Library
