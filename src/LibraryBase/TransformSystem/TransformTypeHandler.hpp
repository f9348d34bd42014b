/*
 * Listens for transform packets of one type and keeps their records in a cache by edge. A packet
 * must name a subscribed edge and, where the type offers the check, be well formed. Its record is
 * cached before DataRegistered is fired, so a listener that reacts to the event finds the data in
 * place. The event manager and the subscribed edges are only referred to, so both must outlive the
 * handler.
 */
#pragma once

#include "Common/Event/DataRegistered.hpp"
#include "Common/Event/PacketReceived.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/Log/Log.hpp"
#include "Common/TransformSystem/TransformDataCache.hpp"
#include "Common/TransformSystem/TransformTypeHandlerBase.hpp"

#include "VXR/Network/Library/ConnectionManager.hpp"
#include "VXR/TransformSystem/Library/ITransformTypeHandlerLibrary.hpp"

#include <concepts>
#include <exception>
#include <memory>

namespace VXR::TransformSystem {

// The client's handler of transform type T: keeps the newest record that arrived for each edge.
template <typename T>
class TransformTypeHandler final : public TransformTypeHandlerBase<T>,
                                   public Library::ITransformTypeHandlerLibrary,
                                   private EventSystem::IEventListener<Event::PacketReceived<Packet::Transform::Data<T>>> {
public:
    using PacketReceived = Event::PacketReceived<Packet::Transform::Data<T>>;

    TransformTypeHandler(EventSystem::EventManager& events, Network::Library::ConnectionManager& connections)
        : TransformTypeHandlerBase<T>(connections), m_Cache(events), m_EventManager(events),
          m_SubscribedEdges(connections.GetSubscribedEdges())
    {
        // Done in the body, once all members are built: from here on a packet may reach OnEvent,
        // which uses the cache and the subscribed edges.
        m_EventManager.AddEventListener<PacketReceived>(this);
    }

    ~TransformTypeHandler() override
    {
        // An exception leaving a destructor would end the program, so a failed removal is logged
        // and destruction goes on.
        try {
            m_EventManager.RemoveEventListener<PacketReceived>(this);
        } catch (const std::exception& e) {
            Log(EnumLogLevel::Error) << "Failed to detach transform type handler: " << e.what() << std::endl;
        }
    }

    bool HasData(const GraphSystem::EdgeID& edge) override { return m_Cache.HasData(edge); }

    const TransformDataCache<T>& GetCache() const { return m_Cache; }

private:
    void OnEvent(const PacketReceived& event) override
    {
        const auto& packet = *event.packet;
        // A peer that names edges nobody asked for must not grow the cache without end.
        if (!m_SubscribedEdges.Contains(packet.edge)) {
            Log(EnumLogLevel::Error) << "Dropped transform data of type: '" << this->GetTransformTypeName()
                                     << "' for edge: '" << packet.edge.ToString()
                                     << "', which this client has not subscribed to" << std::endl;
            return;
        }
        // A record its transformer could not even read is refused whole.
        if constexpr (requires { { packet.data.IsWellFormed() } -> std::convertible_to<bool>; }) {
            // Compiled only for types that have IsWellFormed; records of other types go on to the
            // cache without this check.
            if (!packet.data.IsWellFormed()) {
                Log(EnumLogLevel::Error) << "Dropped malformed transform data of type: '" << this->GetTransformTypeName()
                                         << "' for edge: '" << packet.edge.ToString() << "'" << std::endl;
                return;
            }
        }
        // The last packet for an edge wins, whatever its timestamp.
        m_Cache.SetTransformData(packet.edge, std::make_shared<const T>(packet.data));
        // The record stays cached even when there is no handler to announce it to.
        if (auto* handler = m_EventManager.GetEventTypeHandler<Event::Transform::DataRegistered>(false)) {
            handler->FireEvent(Event::Transform::DataRegistered{packet.edge, packet.timestamp});
        }
    }

    // Records go in as shared const copies of the packet's data, so they do not depend on how long
    // the packet lives.
    TransformDataCache<T> m_Cache;
    EventSystem::EventManager& m_EventManager;
    // A reference and not a copy, so each packet is tested against the set's present contents, not
    // those at construction.
    const SubscriptionSystem::Library::SubscribedEdges& m_SubscribedEdges;
};

} // namespace VXR::TransformSystem
