#pragma once

#include "VXR/Export.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>

namespace VXR::PluginSystem::Service {

// Whether the host's object takes over a descriptor it is given.
enum class EnumOwnership {
    TakeOwnership = 0, // closed when the object goes
    ShareOwnership = 1 // left open when the object goes; the caller closes it
};

// Waits for a descriptor to become readable, on the core context. A handler runs once, on
// the core context thread, with the wait's result; a wait that Cancel() ends completes with
// the operation-aborted error (125), also when it had already been satisfied. No handler runs
// once the object is gone.
class VXR_EXPORT AsyncFileDescriptor {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;

    AsyncFileDescriptor(boost::asio::io_context& context, int descriptor, EnumOwnership ownership);
    ~AsyncFileDescriptor();
    AsyncFileDescriptor(const AsyncFileDescriptor&) = delete;
    AsyncFileDescriptor& operator=(const AsyncFileDescriptor&) = delete;

    void AsyncWaitReadReady(const Handler& handler);
    void Cancel();
    int GetHandle() const;

private:
    struct State;

    boost::asio::posix::stream_descriptor m_Descriptor;
    int m_Handle;
    EnumOwnership m_Ownership;
    std::shared_ptr<State> m_State;
};

} // namespace VXR::PluginSystem::Service
