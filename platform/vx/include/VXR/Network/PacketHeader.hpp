#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace VXR::Network {

// The envelope in front of every packet on a connection.
struct PacketHeader {
    std::uint32_t size = 0; // bytes of the packet that follows
    std::uint32_t reserved0 = 0;
    std::uint64_t packetTypeID = 0;
    std::uint8_t sender = 0;
    std::uint8_t reserved1[3] = {};
    std::uint32_t reserved2 = 0;
};

static_assert(sizeof(PacketHeader) == 24);
static_assert(offsetof(PacketHeader, size) == 0);
static_assert(offsetof(PacketHeader, packetTypeID) == 8);
static_assert(offsetof(PacketHeader, sender) == 16);
static_assert(offsetof(PacketHeader, reserved2) == 20);
static_assert(std::is_trivially_copyable_v<PacketHeader>);

} // namespace VXR::Network
