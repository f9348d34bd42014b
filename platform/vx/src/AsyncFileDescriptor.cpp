#include "VXR/PluginSystem/Service/AsyncFileDescriptor.hpp"

#include <boost/asio/error.hpp>

#include <atomic>
#include <cstdint>

namespace VXR::PluginSystem::Service {

// Shared with the pending handlers, which may outlive the object.
struct AsyncFileDescriptor::State {
    std::atomic<std::uint64_t> generation = 0;
    std::atomic<bool> alive = true;
};

AsyncFileDescriptor::AsyncFileDescriptor(boost::asio::io_context& context, int descriptor, EnumOwnership ownership)
    : m_Descriptor(context, descriptor), m_Handle(descriptor), m_Ownership(ownership), m_State(std::make_shared<State>())
{}

AsyncFileDescriptor::~AsyncFileDescriptor()
{
    m_State->alive = false;
    boost::system::error_code ignored;
    if (m_Ownership == EnumOwnership::ShareOwnership) {
        m_Descriptor.cancel(ignored);
        static_cast<void>(m_Descriptor.release());
    } else {
        m_Descriptor.close(ignored);
    }
}

void AsyncFileDescriptor::AsyncWaitReadReady(const Handler& handler)
{
    // A completion that was already queued when Cancel() ran still reports the cancellation.
    m_Descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
        [state = m_State, generation = m_State->generation.load(), handler](const boost::system::error_code& error) {
            if (!state->alive) {
                return;
            }
            if (generation != state->generation) {
                handler(boost::asio::error::operation_aborted);
                return;
            }
            handler(error);
        });
}

void AsyncFileDescriptor::Cancel()
{
    ++m_State->generation;
    boost::system::error_code ignored;
    m_Descriptor.cancel(ignored);
}

int AsyncFileDescriptor::GetHandle() const
{
    return m_Handle;
}

} // namespace VXR::PluginSystem::Service
