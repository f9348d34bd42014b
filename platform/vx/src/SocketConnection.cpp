#include "VXR/Network/SocketConnection.hpp"

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/NodeID.hpp"
#include "VXR/Network/Protocol.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace VXR::Network {

SocketConnection::SocketConnection(ConnectionID id, PacketManager& packets, Socket socket, MessageCallback onMessage,
    ClosedCallback onClosed, InterruptedCallback onInterrupted)
    : StreamConnection(packets, std::move(socket), nullptr, std::move(onMessage), std::move(onClosed)), m_ID(id),
      m_OnInterrupted(std::move(onInterrupted))
{
    // Clients send the daemon small requests only, never packets: any local process may connect.
    TakeRequestsOnly(kMaxRequestBytes);
}

void SocketConnection::ConnectionInterruptedInternal()
{
    // Runs under the send lock, often with the table's shared lock held: the removal is queued,
    // never done here.
    MarkDisconnected();
    if (m_OnInterrupted) {
        m_OnInterrupted(m_ID);
    }
}

namespace {

// A node by its fields: the padding of an identifier holds whatever its last copy left there.
// None for a node of a space this host does not name, which is then never taken for another.
std::byte* AppendNode(std::byte* at, const GraphSystem::NodeID& node)
{
    const auto space = node.GetEnumSpace();
    if (!space && !node.IsAnonymous() && node.IsValid()) {
        return nullptr;
    }
    const std::uint16_t kind = node.IsAnonymous() ? GraphSystem::NodeID::kKindAnonymous
                               : !node.IsValid()  ? GraphSystem::NodeID::kKindNone
                                                  : static_cast<std::uint16_t>(*space);
    const std::uint16_t index = node.GetSpaceIndex();
    const std::uint8_t coordinates = node.GetCoordinateTypeID();
    std::memcpy(at, &kind, sizeof(kind));
    std::memcpy(at + 2, &index, sizeof(index));
    std::memcpy(at + 4, &coordinates, sizeof(coordinates));
    return at + 5;
}

} // namespace

std::optional<StreamConnection::Key> SocketConnection::SupersedeKey(
    const PacketHeader& header, const void* bytes, std::size_t size) const
{
    constexpr std::size_t kHead = 24;
    constexpr std::size_t kEdgeAt = 8;
    if (Protocol::IsMessageType(header.packetTypeID) || size < kHead) {
        return std::nullopt;
    }
    const auto* body = static_cast<const std::byte*>(bytes);
    GraphSystem::EdgeID edge;
    std::memcpy(static_cast<void*>(&edge), body + kEdgeAt, sizeof(edge));
    Key key;
    std::byte* at = key.subject.data();
    std::memcpy(at, &header.packetTypeID, sizeof(header.packetTypeID));
    at = AppendNode(at + sizeof(header.packetTypeID), edge.GetSrcNodeID());
    at = at == nullptr ? nullptr : AppendNode(at, edge.GetDstNodeID());
    if (at == nullptr) {
        return std::nullopt;
    }
    *at = static_cast<std::byte>(edge.GetIndex());
    // Current data sent for a new subscription and published updates are kept apart.
    key.kind = static_cast<std::uint8_t>(body[0]);
    return key;
}

} // namespace VXR::Network
