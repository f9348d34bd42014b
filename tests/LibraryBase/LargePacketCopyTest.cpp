// Counts large allocations to show that a received packet's bytes are allocated once and the
// cache makes its one copy of the record, nothing more.
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/AllocationHook.hpp"
#include "support/LibraryHost.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {
std::atomic<int> g_LargeAllocations = 0;
constexpr std::size_t kLarge = 4'000'000;

} // namespace

void OnAllocation(std::size_t size)
{
    if (size >= kLarge) {
        ++g_LargeAllocations;
    }
}

namespace {

using namespace VXR::ImagePipeline;
using VXR::Packet::Transform::Data;
using VXR::TransformSystem::TransformTypeHandler;
using VXR::TransformSystem::TransformTypeHandlerBase;

TEST(LargePacketCopyTest, LargestPacketIsNeverCopied)
{
    VXR::Testing::LibraryHost host;
    using Table = TransformTypeTableLargeX4;
    host.core.Invoke([&] { host.transformTypes.RegisterTransformTypeBase<TransformTypeHandler<Table>>(host.connections); });
    const VXR::GraphSystem::EdgeID edge;
    host.connections.GetSubscribedEdges().Add(edge);
    {
        VXR::Testing::PacketWriter writer(host.connections);
        // The writer's own packet, made before counting starts.
        auto packet = std::make_unique<Data<Table>>();
        packet->data.tables[3].points[151916] = {1.0F, 2.0F};
        g_LargeAllocations = 0;
        writer.Write(*packet);
        ASSERT_TRUE(VXR::Testing::WaitOnCore(host.core, [&] {
            const auto& handler = dynamic_cast<TransformTypeHandler<Table>&>(
                *host.transformTypes.GetTransformTypeHandlers().at(TransformTypeHandlerBase<Table>::GetTransformTypeID()));
            const auto record = handler.GetCache().GetTransformData(edge);
            return record && record->tables[3].points[151916].y == 2.0F;
        }));
        // One packet read from the socket, one record in the cache.
        EXPECT_EQ(g_LargeAllocations, 2);
        EXPECT_TRUE(VXR::Testing::WaitOnCore(host.core, [&] { return host.connections.GetPacketBytesInUse() == 0; }));
    }
    host.connections.CloseAll();
    EXPECT_TRUE(VXR::Testing::WaitOnCore(host.core, [&] { return host.connections.GetConnectionCount() == 0; }));
    host.core.Invoke([&] { host.transformTypes.UnregisterTransformType<Table>(); });
}

} // namespace
