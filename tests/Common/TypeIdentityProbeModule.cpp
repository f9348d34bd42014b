// A separately loaded module built like the plugin, reporting the identifiers its own copies of
// the framework templates compute.
#include "Common/Event/DataRegistered.hpp"
#include "Common/Event/EdgeUnsubscribed.hpp"
#include "Common/EventSystem/EventTypeHandler.hpp"
#include "Common/Network/PacketTypeHandler.hpp"
#include "Common/TransformSystem/TransformTypeHandlerBase.hpp"
#include "Common/TransformTypes.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace VXR::ImagePipeline::Probe {

std::vector<std::pair<std::string, std::uint64_t>> Identifiers()
{
    std::vector<std::pair<std::string, std::uint64_t>> ids;
    const auto addEvent = [&ids]<typename E>() {
        ids.emplace_back(EventSystem::EventTypeHandler<E>::GetEventTypeName(), EventSystem::EventTypeHandler<E>::GetEventTypeID());
    };
    addEvent.template operator()<Event::EdgeUnsubscribed>();
    addEvent.template operator()<Event::Transform::DataRegistered>();
    LibraryTransformTypes::ForEach([&]<typename T>() {
        using Handler = TransformSystem::TransformTypeHandlerBase<T>;
        using Packet = Packet::Transform::Data<T>;
        ids.emplace_back(Handler::GetName(), Handler::GetTransformTypeID());
        ids.emplace_back(Network::PacketTypeHandler<Packet>::GetName(), Network::PacketTypeHandler<Packet>::GetPacketTypeID());
        addEvent.template operator()<Event::PacketReceived<Packet>>();
    });
    return ids;
}

} // namespace VXR::ImagePipeline::Probe

// Writes "name=id" lines into the buffer; returns the length needed.
extern "C" VXR_EXPORT std::size_t TypeIdentityProbe(char* buffer, std::size_t size)
{
    std::string text;
    for (const auto& [name, id] : VXR::ImagePipeline::Probe::Identifiers()) {
        text += name + "=" + std::to_string(id) + "\n";
    }
    if (buffer != nullptr) {
        std::memcpy(buffer, text.data(), std::min(size, text.size()));
    }
    return text.size();
}
