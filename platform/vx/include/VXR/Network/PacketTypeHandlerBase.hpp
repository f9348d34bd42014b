#pragma once

#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionBase.hpp"
#include "VXR/Network/PacketHeader.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VXR::Network {

// What the connection layer knows of a packet type: it asks for an empty packet, reads the
// bytes into it and hands it over.
class VXR_EXPORT PacketTypeHandlerBase {
public:
    using ReleaseCallback = std::function<void(std::uint32_t size)>;

    PacketTypeHandlerBase() = default;
    PacketTypeHandlerBase(const PacketTypeHandlerBase&) = delete;
    PacketTypeHandlerBase& operator=(const PacketTypeHandlerBase&) = delete;
    virtual ~PacketTypeHandlerBase();

    virtual void HandlePacket(const std::shared_ptr<ConnectionBase>& connection, const PacketHeader& header,
        const std::shared_ptr<void>& packet) = 0;
    // The callback is told the packet's size once its memory has been freed.
    virtual std::shared_ptr<void> InstantiatePacketType(const ReleaseCallback& onRelease) const = 0;
    virtual std::uint32_t GetPacketSize() = 0;
    virtual std::string GetPacketName() = 0;
};

} // namespace VXR::Network
