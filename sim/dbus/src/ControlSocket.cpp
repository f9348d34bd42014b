/*
 * Serves a line-based text protocol on a Unix socket inside an sd-event loop. OnAccept wraps each
 * new connection in a Client, which gathers bytes into lines, passes each line to the shared
 * Answer callback and writes back what it returns. Closed clients stay in the list until Reap
 * removes them.
 */
#include "ControlSocket.hpp"
#include "SocketPeer.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SimDbus {

namespace {

// A command line longer than this is no command of ours.
constexpr std::size_t kMaxLine = 256;

} // namespace

class ControlSocket::Client : public SocketPeer {
public:
    Client(const Answer& answer, std::uint64_t id) : m_Answer(answer), m_Id(id) {}

    std::string Name() const override { return "control connection " + std::to_string(m_Id); }

protected:
    void OnBytes(const std::uint8_t* data, std::size_t size) override
    {
        // Open() is tested for each byte, because the connection can close while earlier bytes of
        // the same block are being answered.
        for (std::size_t i = 0; i < size && Open(); ++i) {
            const char c = static_cast<char>(data[i]);
            if (c != '\n') {
                // Tested before adding, so 256 characters still pass and a 257th without a newline
                // closes the connection.
                if (m_Line.size() == kMaxLine) {
                    std::cerr << "vxr-dbus-services: " << Name() << ": line too long; closing" << std::endl;
                    Close();
                    return;
                }
                m_Line.push_back(c);
                continue;
            }
            const std::string answer = m_Answer(m_Line) + "\n";
            m_Line.clear();
            Write(answer.data(), answer.size());
        }
    }

private:
    // Refers to the ControlSocket's own m_Answer, which therefore has to outlive every client.
    const Answer& m_Answer;
    std::uint64_t m_Id;
    std::string m_Line;
};

ControlSocket::ControlSocket() = default;

ControlSocket::~ControlSocket()
{
    m_Clients.clear();
    m_Source = sd_event_source_disable_unref(m_Source);
    if (m_Fd >= 0) {
        ::close(m_Fd);
        ::unlink(m_Path.c_str());
    }
}

int ControlSocket::Open(sd_event* event, const std::string& path, Answer answer)
{
    m_Event = event;
    m_Answer = std::move(answer);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size test leaves room for the terminating zero copied below.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return -ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -errno;
    }
    // The mask applies while bind creates the socket file, so group and others get no access; it
    // is restored at once because it is process-wide.
    const mode_t mask = ::umask(0077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(mask);
    if (bound != 0) {
        const int error = -errno;
        ::close(fd);
        return error;
    }
    // Stored only after bind succeeded, so a failed bind leaves the destructor nothing to unlink,
    // while after a failed listen it still cleans up.
    m_Fd = fd;
    m_Path = path;
    if (::listen(fd, 16) != 0) {
        return -errno;
    }
    return sd_event_add_io(event, &m_Source, fd, EPOLLIN, &ControlSocket::OnAccept, this);
}

int ControlSocket::OnAccept(sd_event_source*, int fd, std::uint32_t, void* userdata)
{
    auto* control = static_cast<ControlSocket*>(userdata);
    for (;;) {
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            // Interrupted calls and aborted connections are passed over; the loop goes on until
            // the queue is empty, which EAGAIN signals.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                std::cerr << "vxr-dbus-services: --control: accept failed: " << std::strerror(errno) << std::endl;
            }
            return 0;
        }
        auto client = std::make_unique<Client>(control->m_Answer, ++control->m_LastId);
        if (client->Attach(control->m_Event, connection, [control] { control->Reap(); }) >= 0) {
            control->m_Clients.push_back(std::move(client));
        }
    }
}

void ControlSocket::Reap()
{
    m_Clients.remove_if([](const auto& client) { return client->Closed(); });
}

} // namespace SimDbus
