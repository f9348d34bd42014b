#pragma once

#include "Common/TransformSystem/Timestamp.hpp"

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace VXR::Packet::Transform {

// The transform data of one edge as it travels from the service to the clients: a 24-byte
// header naming the edge, then the record. Default members make it the state of a new packet.
template <typename TTransformType>
struct VXR_EXPORT Data {
    using TransformType = TTransformType;

    // 1: published to every subscriber; 0: current data sent to one connection.
    std::uint8_t update = 1;
    std::uint8_t reserved0[3] = {};
    TransformSystem::Timestamp timestamp = 0;
    GraphSystem::EdgeID edge;
    std::uint8_t reserved1[2] = {};
    TTransformType data;
};

// A new packet in memory of its size: every byte zero, padding included, then the update flag
// set and the edge's nodes made as fresh nodes. A caller that writes the bytes from `zeroed` on
// itself may leave them to it.
template <typename TPacket>
TPacket* InitializeNewPacket(void* memory, std::size_t zeroed = sizeof(TPacket))
{
    std::memset(memory, 0, zeroed);
    auto* packet = static_cast<TPacket*>(memory);
    packet->update = 1;
    new (&packet->edge) GraphSystem::EdgeID();
    return packet;
}

template <typename TPacket>
constexpr bool HasPacketLayout()
{
    return offsetof(TPacket, update) == 0 && offsetof(TPacket, timestamp) == 4 && offsetof(TPacket, edge) == 8 &&
           offsetof(TPacket, data) == 24 && sizeof(TPacket) == 24 + sizeof(typename TPacket::TransformType) &&
           std::is_trivially_copyable_v<TPacket> && std::is_standard_layout_v<TPacket>;
}

} // namespace VXR::Packet::Transform
