#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/LibraryHost.hpp"
#include "support/OutputCapture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

using namespace VXR::ImagePipeline;
using VXR::Event::EdgeUnsubscribed;
using VXR::Network::PacketTypeHandler;
using VXR::Packet::Transform::Data;
using VXR::TransformSystem::TransformTypeHandler;
using VXR::TransformSystem::TransformTypeHandlerBase;

template <typename T>
std::uint64_t PacketID()
{
    return PacketTypeHandler<Data<T>>::GetPacketTypeID();
}

class TransformTypeRegistryTest : public ::testing::Test {
protected:
    template <typename T>
    void Register()
    {
        host.core.Invoke([&] { host.transformTypes.RegisterTransformTypeBase<TransformTypeHandler<T>>(host.connections); });
    }
    template <typename T>
    void Unregister()
    {
        host.core.Invoke([&] { host.transformTypes.UnregisterTransformType<T>(); });
    }
    template <typename T>
    std::size_t PacketListeners()
    {
        return host.core.Invoke([&]() -> std::size_t {
            auto* handler = host.events.GetEventTypeHandler<VXR::Event::PacketReceived<Data<T>>>(false);
            return handler ? handler->GetListenerCount() : 0;
        });
    }
    std::size_t UnsubscribeListeners()
    {
        return host.core.Invoke([&]() -> std::size_t {
            auto* handler = host.events.GetEventTypeHandler<VXR::Event::EdgeUnsubscribed>(false);
            return handler ? handler->GetListenerCount() : 0;
        });
    }
    template <typename T>
    std::string Failure(void (TransformTypeRegistryTest::*operation)())
    {
        try {
            (this->*operation)();
        } catch (const VXR::Exception::Base& e) {
            return e.what();
        }
        return "no exception";
    }

    VXR::Testing::LibraryHost host;
};

TEST_F(TransformTypeRegistryTest, RegisteringAddsHandlerPacketTypeAndListeners)
{
    VXR::Testing::OutputCapture capture;
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Verbose;
    Register<TransformTypeCrop>();
    const auto& handlers = host.transformTypes.GetTransformTypeHandlers();
    ASSERT_EQ(handlers.size(), 1U);
    const auto id = TransformTypeHandlerBase<TransformTypeCrop>::GetTransformTypeID();
    ASSERT_TRUE(handlers.contains(id));
    EXPECT_EQ(handlers.at(id)->GetTransformTypeName(), "VXR::ImagePipeline::TransformTypeCrop");
    EXPECT_TRUE(host.Packets().IsPacketTypeRegistered(PacketID<TransformTypeCrop>()));
    EXPECT_EQ(PacketListeners<TransformTypeCrop>(), 1U);
    EXPECT_EQ(UnsubscribeListeners(), 1U);
    EXPECT_NE(capture.Out().find("<7>[VERBOSE] [TransformSystem] Registered transform: [VXR::ImagePipeline::TransformTypeCrop]\n"),
        std::string::npos)
        << capture.Out();
}

TEST_F(TransformTypeRegistryTest, SecondRegistrationIsRefusedAndTheFirstStays)
{
    Register<TransformTypeMatrix>();
    EXPECT_EQ(Failure<TransformTypeMatrix>(&TransformTypeRegistryTest::Register<TransformTypeMatrix>),
        "ASSERT: Transform type: 'VXR::ImagePipeline::TransformTypeMatrix' is already registered!");
    EXPECT_EQ(host.transformTypes.GetTransformTypeHandlers().size(), 1U);
    EXPECT_TRUE(host.Packets().IsPacketTypeRegistered(PacketID<TransformTypeMatrix>()));
    EXPECT_EQ(PacketListeners<TransformTypeMatrix>(), 1U);
}

TEST_F(TransformTypeRegistryTest, UnregisteringWhatIsNotRegistered)
{
    VXR::Testing::OutputCapture capture;
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Debug;
    const auto id = TransformTypeHandlerBase<TransformTypeCrop>::GetTransformTypeID();
    EXPECT_EQ(Failure<TransformTypeCrop>(&TransformTypeRegistryTest::Unregister<TransformTypeCrop>),
        "ASSERT: Transform type with id: '" + std::to_string(id) + "' is not registered!");
    EXPECT_EQ(capture.Out(), "");
}

TEST_F(TransformTypeRegistryTest, UnregisteringUndoesEverything)
{
    Register<TransformTypeTableSmallX2>();
    Register<TransformTypeMatrix>();
    VXR::Testing::OutputCapture capture;
    VXR::Log::s_PrintLevel = VXR::EnumLogLevel::Verbose;
    Unregister<TransformTypeTableSmallX2>();
    EXPECT_EQ(capture.Out(),
        "<7>[VERBOSE] [TransformSystem] Unregistered transform: [VXR::ImagePipeline::TransformTypeTable<33024, 2>]\n");
    EXPECT_FALSE(host.Packets().IsPacketTypeRegistered(PacketID<TransformTypeTableSmallX2>()));
    EXPECT_EQ(PacketListeners<TransformTypeTableSmallX2>(), 0U);
    EXPECT_EQ(UnsubscribeListeners(), 1U);
    EXPECT_TRUE(host.Packets().IsPacketTypeRegistered(PacketID<TransformTypeMatrix>()));

    const auto id = TransformTypeHandlerBase<TransformTypeTableSmallX2>::GetTransformTypeID();
    Register<TransformTypeTableSmallX2>();
    EXPECT_TRUE(host.transformTypes.GetTransformTypeHandlers().contains(id));
}

TEST_F(TransformTypeRegistryTest, FailedConstructionUndoesOnlyItsOwnSteps)
{
    // Someone else registered the packet type: the construction fails at its first step and
    // must leave that registration alone.
    host.Packets().RegisterPacketType<Data<TransformTypeMatrix>>();
    EXPECT_EQ(Failure<TransformTypeMatrix>(&TransformTypeRegistryTest::Register<TransformTypeMatrix>),
        "ASSERT: Packet type: 'VXR::Packet::Transform::Data<VXR::ImagePipeline::TransformTypeMatrix>' is already "
        "registered!");
    EXPECT_TRUE(host.transformTypes.GetTransformTypeHandlers().empty());
    EXPECT_TRUE(host.Packets().IsPacketTypeRegistered(PacketID<TransformTypeMatrix>()));
    EXPECT_EQ(UnsubscribeListeners(), 0U);

    // Away from the core thread the listeners cannot attach: the packet type this construction
    // registered goes again.
    try {
        host.transformTypes.RegisterTransformTypeBase<TransformTypeHandler<TransformTypeCrop>>(host.connections);
        ADD_FAILURE() << "registered away from the core thread";
    } catch (const VXR::Exception::Base& e) {
        EXPECT_STREQ(e.what(), "ASSERT: EventManager: Function not called from the core context thread!");
    }
    EXPECT_TRUE(host.transformTypes.GetTransformTypeHandlers().empty());
    EXPECT_FALSE(host.Packets().IsPacketTypeRegistered(PacketID<TransformTypeCrop>()));
    Register<TransformTypeCrop>();
    EXPECT_EQ(PacketListeners<TransformTypeCrop>(), 1U);
}

TEST_F(TransformTypeRegistryTest, DroppingHandlersAwayFromTheCoreThreadIsRefusedAndChangesNothing)
{
    Register<TransformTypeCrop>();
    Register<TransformTypeMatrix>();
    VXR::Testing::OutputCapture capture;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"unregister", [&] { host.transformTypes.UnregisterTransformType<TransformTypeCrop>(); }},
        {"clear", [&] { host.transformTypes.Clear(); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " accepted away from the core thread";
        } catch (const VXR::Exception::Base& e) {
            EXPECT_STREQ(e.what(), "ASSERT: TransformTypeManager: Function not called from the core context thread!")
                << name;
        }
        EXPECT_EQ(host.transformTypes.GetTransformTypeHandlers().size(), 2U) << name;
        EXPECT_TRUE(host.Packets().IsPacketTypeRegistered(PacketID<TransformTypeCrop>())) << name;
        EXPECT_EQ(UnsubscribeListeners(), 2U) << name;
    }
    EXPECT_EQ(capture.Err(), "");

    // Every listener still belongs to a live handler: an unsubscription reaches them safely.
    host.core.Invoke([&] { host.events.GetEventTypeHandler<EdgeUnsubscribed>(false)->FireEvent({}); });
    host.core.Invoke([&] { host.transformTypes.Clear(); });
    EXPECT_TRUE(host.transformTypes.GetTransformTypeHandlers().empty());
    EXPECT_EQ(UnsubscribeListeners(), 0U);
    EXPECT_EQ(PacketListeners<TransformTypeMatrix>(), 0U);
    EXPECT_FALSE(host.Packets().IsPacketTypeRegistered(PacketID<TransformTypeCrop>()));
}

} // namespace
