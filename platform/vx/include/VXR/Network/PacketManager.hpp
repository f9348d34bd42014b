#pragma once

#include "VXR/Core/CoreContextProvider.hpp"
#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Export.hpp"
#include "VXR/Network/PacketTypeHandlerBase.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace VXR::Network {

// The registered packet types of a process, each with its handler.
class VXR_EXPORT PacketManager {
public:
    PacketManager(Core::CoreContextProvider& core, EventSystem::EventManager& events) : m_Core(core), m_Events(events) {}
    PacketManager(const PacketManager&) = delete;
    PacketManager& operator=(const PacketManager&) = delete;

    // Defined with the packet templates (Common/Network/PacketManager.hpp).
    template <typename TPacket>
    void RegisterPacketType();
    template <typename TPacket>
    void UnregisterPacketType();

    // Removes the handler of the identifier, if there is one.
    void UnregisterPacketType(std::uint64_t packetTypeID);

    bool IsPacketTypeRegistered(std::uint64_t packetTypeID) const;

    // Runs the action with the handler of the identifier under the read lock, so the handler
    // cannot go away meanwhile; false when no handler is registered under it.
    bool WithPacketTypeHandler(std::uint64_t packetTypeID, const std::function<void(PacketTypeHandlerBase&)>& action) const;

private:
    mutable std::shared_mutex m_Lock;
    std::unordered_map<std::uint64_t, std::unique_ptr<PacketTypeHandlerBase>> m_Handlers;
    Core::CoreContextProvider& m_Core;
    EventSystem::EventManager& m_Events;
};

} // namespace VXR::Network
