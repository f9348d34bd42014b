#pragma once

#include "Common/Event/DataRegistered.hpp"
#include "Common/EventSystem/EventManagerTemplates.hpp"
#include "Common/EventSystem/IEventListener.hpp"
#include "Common/TransformSystem/TransformTypeManagerBase.hpp"
#include "Common/TransformTypes.hpp"
#include "LibraryBase/TransformSystem/TransformTypeHandler.hpp"

#include "support/ClientRecord.hpp"
#include "support/CoreThread.hpp"
#include "support/Eventually.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/PluginSystem/Library/ClientHost.hpp"
#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

namespace VXR::Testing {

// A client process's host in this process, with the client role's transform types, connected to
// a daemon host over a socket pair. Every record it takes is kept, per edge and type, in the
// order it arrived: a test sees whether a record was replaced, and by what.
class SubscribedClient final : public EventSystem::IEventListener<Event::Transform::DataRegistered> {
public:
    using ClientHost = PluginSystem::Library::ClientHost;

    explicit SubscribedClient(PluginSystem::Service::ServiceHost& daemon)
    {
        m_Host.GetCore().Invoke([this] {
            ImagePipeline::LibraryTransformTypes::ForEach([this]<typename T>() {
                m_Host.GetTransformTypeManager().RegisterTransformTypeBase<TransformSystem::TransformTypeHandler<T>>(
                    m_Host.GetConnectionManager());
            });
            m_Host.GetEventManager().AddEventListener<Event::Transform::DataRegistered>(this);
        });
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        const bool adopted =
            daemon.GetCore().Invoke([&] { return daemon.GetConnectionManager().Adopt(fds[1]).has_value(); });
        m_Connected = adopted && m_Host.AdoptDaemonConnection(fds[0]);
    }

    ~SubscribedClient() override
    {
        m_Host.GetCore().Invoke(
            [this] { m_Host.GetEventManager().RemoveEventListener<Event::Transform::DataRegistered>(this); });
    }

    SubscribedClient(const SubscribedClient&) = delete;
    SubscribedClient& operator=(const SubscribedClient&) = delete;

    // The daemon took the connection and its graph arrived.
    bool Connected() const { return m_Connected; }
    ClientHost& Host() { return m_Host; }

    // Waits for the daemon's answer. Everything the daemon sent before it has been taken when
    // this returns, so it also tells that an earlier packet did not come.
    bool Subscribe(const GraphSystem::EdgeID& edge)
    {
        const bool subscribed = m_Host.Subscribe(edge).has_value();
        Drain(m_Host.GetCore());
        return subscribed;
    }

    // The record the client holds for the edge now, or null.
    template <typename T>
    std::shared_ptr<const T> Held(const GraphSystem::EdgeID& edge)
    {
        return m_Host.GetCore().Invoke([&] { return ClientRecord<T>(m_Host, edge); });
    }

    // Every record taken for the edge, oldest first.
    template <typename T>
    std::vector<std::shared_ptr<const T>> Taken(const GraphSystem::EdgeID& edge)
    {
        return m_Host.GetCore().Invoke([&] {
            std::vector<std::shared_ptr<const T>> taken;
            for (const auto& record : m_Taken[edge][Core::TypeHash<T>()]) {
                taken.push_back(std::static_pointer_cast<const T>(record));
            }
            return taken;
        });
    }

    // Until the held record, or the lack of one, satisfies the condition; false after ten seconds.
    template <typename T>
    bool WaitFor(const GraphSystem::EdgeID& edge, const std::function<bool(const T*)>& condition)
    {
        return WaitOnCore(m_Host.GetCore(), [&] { return condition(ClientRecord<T>(m_Host, edge).get()); });
    }

    // Until the client's graph satisfies the condition; false after ten seconds.
    bool WaitForGraph(const std::function<bool(const GraphSystem::TransformGraph&)>& condition)
    {
        return Eventually([&] { return condition(*m_Host.GetGraph()); });
    }

private:
    // Core context thread, right after a handler stored the record.
    void OnEvent(const Event::Transform::DataRegistered& event) override
    {
        ImagePipeline::LibraryTransformTypes::ForEach([&]<typename T>() {
            auto& taken = m_Taken[event.edge][Core::TypeHash<T>()];
            auto record = ClientRecord<T>(m_Host, event.edge);
            if (record && (taken.empty() || taken.back() != record)) {
                taken.push_back(std::move(record));
            }
        });
    }

    ClientHost m_Host;
    bool m_Connected = false;
    std::unordered_map<GraphSystem::EdgeID, std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<const void>>>>
        m_Taken;
};

} // namespace VXR::Testing
