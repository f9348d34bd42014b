#pragma once

#include "VXR/GraphSystem/EdgeID.hpp"
#include "VXR/GraphSystem/NodeID.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// The messages between the daemon and its clients. They travel in the same envelope as
// packets, their type in the envelope's packet type field: packet types are type hashes, and
// these values are kept out of their way. Bodies are plain records in the host's byte order.
namespace VXR::Network::Protocol {

enum class MessageType : std::uint64_t {
    GraphRequest = 0x5658'5250'0000'0001, // client: send me the graph
    Graph = 0x5658'5250'0000'0002,        // daemon: the graph, on request and after every change
    Subscribe = 0x5658'5250'0000'0003,    // client: subscribe to an edge
    Subscribed = 0x5658'5250'0000'0004,   // daemon: the answer to a subscription
    Unsubscribe = 0x5658'5250'0000'0005,  // client: drop a subscription
    Unsubscribed = 0x5658'5250'0000'0006, // daemon: the answer to an unsubscription
};

constexpr bool IsMessageType(std::uint64_t id)
{
    return id >= static_cast<std::uint64_t>(MessageType::GraphRequest) &&
           id <= static_cast<std::uint64_t>(MessageType::Unsubscribed);
}

// No message is larger: a graph of 26000 nodes and as many edges fits.
inline constexpr std::size_t kMaxMessageBytes = 1U << 20;

// Graph: a GraphHead, then nodeCount NodeRecords, then edgeCount EdgeRecords.
struct GraphHead {
    std::uint32_t nodeCount = 0;
    std::uint32_t edgeCount = 0;
};

struct NodeRecord {
    GraphSystem::NodeID node;
    std::uint8_t hasResolution = 0;
    std::uint8_t reserved = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct EdgeRecord {
    GraphSystem::EdgeID edge;
    std::uint16_t reserved = 0;
    std::uint64_t transformTypeID = 0;
};

constexpr std::uint64_t GraphMessageSize(std::uint64_t nodeCount, std::uint64_t edgeCount)
{
    return sizeof(GraphHead) + nodeCount * sizeof(NodeRecord) + edgeCount * sizeof(EdgeRecord);
}

struct SubscribeRecord {
    std::uint32_t requestID = 0;
    GraphSystem::EdgeID edge;
    std::uint16_t reserved = 0;
};

enum class SubscriptionStatus : std::uint8_t {
    Ok = 0,
    UnknownEdge = 1,
    UnknownSubscription = 2,
    Refused = 3,
};

struct SubscribedRecord {
    std::uint32_t requestID = 0;
    std::uint32_t subscriptionID = 0;
    SubscriptionStatus status = SubscriptionStatus::Ok;
    std::uint8_t reserved0[3] = {};
    GraphSystem::EdgeID edge;
    std::uint16_t reserved1 = 0;
};

struct UnsubscribeRecord {
    std::uint32_t subscriptionID = 0;
};

struct UnsubscribedRecord {
    std::uint32_t subscriptionID = 0;
    SubscriptionStatus status = SubscriptionStatus::Ok;
    std::uint8_t reserved[3] = {};
};

static_assert(sizeof(GraphHead) == 8);
static_assert(sizeof(NodeRecord) == 16 && offsetof(NodeRecord, width) == 8);
static_assert(sizeof(EdgeRecord) == 24 && offsetof(EdgeRecord, transformTypeID) == 16);
static_assert(sizeof(SubscribeRecord) == 20 && offsetof(SubscribeRecord, edge) == 4);
static_assert(sizeof(SubscribedRecord) == 28 && offsetof(SubscribedRecord, edge) == 12);
static_assert(sizeof(UnsubscribeRecord) == 4);
static_assert(sizeof(UnsubscribedRecord) == 8);
static_assert(std::is_trivially_copyable_v<NodeRecord> && std::is_trivially_copyable_v<EdgeRecord> &&
              std::is_trivially_copyable_v<SubscribeRecord> && std::is_trivially_copyable_v<SubscribedRecord>);

// A message body of exactly one record; false for any other size.
template <typename TRecord>
bool ReadRecord(const std::vector<std::byte>& body, TRecord& record)
{
    static_assert(std::is_trivially_copyable_v<TRecord>);
    if (body.size() != sizeof(TRecord)) {
        return false;
    }
    std::memcpy(&record, body.data(), sizeof(TRecord));
    return true;
}

} // namespace VXR::Network::Protocol
