#pragma once

#include "Common/Assert.hpp"
#include "Common/Event/PacketReceived.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"

#include "VXR/Core/CoreContextProvider.hpp"
#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/Export.hpp"
#include "VXR/Network/PacketTypeHandlerBase.hpp"

#include <boost/asio/post.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace VXR::Network {

// The packet manager's handler of one packet type: makes empty packets for the connection
// layer, checks a received packet's size and fires its event on the core context.
template <typename TPacket>
class VXR_EXPORT PacketTypeHandler final : public PacketTypeHandlerBase {
public:
    PacketTypeHandler(Core::CoreContextProvider& core, EventSystem::EventManager& events) : m_Core(core), m_Events(events)
    {}

    static std::uint64_t GetPacketTypeID() { return Core::TypeHash<TPacket>(); }
    static const std::string& GetName() { return Core::TypeName<TPacket>(); }

    void HandlePacket(const std::shared_ptr<ConnectionBase>& connection, const PacketHeader& header,
        const std::shared_ptr<void>& packet) override
    {
        VXR::Assert(header.size == sizeof(TPacket), [&] {
            return "Error: packet size mismatch: 'sizeof(" + GetPacketName() + "): " + std::to_string(GetPacketSize()) +
                   " != " + std::to_string(header.size) + "'!";
        });
        // Always queued, never fired here. The task holds the event manager, not this handler,
        // which may be unregistered before the task runs.
        boost::asio::post(m_Core.GetExecutor(), [events = &m_Events, connection, header, packet] {
            const Event::PacketReceived<TPacket> event{connection, header, std::static_pointer_cast<TPacket>(packet)};
            if (auto* handler = events->template GetEventTypeHandler<Event::PacketReceived<TPacket>>(false)) {
                handler->FireEvent(event);
            }
        });
    }

    std::shared_ptr<void> InstantiatePacketType(const ReleaseCallback& onRelease) const override
    {
        static_assert(std::is_trivially_destructible_v<TPacket>);
        // Refused here: an empty callback would throw from the deleter, which ends the process.
        VXR::Assert(static_cast<bool>(onRelease),
            [] { return "Packet type: '" + GetName() + "' cannot be instantiated without a release callback!"; });
        // Made before the packet, so nothing can fail between the packet and its owner.
        auto deleter = [onRelease](void* p) {
            ::operator delete(p);
            onRelease(static_cast<std::uint32_t>(sizeof(TPacket)));
        };
        // Zeroed once, padding included; the packet is a plain record that the zeroed memory holds.
        void* memory = ::operator new(sizeof(TPacket));
        std::memset(memory, 0, sizeof(TPacket));
        auto* packet = static_cast<TPacket*>(memory);
        packet->update = 1;
        new (&packet->edge) GraphSystem::EdgeID();
        // Should the shared ownership fail to set up, the deleter has run and the size is told.
        return std::shared_ptr<void>(packet, std::move(deleter));
    }

    std::uint32_t GetPacketSize() override { return static_cast<std::uint32_t>(sizeof(TPacket)); }
    std::string GetPacketName() override { return GetName(); }

private:
    Core::CoreContextProvider& m_Core;
    EventSystem::EventManager& m_Events;
};

} // namespace VXR::Network
