#pragma once

#include "VXR/Export.hpp"
#include "VXR/PluginSystem/Service/AsyncFileDescriptor.hpp"
#include "VXR/PluginSystem/Service/AsyncTimer.hpp"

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

private:
    ServiceHost* m_Host;
};

} // namespace VXR::PluginSystem::Service
