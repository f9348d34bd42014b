/*
 * Waits on an asio io_context for a POSIX descriptor to become readable. Each wait carries a
 * shared state that outlives this object: destruction clears its alive flag and Cancel raises its
 * generation, which marks the waits started earlier as outdated.
 */
#include "VXR/PluginSystem/Service/AsyncFileDescriptor.hpp"

#include "WaitState.hpp"

namespace VXR::PluginSystem::Service {

struct AsyncFileDescriptor::State : Detail::WaitState {};

AsyncFileDescriptor::AsyncFileDescriptor(boost::asio::io_context& context, int descriptor, EnumOwnership ownership)
    : m_Descriptor(context, descriptor), m_Handle(descriptor), m_Ownership(ownership), m_State(std::make_shared<State>())
{}

AsyncFileDescriptor::~AsyncFileDescriptor()
{
    m_State->alive = false;
    boost::system::error_code ignored;
    // With shared ownership the descriptor is released and stays open for its other owner;
    // otherwise it is closed here.
    if (m_Ownership == EnumOwnership::ShareOwnership) {
        m_Descriptor.cancel(ignored);
        static_cast<void>(m_Descriptor.release());
    } else {
        m_Descriptor.close(ignored);
    }
}

void AsyncFileDescriptor::AsyncWaitReadReady(const Handler& handler)
{
    m_Descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read, Detail::GuardedHandler(m_State, handler));
}

void AsyncFileDescriptor::Cancel()
{
    // Cancelling alone cannot reach a wait whose completion is already queued.
    ++m_State->generation;
    boost::system::error_code ignored;
    m_Descriptor.cancel(ignored);
}

int AsyncFileDescriptor::GetHandle() const
{
    return m_Handle;
}

} // namespace VXR::PluginSystem::Service
