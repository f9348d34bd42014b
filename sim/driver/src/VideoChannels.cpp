#include "SimDriver/VideoChannels.hpp"

#include "qmf/qmf-provider.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

namespace SimDriver {

namespace {

struct State {
    std::mutex mutex;
    std::vector<VideoChannel> channels;
    std::array<std::optional<std::optional<std::string>>, static_cast<std::size_t>(VideoChannelCall::Count)> failures;
};

constexpr std::array<std::pair<QmfOperation, VideoChannelCall>, static_cast<std::size_t>(VideoChannelCall::Count)>
    kCalls{{
        {QMF_OPERATION_CHANNEL_GET_ALL, VideoChannelCall::GetAll},
        {QMF_OPERATION_CHANNEL_GET_SETTINGS, VideoChannelCall::GetSettings},
        {QMF_OPERATION_CHANNEL_GET_INFO, VideoChannelCall::GetInfo},
        {QMF_OPERATION_CHANNEL_GET, VideoChannelCall::Get},
        {QMF_OPERATION_CHANNEL_GET_RESOLUTIONS, VideoChannelCall::GetResolutions},
    }};

State& TheState();

// The library copies each record while the visit runs, so the lock is held only here and the
// library never calls back into this state from inside a visit.
void ListChannels(gpointer, QmfChannelVisitor visit, gpointer visitData)
{
    auto& state = TheState();
    const std::lock_guard lock(state.mutex);
    for (const auto& channel : state.channels) {
        std::vector<QmfResolution> resolutions;
        resolutions.reserve(channel.resolutions.size());
        for (const auto& resolution : channel.resolutions) {
            resolutions.push_back({resolution.width, resolution.height});
        }
        QmfChannelRecord record{};
        record.has_id = channel.id.has_value();
        record.id = channel.id.value_or(0);
        record.has_type_id = channel.typeId.has_value();
        record.type_id = channel.typeId.value_or(0);
        record.type = channel.type ? channel.type->c_str() : nullptr;
        record.enabled = channel.enabled;
        record.layout = channel.layout ? channel.layout->c_str() : nullptr;
        record.has_source = channel.source.has_value();
        record.source = channel.source.value_or(0);
        record.resolutions = resolutions.data();
        record.resolution_count = resolutions.size();
        visit(&record, visitData);
    }
}

gboolean TakeFailure(gpointer, QmfOperation operation, gchar** message)
{
    auto& state = TheState();
    const std::lock_guard lock(state.mutex);
    for (const auto& [op, call] : kCalls) {
        auto& failure = state.failures[static_cast<std::size_t>(call)];
        if (op != operation || !failure) {
            continue;
        }
        *message = *failure ? g_strdup((*failure)->c_str()) : nullptr;
        failure.reset();
        return TRUE;
    }
    return FALSE;
}

// Never destroyed, and installed when the simulator loads, so the library has its device
// for the whole life of the process, whether or not a test touches this interface.
State& TheState()
{
    static auto* state = [] {
        auto* created = new State;
        const QmfProvider provider{&ListChannels, &TakeFailure, nullptr};
        qmf_set_provider(&provider);
        return created;
    }();
    return *state;
}

__attribute__((constructor)) void InstallProvider()
{
    TheState();
}

} // namespace

void VideoChannels::Reset()
{
    auto& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.channels.clear();
    state.failures = {};
}

void VideoChannels::SetChannels(const std::vector<VideoChannel>& channels)
{
    auto& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.channels = channels;
}

std::vector<VideoChannel> VideoChannels::GetChannels()
{
    auto& state = TheState();
    const std::lock_guard lock(state.mutex);
    return state.channels;
}

void VideoChannels::FailNext(VideoChannelCall call, std::optional<std::string> message)
{
    if (call >= VideoChannelCall::Count) {
        return;
    }
    auto& state = TheState();
    const std::lock_guard lock(state.mutex);
    state.failures[static_cast<std::size_t>(call)] = std::move(message);
}

} // namespace SimDriver
