// Arbitrary transform records of every type through the client's real update path (the packet
// handler, the transform type handler and its cache) and then the plugin's transformer for the
// type, each point alone and the points as one list in every variant of the list path the
// processor can run: no record may crash a client, and a list must map exactly as its points do
// one by one.
//
// Input: one byte choosing the type (in the order the plugin registers them), one byte telling
// how many points follow (up to 7, each two doubles), then the record's bytes; a record shorter
// than its type is zero past its end, as a fresh packet is. A record of several tables is split
// evenly between them.

#include "Library/Plugin.hpp"

#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Log/Log.hpp"
#include "Common/Network/PacketTypeHandler.hpp"
#include "Common/TransformTypes.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

using VXR::Coordinate::Cartesian2D;
using VXR::GraphSystem::EdgeID;
using VXR::GraphSystem::NodeID;
using VXR::ImagePipeline::Library::TableMapper;
using VXR::ImagePipeline::Library::TransformerCrop;
using VXR::PluginSystem::Library::ClientHost;

const NodeID kFrom(VXR::Space(VXR::EnumSpace::SENSOR, 0));
const NodeID kTo(VXR::Space(VXR::EnumSpace::YUV, 0));
const EdgeID kEdge(kFrom, kTo);

constexpr std::size_t kMaxPoints = 7;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "TransformRecordsFuzz: %s\n", what);
        std::abort();
    }
}

// Inside, on and outside the picture, and values no picture has.
std::vector<Cartesian2D> FixedPoints()
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {{0.0, 0.0}, {1.0, 1.0}, {0.5, 0.5}, {0.25, 0.75}, {0.999, 0.001}, {0.0625, 0.9375}, {-0.5, 0.5},
        {2.0, -3.0}, {nan, 0.5}, {0.5, nan}, {inf, -inf}, {1e300, -1e300}, {5e-324, 1.0}};
}

bool SameBits(const Cartesian2D& a, const Cartesian2D& b)
{
    return std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0;
}

// One client host for the whole run, as in a client process, with the plugin set up and the
// edge subscribed.
struct Harness {
    ClientHost host;
    std::unique_ptr<VXR::ImagePipeline::Library::Plugin> plugin;
    // Bytes of packets made and not yet freed.
    std::shared_ptr<std::atomic<std::uint64_t>> packetBytes = std::make_shared<std::atomic<std::uint64_t>>(0);
};

Harness* g_Harness = nullptr;

template <typename T>
void CopyRecord(T& record, const std::uint8_t* data, std::size_t size)
{
    if constexpr (requires { T::kTableCount; }) {
        const std::size_t part = size / T::kTableCount;
        for (std::size_t k = 0; k < T::kTableCount; ++k) {
            std::memcpy(static_cast<void*>(&record.tables[k]), data + k * part, std::min(part, sizeof(record.tables[k])));
        }
    } else {
        std::memcpy(static_cast<void*>(&record), data, std::min(size, sizeof(T)));
    }
}

// The packet as the connection layer makes and hands it over, then the cache's answer.
template <typename T>
bool Deliver(const std::uint8_t* data, std::size_t size)
{
    using Packet = VXR::Packet::Transform::Data<T>;
    auto& host = g_Harness->host;
    host.GetCore().Invoke([&] {
        auto& packets = host.GetConnectionManager().GetPacketManager();
        const auto id = VXR::Network::PacketTypeHandler<Packet>::GetPacketTypeID();
        const bool known = packets.WithPacketTypeHandler(id, [&](VXR::Network::PacketTypeHandlerBase& handler) {
            auto counter = g_Harness->packetBytes;
            *counter += sizeof(Packet);
            const auto packet = handler.InstantiatePacketType([counter](std::uint32_t bytes) { *counter -= bytes; });
            auto& typed = *static_cast<Packet*>(packet.get());
            CopyRecord(typed.data, data, size);
            typed.edge = kEdge;
            VXR::Network::PacketHeader header;
            header.size = sizeof(Packet);
            header.packetTypeID = id;
            handler.HandlePacket(nullptr, header, packet);
        });
        Check(known, "the plugin did not register the packet type");
    });
    // The packet's event is queued, never fired at once.
    return host.GetCore().Invoke([&] {
        const auto& handlers = host.GetTransformTypeManager().GetTransformTypeHandlers();
        const auto it = handlers.find(VXR::Core::TypeHash<T>());
        Check(it != handlers.end(), "the plugin did not register the transform type");
        return dynamic_cast<VXR::TransformSystem::Library::ITransformTypeHandlerLibrary&>(*it->second).HasData(kEdge);
    });
}

// Every point alone, which the executor maps point by point, then all of them as one list,
// which goes through the transformer's list path where it has one.
void MapAndCompare(const std::vector<Cartesian2D>& points, bool cached)
{
    ClientHost::Points in;
    for (const auto& point : points) {
        in.push_back({point});
    }
    in.push_back(points);
    ClientHost::Points out;
    const bool mapped = g_Harness->host.TransformPoints(kFrom, kTo, in, out);
    Check(mapped == cached, "mapping does not follow whether the record was taken");
    if (!mapped) {
        return;
    }
    Check(out.size() == in.size(), "a mapping lost a list");
    std::vector<Cartesian2D> one;
    for (std::size_t i = 0; i < points.size(); ++i) {
        one.insert(one.end(), out[i].begin(), out[i].end());
    }
    const auto& list = out.back();
    Check(list.size() == one.size(), "the list path maps other points than the points alone");
    for (std::size_t i = 0; i < list.size(); ++i) {
        Check(SameBits(list[i], one[i]), "the list path gives other bits than the points alone");
    }
}

template <typename T>
void Run(const std::vector<Cartesian2D>& points, const std::uint8_t* data, std::size_t size)
{
    auto& host = g_Harness->host;
    host.UpdateGraph([](VXR::GraphSystem::TransformGraph& graph) {
        graph.Clear();
        graph.AddNode(kFrom, VXR::Resolution{1920, 1080});
        graph.AddNode(kTo, VXR::Resolution{1280, 720});
        graph.AddEdge(kEdge, VXR::Core::TypeHash<T>());
    });
    const bool cached = Deliver<T>(data, size);

    // Every instruction-set variant of the list path the processor can run.
    if constexpr (std::is_same_v<T, VXR::ImagePipeline::TransformTypeCrop>) {
        for (const bool baseline : {false, true}) {
            TransformerCrop::ForceBaselineForTesting(baseline);
            MapAndCompare(points, cached);
        }
        TransformerCrop::ForceBaselineForTesting(false);
    } else if constexpr (requires { T::kTableCount; }) {
        for (const auto variant : TableMapper::AvailableVariants()) {
            TableMapper::ForceVariantForTesting(variant);
            MapAndCompare(points, cached);
        }
        TableMapper::ForceVariantForTesting(std::nullopt);
    } else {
        MapAndCompare(points, cached);
    }

    // The record goes with the edge's subscription, as when the daemon drops it.
    host.GetCore().Invoke([&] {
        host.GetEventManager().GetEventTypeHandler<VXR::Event::EdgeUnsubscribed>(true)->FireEvent({kEdge});
    });
    Check(*g_Harness->packetBytes == 0, "a delivered packet was never freed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VXR::Log::s_Enabled = false;
    g_Harness = new Harness;
    g_Harness->host.GetCore().Invoke([] {
        g_Harness->plugin = std::make_unique<VXR::ImagePipeline::Library::Plugin>();
        g_Harness->plugin->OnSetup();
    });
    g_Harness->host.GetConnectionManager().GetSubscribedEdges().Add(kEdge);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::size_t type = data[0];
    const std::size_t extra = std::min<std::size_t>(data[1] % (kMaxPoints + 1), (size - 2) / (2 * sizeof(double)));
    data += 2;
    size -= 2;
    std::vector<Cartesian2D> points = FixedPoints();
    for (std::size_t i = 0; i < extra; ++i, data += 2 * sizeof(double), size -= 2 * sizeof(double)) {
        Cartesian2D point;
        std::memcpy(&point.x, data, sizeof(double));
        std::memcpy(&point.y, data + sizeof(double), sizeof(double));
        points.push_back(point);
    }

    std::size_t index = 0;
    std::size_t count = 0;
    VXR::ImagePipeline::LibraryTransformTypes::ForEach([&]<typename T>() { ++count; });
    VXR::ImagePipeline::LibraryTransformTypes::ForEach([&]<typename T>() {
        if (index++ == type % count) {
            Run<T>(points, data, size);
        }
    });
    return 0;
}
