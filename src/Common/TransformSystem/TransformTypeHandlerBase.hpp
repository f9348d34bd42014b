#pragma once

#include "Common/Network/PacketManager.hpp"
#include "Common/Packet/TransformData.hpp"

#include "VXR/Core/TypeIdentity.hpp"
#include "VXR/Export.hpp"
#include "VXR/Network/ConnectionManagerBase.hpp"
#include "VXR/TransformSystem/ITransformTypeHandler.hpp"

#include <cstdint>
#include <string>

namespace VXR::TransformSystem {

// What the handlers of both roles share for transform type T: its identifier and name, and
// the registration of its data packet for as long as the handler lives.
template <typename T>
class VXR_EXPORT TransformTypeHandlerBase : public ITransformTypeHandler {
public:
    using TransformType = T;
    using Packet = Packet::Transform::Data<T>;

    explicit TransformTypeHandlerBase(Network::ConnectionManagerBase& connections)
        : m_PacketManager(connections.GetPacketManager())
    {
        m_PacketManager.RegisterPacketType<Packet>();
    }

    ~TransformTypeHandlerBase() override { m_PacketManager.UnregisterPacketType<Packet>(); }

    static std::uint64_t GetTransformTypeID() { return Core::TypeHash<T>(); }
    static const std::string& GetName() { return Core::TypeName<T>(); }

    std::string GetTransformTypeName() override { return GetName(); }

private:
    Network::PacketManager& m_PacketManager;
};

} // namespace VXR::TransformSystem
