#pragma once

#include "VXR/Network/PacketHeader.hpp"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace VXR::Testing {

// Writes every byte to the socket; throws when it cannot.
inline void SendAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (written <= 0) {
            throw std::runtime_error("write failed");
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// One end of a Unix socket pair that a test drives byte by byte; the other end goes to a host.
class RawPeer {
public:
    struct Envelope {
        Network::PacketHeader header;
        std::vector<std::byte> body;
    };

    RawPeer()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        m_Fd = fds[0];
        m_HostEnd = fds[1];
    }
    // A client of a listening Unix socket instead of a socket pair.
    explicit RawPeer(const std::string& socketPath)
    {
        m_Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (m_Fd < 0 || ::connect(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            throw std::runtime_error("connect failed: " + socketPath);
        }
    }
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // The end the host takes over; handed out once.
    int TakeHostEnd() { return std::exchange(m_HostEnd, -1); }

    void Close()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
        if (m_HostEnd >= 0) {
            ::close(m_HostEnd);
            m_HostEnd = -1;
        }
    }

    void WriteBytes(const void* data, std::size_t size) { SendAll(m_Fd, data, size); }

    // One send: a host that refuses the envelope after its header cannot break the write of the body.
    void Write(std::uint64_t type, const void* body, std::size_t size)
    {
        Network::PacketHeader header;
        header.size = static_cast<std::uint32_t>(size);
        header.packetTypeID = type;
        const auto* head = reinterpret_cast<const std::byte*>(&header);
        std::vector<std::byte> bytes(head, head + sizeof(header));
        if (size > 0) {
            const auto* data = static_cast<const std::byte*>(body);
            bytes.insert(bytes.end(), data, data + size);
        }
        WriteBytes(bytes.data(), bytes.size());
    }

    template <typename TRecord>
    void Write(std::uint64_t type, const TRecord& record)
    {
        Write(type, &record, sizeof(record));
    }

    // The next envelope, or none when the host closed the connection or nothing came in time.
    std::optional<Envelope> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        Envelope envelope;
        if (!ReadExactly(&envelope.header, sizeof(envelope.header), timeout)) {
            return std::nullopt;
        }
        envelope.body.resize(envelope.header.size);
        if (!ReadExactly(envelope.body.data(), envelope.body.size(), timeout)) {
            return std::nullopt;
        }
        return envelope;
    }

    // True when the host closed its end: reading finds the end of the stream.
    bool ClosedByHost(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::byte byte{};
        for (;;) {
            pollfd ready{m_Fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
                return false;
            }
            const ssize_t n = ::recv(m_Fd, &byte, 1, 0);
            if (n <= 0) {
                return true;
            }
        }
    }

    // Whether nothing is waiting to be read now.
    bool NothingPending()
    {
        pollfd ready{m_Fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 0;
    }

    int GetFd() const { return m_Fd; }

private:
    bool ReadExactly(void* data, std::size_t size, std::chrono::milliseconds timeout)
    {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            pollfd ready{m_Fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
                return false;
            }
            const ssize_t n = ::recv(m_Fd, bytes, size, 0);
            if (n <= 0) {
                return false;
            }
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_Fd = -1;
    int m_HostEnd = -1;
};

} // namespace VXR::Testing
