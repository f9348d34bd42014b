/*
 * Pairs a packet type registry with the core context it was built on; the derived managers add the
 * connections.
 */
#pragma once

#include "VXR/Core/CoreContextProvider.hpp"
#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Export.hpp"
#include "VXR/Network/PacketManager.hpp"

namespace VXR::Network {

// The connections of one role, and the packet types they carry.
class VXR_EXPORT ConnectionManagerBase {
public:
    // Both references are kept, events inside the packet manager, so both objects must outlive
    // this one.
    ConnectionManagerBase(Core::CoreContextProvider& core, EventSystem::EventManager& events)
        : m_Core(core), m_PacketManager(core, events)
    {}
    ConnectionManagerBase(const ConnectionManagerBase&) = delete;
    ConnectionManagerBase& operator=(const ConnectionManagerBase&) = delete;
    virtual ~ConnectionManagerBase();

    PacketManager& GetPacketManager() { return m_PacketManager; }
    Core::CoreContextProvider& GetCoreContext() { return m_Core; }

private:
    Core::CoreContextProvider& m_Core;
    // Destroyed after the members of a derived class, whose connections refer to it.
    PacketManager m_PacketManager;
};

} // namespace VXR::Network
