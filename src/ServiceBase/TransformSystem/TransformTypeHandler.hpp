#pragma once

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Log/Log.hpp"
#include "Common/Packet/TransformData.hpp"
#include "Common/TransformSystem/Timestamp.hpp"
#include "Common/TransformSystem/TransformDataCache.hpp"
#include "Common/TransformSystem/TransformTypeHandlerBase.hpp"
#include "ServiceBase/Network/ConnectionBase.hpp"

#include "VXR/Network/ConnectionID.hpp"
#include "VXR/Network/Service/ConnectionManager.hpp"
#include "VXR/TransformSystem/Service/ITransformTypeHandlerService.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace VXR::TransformSystem::Service {

// The daemon's handler of transform type T: keeps the newest record published for each edge
// and sends it to the edge's subscribers.
template <typename T>
class TransformTypeHandler final : public TransformTypeHandlerBase<T>, public ITransformTypeHandlerService {
public:
    using Packet = Packet::Transform::Data<T>;

    TransformTypeHandler(EventSystem::EventManager& events, Network::Service::ConnectionManager& connections)
        : TransformTypeHandlerBase<T>(connections), m_Cache(events), m_EventManager(events),
          m_ConnectionManager(connections)
    {}

    bool RegisterTransformData(const GraphSystem::EdgeID& edge, Timestamp timestamp, const std::shared_ptr<T>& record,
        const std::unordered_set<Network::ConnectionID>& recipients)
    {
        const auto packet = MakePacket(1, timestamp, edge, *record);
        m_Cache.SetTransformData(edge, record);
        bool sentToAll = true;
        {
            const std::shared_lock lock(m_ConnectionManager.GetMutex());
            const auto& connections = m_ConnectionManager.GetConnections();
            for (const Network::ConnectionID id : recipients) {
                const auto found = connections.find(id);
                if (found == connections.end() || !found->second->SendPacket(packet, 0)) {
                    sentToAll = false;
                }
            }
        }
        if (!sentToAll) {
            Log(EnumLogLevel::Warning) << "Failed to send updated transform data to all subscribed clients!"
                                       << std::endl;
        }
        if (auto* handler = m_EventManager.GetEventTypeHandler<Event::Transform::DataRegistered>(false)) {
            handler->FireEvent(Event::Transform::DataRegistered{edge, timestamp});
        }
        return true;
    }

    bool SendAllTransforms(const GraphSystem::EdgeID& edge, Network::ConnectionID connection) override
    {
        const auto record = m_Cache.GetTransformData(edge);
        if (!record) {
            return false;
        }
        // The cache keeps no timestamp.
        const auto packet = MakePacket(0, 0, edge, *record);
        bool sent = false;
        {
            const std::shared_lock lock(m_ConnectionManager.GetMutex());
            const auto& connections = m_ConnectionManager.GetConnections();
            const auto found = connections.find(connection);
            sent = found != connections.end() && found->second->SendPacket(packet, 0);
        }
        if (!sent) {
            Log(EnumLogLevel::Warning) << "Failed to send transform data of type: '" << this->GetTransformTypeName()
                                       << "', to client connection ID: '" << static_cast<unsigned>(connection) << "'"
                                       << std::endl;
        }
        return sent;
    }

    const TransformDataCache<T>& GetCache() const { return m_Cache; }

private:
    static std::unique_ptr<Packet> MakePacket(
        std::uint8_t update, Timestamp timestamp, const GraphSystem::EdgeID& edge, const T& record)
    {
        // The payload is overwritten whole: only the header part needs the zeroed state of a new packet.
        std::unique_ptr<Packet> packet(
            VXR::Packet::Transform::InitializeNewPacket<Packet>(::operator new(sizeof(Packet)), offsetof(Packet, data)));
        packet->update = update;
        packet->timestamp = timestamp;
        packet->edge = edge;
        std::memcpy(static_cast<void*>(&packet->data), static_cast<const void*>(&record), sizeof(T));
        return packet;
    }

    TransformDataCache<T> m_Cache;
    EventSystem::EventManager& m_EventManager;
    Network::Service::ConnectionManager& m_ConnectionManager;
};

} // namespace VXR::TransformSystem::Service
