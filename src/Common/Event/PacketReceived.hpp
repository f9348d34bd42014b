#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionBase.hpp"
#include "VXR/Network/PacketHeader.hpp"

#include <memory>

namespace VXR::Event {

// A packet of type TPacket arrived on a connection; fired on the core context thread.
template <typename TPacket>
struct VXR_EXPORT PacketReceived {
    std::weak_ptr<Network::ConnectionBase> connection;
    Network::PacketHeader header;
    std::shared_ptr<TPacket> packet;
};

} // namespace VXR::Event
