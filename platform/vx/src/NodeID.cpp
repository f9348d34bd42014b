/*
 * Gives node ids their space, text form and hash. The kind is a plain number that may or may not
 * correspond to an EnumSpace value.
 */
#include "VXR/GraphSystem/NodeID.hpp"

#include <boost/container_hash/hash.hpp>

namespace VXR::GraphSystem {

std::optional<EnumSpace> NodeID::GetEnumSpace() const
{
    // The cast accepts any number, so an empty name is what tells an unknown kind apart.
    if (GetSpaceName(static_cast<EnumSpace>(m_Kind)).empty()) {
        return std::nullopt;
    }
    return static_cast<EnumSpace>(m_Kind);
}

std::string NodeID::ToString() const
{
    if (m_Kind == kKindNone) {
        return "none";
    }
    const auto space = GetEnumSpace();
    // An id of unknown kind with index 3 prints as anonymous[3].
    const std::string name = space ? std::string(GetSpaceName(*space)) : std::string("anonymous");
    return name + "[" + std::to_string(m_Index) + "]";
}

} // namespace VXR::GraphSystem

std::size_t std::hash<VXR::GraphSystem::NodeID>::operator()(const VXR::GraphSystem::NodeID& id) const noexcept
{
    std::size_t seed = 0;
    boost::hash_combine(seed, id.m_Kind);
    boost::hash_combine(seed, id.m_Index);
    // ToString leaves the coordinate type out, so two ids that print alike can still hash
    // differently.
    boost::hash_combine(seed, id.m_CoordinateTypeID);
    return seed;
}
