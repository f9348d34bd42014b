/*
 * Feeds packets to a client's managers inside the test process through a real socket. PacketWriter
 * sends raw header and body bytes into one end of a socketpair whose other end the connection
 * manager has adopted. Writes happen on the calling thread while the core context runs on its own,
 * so a test has to wait for their effect.
 */
#pragma once

#include "support/CoreThread.hpp"
#include "support/RawPeer.hpp"

#include "Common/Network/PacketTypeHandler.hpp"
#include "Common/Packet/TransformData.hpp"

#include "VXR/Core/PacketMemory.hpp"
#include "VXR/EventSystem/EventManager.hpp"
#include "VXR/Network/Library/ConnectionManager.hpp"
#include "VXR/TransformSystem/TransformTypeManagerBase.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace VXR::Testing {

// The client host's objects, with the core context on its own thread.
struct LibraryHost {
    // As a client host process does.
    LibraryHost() { Core::KeepPacketMemory(); }

    // Comes first because the managers below are built on its context; members are destroyed in
    // reverse order, so it also outlives them.
    CoreThread core;
    EventSystem::EventManager events{core.Core()};
    Network::Library::ConnectionManager connections{core.Core(), events};
    TransformSystem::TransformTypeManagerBase transformTypes{events};

    Network::PacketManager& Packets() { return connections.GetPacketManager(); }
};

// The writing end of a socketpair whose other end a connection manager reads.
class PacketWriter {
public:
    explicit PacketWriter(Network::Library::ConnectionManager& connections)
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        m_Fd = fds[0];
        m_Connection = connections.Adopt(fds[1]);
    }
    ~PacketWriter()
    {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    PacketWriter(const PacketWriter&) = delete;
    PacketWriter& operator=(const PacketWriter&) = delete;

    void WriteBytes(const void* data, std::size_t size) { SendAll(m_Fd, data, size); }

    // Sends a header with no body, so a test can announce a size that the bytes after it do not
    // match.
    void WriteHeader(std::uint64_t typeID, std::uint32_t size)
    {
        Network::PacketHeader header;
        header.size = size;
        header.packetTypeID = typeID;
        WriteBytes(&header, sizeof(header));
    }

    template <typename TPacket>
    void Write(const TPacket& packet)
    {
        WriteHeader(Network::PacketTypeHandler<TPacket>::GetPacketTypeID(), sizeof(TPacket));
        WriteBytes(&packet, sizeof(packet));
    }

    void CloseWriter()
    {
        close(m_Fd);
        // Keeps the destructor from closing the descriptor again; a later write throws in SendAll.
        m_Fd = -1;
    }

    const std::shared_ptr<Network::StreamConnection>& Connection() const { return m_Connection; }

private:
    int m_Fd = -1;
    std::shared_ptr<Network::StreamConnection> m_Connection;
};

} // namespace VXR::Testing
