#pragma once

#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace SimDbus {

// One end of a stream socket served from the event loop, never blocking it: what is written
// waits in memory until the peer takes it, so a slow or stuck peer holds up nobody else. A peer
// that lets too much pile up is dropped.
class SocketPeer {
public:
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;
    virtual ~SocketPeer();

    // Takes the descriptor and makes it non-blocking. `afterEvent` runs after each of the
    // peer's own events, so the owner can let go of peers that closed meanwhile.
    int Attach(sd_event* event, int fd, std::function<void()> afterEvent);

    void Write(const void* data, std::size_t size);
    // Sends what is queued, then closes; reads nothing more meanwhile.
    void CloseAfterFlush();
    void Close();
    bool Closed() const { return m_Fd < 0; }
    // Not closed nor closing: still takes what is written.
    bool Open() const { return !Closed() && !m_Closing; }

protected:
    SocketPeer() = default;

    // Bytes as they arrive; an override may close the peer.
    virtual void OnBytes(const std::uint8_t* data, std::size_t size) = 0;
    virtual std::string Name() const = 0;

private:
    static int OnIo(sd_event_source* source, int fd, std::uint32_t events, void* userdata);
    void Flush();
    void WatchWrites(bool pending);

    int m_Fd = -1;
    sd_event_source* m_Source = nullptr;
    std::function<void()> m_AfterEvent;
    std::vector<std::uint8_t> m_Out;
    std::size_t m_Sent = 0;
    bool m_Closing = false;
};

} // namespace SimDbus
