#include "SocketPeer.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SimDbus {

namespace {

// Far more than any peer of ours has in flight at once: a few of the largest frames.
constexpr std::size_t kMaxQueued = 16u << 20;

} // namespace

SocketPeer::~SocketPeer()
{
    Close();
}

int SocketPeer::Attach(sd_event* event, int fd, std::function<void()> afterEvent)
{
    m_Fd = fd;
    m_AfterEvent = std::move(afterEvent);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        const int error = -errno;
        Close();
        return error;
    }
    const int r = sd_event_add_io(event, &m_Source, fd, EPOLLIN, &SocketPeer::OnIo, this);
    if (r < 0) {
        Close();
    }
    return r;
}

void SocketPeer::Write(const void* data, std::size_t size)
{
    if (Closed() || m_Closing) {
        return;
    }
    if (m_Out.size() - m_Sent + size > kMaxQueued) {
        std::cerr << "vxr-dbus-services: " << Name() << ": takes too long to read; closing" << std::endl;
        Close();
        return;
    }
    m_Out.erase(m_Out.begin(), m_Out.begin() + static_cast<std::ptrdiff_t>(m_Sent));
    m_Sent = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_Out.insert(m_Out.end(), bytes, bytes + size);
    Flush();
}

void SocketPeer::CloseAfterFlush()
{
    if (Closed()) {
        return;
    }
    m_Closing = true;
    Flush();
}

void SocketPeer::Close()
{
    // Disabling first: the source may be the one being dispatched, and its descriptor must not
    // be watched once closed.
    m_Source = sd_event_source_disable_unref(m_Source);
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    m_Out.clear();
    m_Sent = 0;
}

void SocketPeer::Flush()
{
    while (!Closed() && m_Sent < m_Out.size()) {
        const ssize_t n = ::send(m_Fd, m_Out.data() + m_Sent, m_Out.size() - m_Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WatchWrites(true);
            return;
        }
        if (n <= 0) {
            // The peer went away; what it left unread is of no use to anyone.
            Close();
            return;
        }
        m_Sent += static_cast<std::size_t>(n);
    }
    if (Closed()) {
        return;
    }
    m_Out.clear();
    m_Sent = 0;
    if (m_Closing) {
        Close();
        return;
    }
    WatchWrites(false);
}

void SocketPeer::WatchWrites(bool pending)
{
    if (m_Source == nullptr) {
        return;
    }
    std::uint32_t events = m_Closing ? 0u : static_cast<std::uint32_t>(EPOLLIN);
    if (pending) {
        events |= EPOLLOUT;
    }
    if (sd_event_source_set_io_events(m_Source, events) < 0) {
        Close();
    }
}

int SocketPeer::OnIo(sd_event_source*, int, std::uint32_t events, void* userdata)
{
    auto* peer = static_cast<SocketPeer*>(userdata);
    if ((events & EPOLLOUT) != 0) {
        peer->Flush();
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !peer->Closed() && !peer->m_Closing) {
        // One read per wakeup: the loop comes back while more waits, and a peer that never stops
        // writing cannot keep the others waiting.
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(peer->m_Fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            peer->OnBytes(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            peer->Close();
        }
    } else if ((events & (EPOLLHUP | EPOLLERR)) != 0 && !peer->Closed()) {
        // Gone both ways: nothing queued can reach it any more.
        peer->Close();
    }
    // May destroy the peer: nothing of it is touched after this.
    const auto afterEvent = peer->m_AfterEvent;
    if (afterEvent) {
        afterEvent();
    }
    return 0;
}

} // namespace SimDbus
