// Arbitrary bytes from the dewarping service's side of the stream, through the real read path:
// whatever arrives, the stream either hands over a well-formed table or closes its end.

#include "FuzzProcess.hpp"

#include "Service/Dewarp/DewarpDataStream.hpp"
#include "Service/Dewarp/DewarpDataStreamTestAccess.hpp"

#include "Common/Log/Log.hpp"

#include "VXR/PluginSystem/Service/PluginAPI.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <sdbus/Bus.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using VXR::ImagePipeline::Service::DewarpDataStream;
using VXR::ImagePipeline::Service::DewarpDataStreamTestAccess;
using VXR::ImagePipeline::Service::DewarpTransformPayload;

// One host for the whole run, as in the daemon; the stream needs a bus connection it never
// uses here.
struct Harness {
    VXR::PluginSystem::Service::ServiceHost host;
    VXR::PluginSystem::Service::PluginAPI api;
    sdbus::Bus bus{sdbus::Bus::BusType::System};
};

Harness* g_Harness = nullptr;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "DewarpStreamFuzz: %s\n", what);
        std::abort();
    }
}

void CheckPayload(const DewarpTransformPayload& payload)
{
    Check(payload.table != nullptr, "payload without a table");
    const auto& info = payload.table->info;
    const std::uint64_t count = std::uint64_t{payload.metadata.width} * payload.metadata.height;
    Check(count != 0 && count <= payload.table->points.size(), "table of an impossible size");
    Check(info.pointCount == count && info.columnCount == payload.metadata.width &&
              info.rowCount == payload.metadata.height,
        "table info does not match the metadata");
    Check(info.cellWidth == payload.metadata.blockWidth && info.cellHeight == payload.metadata.blockWidth,
        "cell size is not the block width");
    for (std::uint64_t i = count; i < payload.table->points.size(); ++i) {
        const auto& point = payload.table->points[i];
        Check(point.x == 0.0F && point.y == 0.0F, "points past the count are not zero");
    }
}

void SendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // The stream closes its end on the first malformed packet; the rest is never read.
        if (sent <= 0) {
            return;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VXR::Fuzz::RequirePrivateBus("DewarpStreamFuzz");
    VXR::Log::s_Enabled = false;
    g_Harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
    auto& core = g_Harness->host.GetCore();
    std::unique_ptr<DewarpDataStream> stream;
    core.Invoke([&] {
        stream = std::make_unique<DewarpDataStream>(g_Harness->api, g_Harness->bus);
        stream->SetDewarpTransformHandler([](DewarpTransformPayload&& payload) { CheckPayload(payload); });
        DewarpDataStreamTestAccess::Connect(*stream, fds[0]);
    });
    ::close(fds[0]);

    // Written from here while the core reads, so an input larger than the socket holds flows.
    SendAll(fds[1], data, size);
    ::shutdown(fds[1], SHUT_WR);
    // The stream never writes, so the next thing this end sees is the stream closing its own:
    // the end of the stream, or a reset when it left bytes unread.
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(fds[1], &byte, 1);
    } while (got < 0 && errno == EINTR);
    Check(got == 0 || (got < 0 && errno == ECONNRESET), "the stream wrote to the service");

    core.Invoke([&] {
        Check(!DewarpDataStreamTestAccess::IsConnected(*stream), "the stream is still connected");
        stream.reset();
    });
    ::close(fds[1]);
    return 0;
}
