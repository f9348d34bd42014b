#pragma once

#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Export.hpp"
#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/Network/ConnectionID.hpp"
#include "VXR/Network/Service/ConnectionManager.hpp"
#include "VXR/TransformSystem/TransformTypeManagerBase.hpp"

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace VXR::TransformSystem::Service {

// The daemon's transform type registry, with the connections its data is sent on.
class VXR_EXPORT TransformTypeManager : public TransformTypeManagerBase {
public:
    TransformTypeManager(EventSystem::EventManager& events, Network::Service::ConnectionManager& connections)
        : TransformTypeManagerBase(events), m_Connections(connections)
    {}
    ~TransformTypeManager() override;

    Network::Service::ConnectionManager& GetConnectionManager() { return m_Connections; }

    // Defined with the publishing templates (ServiceBase/TransformSystem/TransformTypeManager.hpp).
    template <typename TTransformType>
    bool RegisterTransformData(const GraphSystem::EdgeID& edge, std::int32_t timestamp,
        const std::shared_ptr<TTransformType>& record, const std::unordered_set<Network::ConnectionID>& recipients);

    // The current data of the edge, of the given transform type, to one connection; false when the
    // type has no handler, the handler no data for the edge, or the send failed.
    bool SendAllTransforms(std::uint64_t transformTypeID, const GraphSystem::EdgeID& edge,
        Network::ConnectionID connection);

private:
    Network::Service::ConnectionManager& m_Connections;
};

} // namespace VXR::TransformSystem::Service
