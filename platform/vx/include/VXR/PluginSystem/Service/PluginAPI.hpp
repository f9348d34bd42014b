#pragma once

#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/ISubGraph.hpp"
#include "VXR/Network/Service/ConnectionManager.hpp"
#include "VXR/PluginSystem/Service/AsyncFileDescriptor.hpp"
#include "VXR/PluginSystem/Service/AsyncStreamSocket.hpp"
#include "VXR/PluginSystem/Service/AsyncTimer.hpp"
#include "VXR/SubscriptionSystem/Service/SubscriptionManager.hpp"
#include "VXR/TransformSystem/Service/TransformTypeManager.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace VXR::PluginSystem::Service {

class ServiceHost;

// A service plugin's way into the daemon's host.
class VXR_EXPORT PluginAPI {
public:
    // Binds to the process's service host.
    PluginAPI();

    // Returns while the API may be used: the host it was made in still runs and the caller is
    // on its core context thread. Throws VXR::Exception::Base otherwise.
    void VerifyAPICall() const;

    // Asynchronous objects on the host's core context; made on the core context thread.
    std::unique_ptr<AsyncFileDescriptor> CreateAsyncFileDescriptor(int descriptor, EnumOwnership ownership) const;
    std::unique_ptr<AsyncTimer> CreateAsyncTimer() const;
    // Takes the descriptor over; -1 for a socket that gets one later.
    std::unique_ptr<AsyncStreamSocket> CreateAsyncStreamSocket(int descriptor) const;

    // Keeps the record as the edge's current data and sends it to the edge's subscribers.
    // Defined with the publishing templates (ServiceBase/PluginSystem/PluginAPI.hpp).
    template <typename TTransformType>
    bool RegisterTransformData(
        const GraphSystem::EdgeID& edge, std::int32_t timestamp, std::unique_ptr<TTransformType>&& record) const;

    // Runs the callback once, now, with the plugin's sub-graph, and installs what it leaves there
    // as the daemon's graph.
    void UpdateGraph(const std::function<void(GraphSystem::ISubGraph&)>& callback) const;
    // Logs the daemon's graph.
    void PrintTransformGraph() const;

    TransformSystem::Service::TransformTypeManager& GetTransformTypeManager() const;
    SubscriptionSystem::Service::SubscriptionManager& GetSubscriptionManager() const;
    Network::Service::ConnectionManager& GetConnectionManager() const;
    EventSystem::EventManager& GetEventManager() const;

private:
    ServiceHost* m_Host;
};

} // namespace VXR::PluginSystem::Service
