#pragma once

#include "VXR/Network/PacketManager.hpp"
#include "VXR/Network/PacketTypeHandlerBase.hpp"
#include "VXR/Network/StreamConnection.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VXR::Testing {

// A packet type of the tests: its size and what making or handling a packet does are up to the test.
struct TestType {
    std::uint64_t id = 0;
    std::uint32_t size = 0;
    // Run on the core thread; may throw.
    std::function<void()> onInstantiate;
    std::function<void()> onHandle;

    // Written on the core thread, read under the lock.
    mutable std::mutex mutex;
    std::vector<std::vector<std::byte>> received;
    int empty = 0;

    std::size_t Received() const
    {
        const std::lock_guard lock(mutex);
        return received.size();
    }
    std::vector<std::vector<std::byte>> Packets() const
    {
        const std::lock_guard lock(mutex);
        return received;
    }
    void Clear()
    {
        const std::lock_guard lock(mutex);
        received.clear();
        empty = 0;
    }
    int Empty() const
    {
        const std::lock_guard lock(mutex);
        return empty;
    }
};

class TestHandler final : public Network::PacketTypeHandlerBase {
public:
    explicit TestHandler(TestType& type) : m_Type(type) {}

    void HandlePacket(const std::shared_ptr<Network::ConnectionBase>&, const Network::PacketHeader&,
        const std::shared_ptr<void>& packet) override
    {
        if (m_Type.onHandle) {
            m_Type.onHandle();
        }
        const std::lock_guard lock(m_Type.mutex);
        if (!packet) {
            ++m_Type.empty;
            return;
        }
        const auto* bytes = static_cast<const std::byte*>(packet.get());
        m_Type.received.emplace_back(bytes, bytes + m_Type.size);
    }

    std::shared_ptr<void> InstantiatePacketType(const ReleaseCallback& onRelease) const override
    {
        if (m_Type.onInstantiate) {
            m_Type.onInstantiate();
        }
        const std::uint32_t size = m_Type.size;
        void* memory = ::operator new(size);
        std::memset(memory, 0, size);
        return std::shared_ptr<void>(memory, [onRelease, size](void* p) {
            ::operator delete(p);
            onRelease(size);
        });
    }

    std::uint32_t GetPacketSize() override { return m_Type.size; }
    std::string GetPacketName() override { return "TestType" + std::to_string(m_Type.id); }

private:
    TestType& m_Type;
};

// The tag that registers the test types with a packet manager, in place of a real packet type.
struct TestPacketTypes {
    std::deque<TestType> types;

    TestType& Add(std::uint64_t id, std::uint32_t size)
    {
        auto& type = types.emplace_back();
        type.id = id;
        type.size = size;
        return type;
    }
    void RegisterWith(Network::PacketManager& packets);
};

inline TestPacketTypes* g_RegisteringTypes = nullptr;

} // namespace VXR::Testing

// The test types go straight into the manager's table, as a real packet type's handler would.
template <>
inline void VXR::Network::PacketManager::RegisterPacketType<VXR::Testing::TestPacketTypes>()
{
    std::unique_lock lock(m_Lock);
    for (auto& type : Testing::g_RegisteringTypes->types) {
        m_Handlers.emplace(type.id, std::make_unique<Testing::TestHandler>(type));
    }
}

namespace VXR::Testing {

inline void TestPacketTypes::RegisterWith(Network::PacketManager& packets)
{
    g_RegisteringTypes = this;
    packets.RegisterPacketType<TestPacketTypes>();
    g_RegisteringTypes = nullptr;
}

// The test's end of a connected socket pair; the other end is handed to a connection manager.
class Peer {
public:
    Peer()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        m_Fd = fds[0];
        m_Other = fds[1];
    }
    // Takes over a connected socket of its own making.
    explicit Peer(int fd) : m_Fd(fd) {}
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The end for the manager, once.
    int Release() { return std::exchange(m_Other, -1); }
    int Fd() const { return m_Fd; }

    void Close()
    {
        for (int* fd : {&m_Fd, &m_Other}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

    void Send(const void* data, std::size_t size) const
    {
        const auto* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t written = ::send(m_Fd, at, size, MSG_NOSIGNAL);
            if (written <= 0) {
                throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
            }
            at += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    void SendHeader(std::uint64_t typeID, std::uint32_t size) const
    {
        Network::PacketHeader header;
        header.size = size;
        header.packetTypeID = typeID;
        Send(&header, sizeof(header));
    }

    // Header and body in one send, so they arrive together.
    void SendRecord(std::uint64_t typeID, const std::vector<std::byte>& body) const
    {
        Network::PacketHeader header;
        header.size = static_cast<std::uint32_t>(body.size());
        header.packetTypeID = typeID;
        const auto* head = reinterpret_cast<const std::byte*>(&header);
        std::vector<std::byte> record(head, head + sizeof(header));
        record.insert(record.end(), body.begin(), body.end());
        Send(record.data(), record.size());
    }

    // Throws when the bytes do not come within ten seconds of each other.
    std::vector<std::byte> Receive(std::size_t size) const
    {
        std::vector<std::byte> bytes(size);
        std::size_t done = 0;
        while (done < size) {
            pollfd ready{m_Fd, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0) {
                throw std::runtime_error("nothing to receive");
            }
            const ssize_t got = ::recv(m_Fd, bytes.data() + done, size - done, 0);
            if (got <= 0) {
                throw std::runtime_error("recv failed");
            }
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

    // True once the other side has closed: everything it sent is read and then the end of the stream.
    bool SeesEnd() const
    {
        char buffer[4096];
        for (;;) {
            pollfd ready{m_Fd, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0) {
                return false;
            }
            const ssize_t got = ::recv(m_Fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got == 0) {
                return true;
            }
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                return errno == ECONNRESET;
            }
        }
    }

private:
    int m_Fd = -1;
    int m_Other = -1;
};

inline std::vector<std::byte> Bytes(std::size_t size, unsigned seed)
{
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>((i * 131 + seed) & 0xFF);
    }
    return bytes;
}

// Puts the process-wide receive limit back when the test ends.
class ProcessReceiveLimit {
public:
    explicit ProcessReceiveLimit(std::uint64_t bytes) : m_Saved(Network::StreamConnection::GetProcessReceiveLimit())
    {
        Network::StreamConnection::SetProcessReceiveLimit(bytes);
    }
    ~ProcessReceiveLimit() { Network::StreamConnection::SetProcessReceiveLimit(m_Saved); }
    ProcessReceiveLimit(const ProcessReceiveLimit&) = delete;
    ProcessReceiveLimit& operator=(const ProcessReceiveLimit&) = delete;

private:
    std::uint64_t m_Saved;
};

} // namespace VXR::Testing
