#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace VXR::PluginSystem::Service::Detail {

// Shared with the pending handlers, which may outlive the object that started the wait.
struct WaitState {
    std::atomic<std::uint64_t> generation = 0;
    std::atomic<bool> alive = true;
};

// Nothing runs once the object is gone; a completion that was already queued when the wait
// was cancelled still reports the cancellation.
template <typename Handler>
auto GuardedHandler(std::shared_ptr<WaitState> state, Handler handler)
{
    const std::uint64_t generation = state->generation.load();
    return [state = std::move(state), generation, handler = std::move(handler)](const boost::system::error_code& error) {
        if (!state->alive) {
            return;
        }
        if (generation != state->generation) {
            handler(boost::asio::error::operation_aborted);
            return;
        }
        handler(error);
    };
}

} // namespace VXR::PluginSystem::Service::Detail
