#pragma once

#include "VXR/Core/CoreContextProvider.hpp"
#include "VXR/Export.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <thread>

namespace VXR::PluginSystem::Service {

// The daemon's host: the core context on a thread of its own. One per process.
class VXR_EXPORT ServiceHost {
public:
    ServiceHost();
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    static ServiceHost* GetCurrent();

    Core::CoreContextProvider& GetCore() { return m_Core; }

private:
    Core::CoreContextProvider m_Core;
    boost::asio::executor_work_guard<Core::CoreContextProvider::Executor> m_Work;
    std::thread m_CoreThread;
};

} // namespace VXR::PluginSystem::Service
