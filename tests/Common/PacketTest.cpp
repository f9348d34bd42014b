#include "Common/Network/PacketManager.hpp"
#include "Common/TransformTypes.hpp"

#include "support/LibraryHost.hpp"
#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

using namespace VXR::ImagePipeline;
using VXR::GraphSystem::NodeID;
using VXR::Network::PacketHeader;
using VXR::Network::PacketTypeHandler;
using VXR::Packet::Transform::Data;

template <typename T>
using Received = VXR::Event::PacketReceived<Data<T>>;

template <typename E>
struct Recorder : VXR::EventSystem::IEventListener<E> {
    void OnEvent(const E& event) override { received.push_back(event); }
    std::vector<E> received;
};

class PacketTest : public ::testing::Test {
protected:
    template <typename T>
    PacketTypeHandler<Data<T>> MakeHandler()
    {
        return PacketTypeHandler<Data<T>>(host.core.Core(), host.events);
    }

    VXR::Testing::LibraryHost host;
};

TEST_F(PacketTest, NewCropPacketIsZeroButFlagAndNodes)
{
    const auto handler = MakeHandler<TransformTypeCrop>();
    const auto packet = handler.InstantiatePacketType([](std::uint32_t) {});
    std::array<std::uint8_t, 44> bytes{};
    static_assert(sizeof(Data<TransformTypeCrop>) == bytes.size());
    std::memcpy(bytes.data(), packet.get(), bytes.size());
    // The host's default node, with its padding byte left zero.
    alignas(NodeID) std::array<std::uint8_t, sizeof(NodeID)> node{};
    new (node.data()) NodeID();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i >= 8 && i < 20) {
            EXPECT_EQ(bytes[i], node[(i - 8) % 6]) << i;
        } else {
            EXPECT_EQ(bytes[i], i == 0 ? 1 : 0) << i;
        }
    }
    EXPECT_EQ(static_cast<const Data<TransformTypeCrop>*>(packet.get())->edge,
        VXR::GraphSystem::EdgeID(NodeID(), NodeID(), 0));
}

TEST_F(PacketTest, ReleaseCallbackOnceAfterTheLastOwner)
{
    const auto handler = MakeHandler<TransformTypeTableLargeX4>();
    std::vector<std::uint32_t> released;
    auto packet = handler.InstantiatePacketType([&](std::uint32_t size) { released.push_back(size); });
    auto copy = packet;
    packet.reset();
    EXPECT_TRUE(released.empty());
    copy.reset();
    EXPECT_EQ(released, (std::vector<std::uint32_t>{4861512}));
}

TEST_F(PacketTest, PacketWithoutReleaseCallbackIsRefused)
{
    const auto handler = MakeHandler<TransformTypeCrop>();
    // Accepted, the packet would end the process when freed.
    try {
        const auto packet = handler.InstantiatePacketType({});
        ADD_FAILURE() << "made a packet without a release callback";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(),
            "ASSERT: Packet type: 'VXR::Packet::Transform::Data<VXR::ImagePipeline::TransformTypeCrop>' cannot be "
            "instantiated without a release callback!");
    }
}

TEST_F(PacketTest, SizeMismatchIsRefusedAndQueuesNothing)
{
    auto handler = MakeHandler<TransformTypeMatrix>();
    Recorder<Received<TransformTypeMatrix>> listener;
    host.core.Invoke([&] { host.events.AddEventListener<Received<TransformTypeMatrix>>(&listener); });
    PacketHeader header;
    header.size = 111;
    try {
        handler.HandlePacket(nullptr, header, handler.InstantiatePacketType([](std::uint32_t) {}));
        ADD_FAILURE() << "accepted a packet of the wrong size";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(),
            "ASSERT: Error: packet size mismatch: 'sizeof(VXR::Packet::Transform::Data<VXR::ImagePipeline::"
            "TransformTypeMatrix>): 112 != 111'!");
    }
    host.core.Drain();
    host.core.Invoke([&] {
        EXPECT_TRUE(listener.received.empty());
        host.events.RemoveEventListener<Received<TransformTypeMatrix>>(&listener);
    });
}

TEST_F(PacketTest, WithoutListenerThePacketIsDroppedSilently)
{
    VXR::Testing::OutputCapture capture;
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Debug;
    auto handler = MakeHandler<TransformTypeCrop>();
    std::atomic<int> released = 0;
    PacketHeader header;
    header.size = sizeof(Data<TransformTypeCrop>);
    handler.HandlePacket(nullptr, header, handler.InstantiatePacketType([&](std::uint32_t size) {
        EXPECT_EQ(size, 44U);
        ++released;
    }));
    host.core.Drain();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(capture.Out() + capture.Err(), "");
    host.core.Invoke([&] { EXPECT_EQ(host.events.GetEventTypeHandler<Received<TransformTypeCrop>>(false), nullptr); });
}

TEST_F(PacketTest, EventFiresOnALaterTurnEvenOnTheCoreThread)
{
    auto handler = MakeHandler<TransformTypeCrop>();
    Recorder<Received<TransformTypeCrop>> listener;
    std::shared_ptr<void> packet = handler.InstantiatePacketType([](std::uint32_t) {});
    static_cast<Data<TransformTypeCrop>*>(packet.get())->data.width = 640;
    PacketHeader header;
    header.size = sizeof(Data<TransformTypeCrop>);
    header.sender = 9;
    host.core.Invoke([&] {
        host.events.AddEventListener<Received<TransformTypeCrop>>(&listener);
        handler.HandlePacket(nullptr, header, packet);
        EXPECT_TRUE(listener.received.empty());
    });
    host.core.Drain();
    host.core.Invoke([&] {
        ASSERT_EQ(listener.received.size(), 1U);
        const auto& event = listener.received[0];
        // The very object that was handed over, not a copy of its bytes.
        EXPECT_EQ(event.packet.get(), packet.get());
        EXPECT_EQ(event.packet->data.width, 640U);
        EXPECT_EQ(event.header.sender, 9);
        listener.received.clear();
        host.events.RemoveEventListener<Received<TransformTypeCrop>>(&listener);
    });
}

TEST_F(PacketTest, RegistrationRefusesDuplicatesAndLogs)
{
    VXR::Testing::OutputCapture capture;
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Verbose;
    auto& packets = host.Packets();
    packets.RegisterPacketType<Data<TransformTypeCrop>>();
    const auto id = PacketTypeHandler<Data<TransformTypeCrop>>::GetPacketTypeID();
    EXPECT_EQ(capture.Out(), "<7>[VERBOSE] [Network] Registered packet: [Name: "
                             "'VXR::Packet::Transform::Data<VXR::ImagePipeline::TransformTypeCrop>', ID: '" +
                                 std::to_string(id) + "']\n");
    try {
        packets.RegisterPacketType<Data<TransformTypeCrop>>();
        ADD_FAILURE() << "registered twice";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(), "ASSERT: Packet type: 'VXR::Packet::Transform::Data<VXR::ImagePipeline::TransformTypeCrop>' "
                               "is already registered!");
    }
    // The lock was released on the way out.
    EXPECT_NO_THROW(packets.RegisterPacketType<Data<TransformTypeMatrix>>());
    EXPECT_TRUE(packets.IsPacketTypeRegistered(id));
    packets.UnregisterPacketType<Data<TransformTypeCrop>>();
    EXPECT_FALSE(packets.IsPacketTypeRegistered(id));
    EXPECT_NO_THROW(packets.UnregisterPacketType<Data<TransformTypeCrop>>());
}

TEST_F(PacketTest, QueuedPacketOutlivesItsUnregisteredType)
{
    auto& packets = host.Packets();
    packets.RegisterPacketType<Data<TransformTypeMatrix>>();
    Recorder<Received<TransformTypeMatrix>> listener;
    const auto id = PacketTypeHandler<Data<TransformTypeMatrix>>::GetPacketTypeID();
    host.core.Invoke([&] {
        host.events.AddEventListener<Received<TransformTypeMatrix>>(&listener);
        packets.WithPacketTypeHandler(id, [](VXR::Network::PacketTypeHandlerBase& handler) {
            PacketHeader header;
            header.size = handler.GetPacketSize();
            handler.HandlePacket(nullptr, header, handler.InstantiatePacketType([](std::uint32_t) {}));
        });
        // The handler that queued the task goes before the task runs.
        packets.UnregisterPacketType(id);
    });
    host.core.Drain();
    host.core.Invoke([&] {
        EXPECT_EQ(listener.received.size(), 1U);
        listener.received.clear();
        host.events.RemoveEventListener<Received<TransformTypeMatrix>>(&listener);
    });
}

} // namespace
