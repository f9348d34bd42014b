#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/NodeID.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace VXR::GraphSystem {

// A directed transform edge; the index tells apart parallel edges between the same nodes.
// Fourteen bytes, as it lies inside transform data packets.
class VXR_EXPORT EdgeID {
public:
    constexpr EdgeID() = default;
    constexpr EdgeID(const NodeID& src, const NodeID& dst, std::uint8_t index = 0)
        : m_Src(src), m_Dst(dst), m_Index(index)
    {}

    constexpr const NodeID& GetSrcNodeID() const { return m_Src; }
    constexpr const NodeID& GetDstNodeID() const { return m_Dst; }
    constexpr std::uint8_t GetIndex() const { return m_Index; }

    // "sensor[0] -> yuv[0] #0".
    std::string ToString() const;

    friend constexpr bool operator==(const EdgeID&, const EdgeID&) = default;

private:
    NodeID m_Src;
    NodeID m_Dst;
    std::uint8_t m_Index = 0;
};

static_assert(sizeof(EdgeID) == 14);
static_assert(alignof(EdgeID) == 2);

} // namespace VXR::GraphSystem

template <>
struct VXR_EXPORT std::hash<VXR::GraphSystem::EdgeID> {
    std::size_t operator()(const VXR::GraphSystem::EdgeID& id) const noexcept;
};
