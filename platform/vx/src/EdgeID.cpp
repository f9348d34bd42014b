/*
 * Builds the text form and the hash of an edge id from its source node, destination node and
 * index.
 */
#include "VXR/GraphSystem/EdgeID.hpp"

#include <boost/container_hash/hash.hpp>

namespace VXR::GraphSystem {

std::string EdgeID::ToString() const
{
    return m_Src.ToString() + " -> " + m_Dst.ToString() + " #" + std::to_string(m_Index);
}

} // namespace VXR::GraphSystem

std::size_t std::hash<VXR::GraphSystem::EdgeID>::operator()(const VXR::GraphSystem::EdgeID& id) const noexcept
{
    // Combining depends on order, so an edge and its reverse normally hash differently, as do
    // parallel edges with different indices.
    std::size_t seed = 0;
    boost::hash_combine(seed, std::hash<VXR::GraphSystem::NodeID>{}(id.GetSrcNodeID()));
    boost::hash_combine(seed, std::hash<VXR::GraphSystem::NodeID>{}(id.GetDstNodeID()));
    boost::hash_combine(seed, id.GetIndex());
    return seed;
}
