#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include "Common/Assert.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <atomic>

namespace VXR::PluginSystem::Service {

namespace {
std::atomic<ServiceHost*> g_Current = nullptr;
}

PluginAPI::PluginAPI() : m_Host(ServiceHost::GetCurrent()) {}

void PluginAPI::VerifyAPICall() const
{
    VXR::Assert(m_Host != nullptr && m_Host == ServiceHost::GetCurrent(), "PluginAPI: Its service host is gone!");
    VXR::Assert(m_Host->GetCore().IsCoreContextThread(), "PluginAPI: Function not called from the core context thread!");
}

std::unique_ptr<AsyncFileDescriptor> PluginAPI::CreateAsyncFileDescriptor(int descriptor, EnumOwnership ownership) const
{
    VerifyAPICall();
    return std::make_unique<AsyncFileDescriptor>(m_Host->GetCore().GetIOContext(), descriptor, ownership);
}

std::unique_ptr<AsyncTimer> PluginAPI::CreateAsyncTimer() const
{
    VerifyAPICall();
    return std::make_unique<AsyncTimer>(m_Host->GetCore().GetIOContext());
}

ServiceHost::ServiceHost() : m_Work(boost::asio::make_work_guard(m_Core.GetIOContext()))
{
    ServiceHost* expected = nullptr;
    VXR::Assert(g_Current.compare_exchange_strong(expected, this), "ServiceHost: A process has one service host!");
    m_CoreThread = std::thread([this] { m_Core.Run(); });
}

ServiceHost::~ServiceHost()
{
    m_Work.reset();
    m_Core.Stop();
    m_CoreThread.join();
    g_Current = nullptr;
}

ServiceHost* ServiceHost::GetCurrent()
{
    return g_Current.load();
}

} // namespace VXR::PluginSystem::Service
