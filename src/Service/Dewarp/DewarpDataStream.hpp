#pragma once

#include "Service/Dewarp/DewarpSocketProtocol.hpp"
#include "Service/Dewarp/DewarpTransformPayload.hpp"

#include "VXR/PluginSystem/Service/AsyncStreamSocket.hpp"
#include "VXR/PluginSystem/Service/PluginAPI.hpp"

#include <sdbus/Bus.hpp>

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <span>
#include <string>
#include <vector>

namespace VXR::ImagePipeline::Service {

// The client of the dewarping service's data stream: gets the socket over the system bus,
// decodes the DEWARP_TRANSFORM packets it reads for its owner and writes requests in order.
// Any read or write error and any malformed packet closes the connection for good; only a
// new CreateSocket() opens another. Handlers never keep the stream alive: the owner outlives
// the connection or closes it first. Core context thread only.
class DewarpDataStream {
public:
    using DewarpTransformHandler = std::function<void(DewarpTransformPayload&&)>;
    using WriteErrorHandler = std::function<void(const boost::system::error_code&)>;

    DewarpDataStream(PluginSystem::Service::PluginAPI& api, sdbus::Bus& bus);
    DewarpDataStream(const DewarpDataStream&) = delete;
    DewarpDataStream& operator=(const DewarpDataStream&) = delete;

    void SetDewarpTransformHandler(DewarpTransformHandler handler);
    void SetWriteErrorHandler(WriteErrorHandler handler);

    // True when the stream is connected and reading; failures are logged.
    bool CreateSocket();
    // Queues one packet; dropped with a log line while not connected.
    void SendPacket(DewarpSocketProtocol::PacketType type, std::span<const std::byte> payload);
    void RequestCurrentTransform(int channel);
    // Drops the queued packets; pending handlers do nothing any more.
    void CloseConnection();

    // The errors a peer that went away gives; logged as such and not as failures.
    static bool IsExpectedSocketShutdown(const boost::system::error_code& error);
    static bool HasValidHeaderLayout(const DewarpSocketProtocol::PacketHeader& header);

private:
    // Lets tests and the fuzz target hand over a connected descriptor in place of the bus.
    friend class DewarpDataStreamTestAccess;

    struct ConnectionToken {};

    struct PendingDewarpTransformRead {
        DewarpTransformPayload payload;
        std::uint64_t expectedPointBytes = 0;
    };

    // The descriptor stays the caller's, as the bus reply's does: the socket gets a copy.
    void AssignDuplicate(int descriptor);
    void EstablishConnection();

    void StartReadLoop();
    void ReadNextPacketHeader();
    void ContinueReadLoop(const std::weak_ptr<ConnectionToken>& token);
    void ReadPacketPayload(DewarpSocketProtocol::PacketHeader header);
    void ReadDewarpTransformPayload(DewarpSocketProtocol::PacketHeader header);
    void HandleReadError(const std::string& text, const boost::system::error_code& error);
    void StopReadLoop(const std::string& text);
    void AsyncWriteNext();

    PluginSystem::Service::PluginAPI& m_PluginAPI;
    sdbus::Bus& m_Bus;
    std::unique_ptr<PluginSystem::Service::AsyncStreamSocket> m_Socket;
    DewarpSocketProtocol::PacketHeader m_HeaderBuffer;
    std::shared_ptr<ConnectionToken> m_ConnectionToken;
    DewarpTransformHandler m_DewarpTransformHandler;
    WriteErrorHandler m_WriteErrorHandler;
    std::queue<std::vector<std::byte>> m_WriteQueue;
    bool m_WriteInProgress = false;
};

} // namespace VXR::ImagePipeline::Service
