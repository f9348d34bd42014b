#pragma once

#include "VXR/Export.hpp"
#include "VXR/GraphSystem/Space.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace VXR::GraphSystem {

// A coordinate-space node: a named space with its index, or an anonymous node that the
// sub-graph numbers. Six bytes, as it lies inside transform data packets.
class VXR_EXPORT NodeID {
public:
    static constexpr std::uint16_t kKindAnonymous = 0xFFFE;
    static constexpr std::uint16_t kKindNone = 0xFFFF;

    // A node that names nothing: the value of fresh packets and of unset fields.
    constexpr NodeID() = default;
    constexpr explicit NodeID(const Space& space)
        : m_Kind(static_cast<std::uint16_t>(space.enumSpace)), m_Index(space.index)
    {}
    static constexpr NodeID Anonymous(std::uint16_t number, std::uint8_t coordinateTypeID)
    {
        NodeID id;
        id.m_Kind = kKindAnonymous;
        id.m_Index = number;
        id.m_CoordinateTypeID = coordinateTypeID;
        return id;
    }

    // Empty for anonymous nodes and for the default node.
    std::optional<EnumSpace> GetEnumSpace() const;
    constexpr SpaceIndex GetSpaceIndex() const { return m_Index; }
    constexpr bool IsAnonymous() const { return m_Kind == kKindAnonymous; }
    constexpr bool IsValid() const { return m_Kind != kKindNone; }
    constexpr std::uint8_t GetCoordinateTypeID() const { return m_CoordinateTypeID; }

    // "sensor[0]", "anonymous[3]", "none".
    std::string ToString() const;

    friend constexpr bool operator==(const NodeID&, const NodeID&) = default;

private:
    friend struct std::hash<NodeID>;

    std::uint16_t m_Kind = kKindNone;
    std::uint16_t m_Index = 0xFFFF;
    std::uint8_t m_CoordinateTypeID = 0;
};

static_assert(sizeof(NodeID) == 6);
static_assert(alignof(NodeID) == 2);

} // namespace VXR::GraphSystem

template <>
struct VXR_EXPORT std::hash<VXR::GraphSystem::NodeID> {
    std::size_t operator()(const VXR::GraphSystem::NodeID& id) const noexcept;
};
