#pragma once

#include "VXR/Core/CoreContextProvider.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace VXR::Fuzz {

// Writes the input to one end of a socket pair while taking whatever the peer on the other end
// sends back, so that neither end waits for the other; then ends the stream and reads until the
// peer has closed its end. A peer that refuses the stream and closes leaves the rest unwritten.
inline void Exchange(int fd, const std::uint8_t* data, std::size_t size)
{
    const auto check = [](bool holds, const char* what) {
        if (!holds) {
            std::fprintf(stderr, "Exchange: %s\n", what);
            std::abort();
        }
    };

    bool writing = true;
    if (size == 0) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
    }
    for (;;) {
        pollfd ready{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&ready, 1, -1) < 0) {
            check(errno == EINTR, "poll failed");
            continue;
        }
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            std::array<char, 4096> buffer;
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno == ECONNRESET)) {
                return;
            }
            check(got > 0 || errno == EAGAIN || errno == EINTR, "reading the peer's end failed");
        }
        if (writing && (ready.revents & POLLOUT) != 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                data += sent;
                size -= static_cast<std::size_t>(sent);
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                // The peer refused the stream and closed; the rest is never read.
                writing = false;
            }
            if (writing && size == 0) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
    }
}

// Once the peer has closed, the host handles the close on its core context, and then what that
// queued in turn.
inline void Settle(Core::CoreContextProvider& core)
{
    for (int i = 0; i < 3; ++i) {
        core.Invoke([] {});
    }
}

} // namespace VXR::Fuzz
