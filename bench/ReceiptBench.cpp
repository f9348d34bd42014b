// Receipt of one table packet, from the socket write to the record in the client's cache, beside
// a plain read of the same bytes from the same kind of socketpair.
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "PlainRead.hpp"

#include "support/LibraryHost.hpp"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace VXR::ImagePipeline::Bench {

namespace {

using Event::Transform::DataRegistered;
using GraphSystem::EdgeID;
using GraphSystem::NodeID;
using Packet::Transform::Data;
using TransformSystem::TransformTypeHandler;
using TransformSystem::TransformTypeHandlerBase;

struct RegisteredListener : EventSystem::IEventListener<DataRegistered> {
    void OnEvent(const DataRegistered& event) override
    {
        if (event.edge == kEdge) {
            arrivals.Signal(event.timestamp);
        }
    }
    Arrivals arrivals;
};

template <typename T>
void Receipt(benchmark::State& state)
{
    using PacketT = Data<T>;
    Testing::LibraryHost host;
    Testing::PacketWriter writer(host.connections);
    RegisteredListener listener;
    host.core.Invoke([&] {
        host.transformTypes.RegisterTransformTypeBase<TransformTypeHandler<T>>(host.connections);
        host.events.AddEventListener<DataRegistered>(&listener);
    });

    // As the client host records the daemon's answer to a subscription.
    host.connections.GetSubscribedEdges().Add(kEdge);
    auto packet = std::make_unique<PacketT>();
    packet->edge = kEdge;
    auto& marker = packet->data.tables[T::kTableCount - 1].info.pointCount;

    // The first arrival creates the cache entry; later ones replace it, as in steady use.
    writer.Write(*packet);
    bool ok = listener.arrivals.WaitFor(0);
    if (!ok) {
        state.SkipWithError("first packet never arrived");
    }

    std::int64_t done = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!ok) {
            continue;
        }
        ++packet->timestamp;
        marker = static_cast<std::uint32_t>(packet->timestamp);
        writer.Write(*packet);
        if (!listener.arrivals.WaitFor(packet->timestamp)) {
            state.SkipWithError("packet never reached the cache");
            ok = false;
            continue;
        }
        ++done;
    }
    const auto elapsed = Clock::now() - start;

    if (ok && done > 0) {
        const auto record = host.core.Invoke([&] {
            const auto& handlers = host.transformTypes.GetTransformTypeHandlers();
            auto& handler = dynamic_cast<TransformTypeHandler<T>&>(*handlers.at(TransformTypeHandlerBase<T>::GetTransformTypeID()));
            return handler.GetCache().GetTransformData(kEdge);
        });
        if (!record || record->tables[T::kTableCount - 1].info.pointCount != marker) {
            state.SkipWithError("cache holds another record than the last one written");
        }
        const auto plain = PlainRates().find(sizeof(PacketT));
        if (plain != PlainRates().end() && plain->second > 0) {
            // Percent, since the console would print a fraction with a milli suffix.
            state.counters["pct_of_plain"] = 100.0 * Rate(sizeof(PacketT), done, elapsed) / plain->second;
        }
    }

    host.core.Invoke([&] { host.events.RemoveEventListener<DataRegistered>(&listener); });
    host.connections.CloseAll();
    if (!Testing::WaitOnCore(host.core, [&] { return host.connections.GetConnectionCount() == 0; })) {
        state.SkipWithError("connections did not close");
    }
    host.core.Invoke([&] { host.transformTypes.UnregisterTransformType<T>(); });
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof(PacketT)));
}

// Each size's plain read runs just before its receipt, so the share compares neighbours in time.
#define VXR_RECEIPT_PAIR(T)                                                                                           \
    BENCHMARK_TEMPLATE(PlainRead, T)->UseRealTime()->Unit(benchmark::kMicrosecond);                                 \
    BENCHMARK_TEMPLATE(Receipt, T)->UseRealTime()->Unit(benchmark::kMicrosecond)

VXR_RECEIPT_PAIR(TransformTypeTableSmallX1);
VXR_RECEIPT_PAIR(TransformTypeTableSmallX2);
VXR_RECEIPT_PAIR(TransformTypeTableSmallX4);
VXR_RECEIPT_PAIR(TransformTypeTableLargeX1);
VXR_RECEIPT_PAIR(TransformTypeTableLargeX2);
VXR_RECEIPT_PAIR(TransformTypeTableLargeX4);

} // namespace

} // namespace VXR::ImagePipeline::Bench
