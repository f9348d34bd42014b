#pragma once

#include <systemd/sd-event.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace SimDbus {

// A Unix stream socket from which tests steer the services: one command per line, one answer
// line each. Only this user may connect.
class ControlSocket {
public:
    using Answer = std::function<std::string(const std::string& line)>;

    ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;
    // Closes every connection and removes the socket file.
    ~ControlSocket();

    // A negative errno when the socket cannot be made.
    int Open(sd_event* event, const std::string& path, Answer answer);

private:
    class Client;

    static int OnAccept(sd_event_source* source, int fd, std::uint32_t events, void* userdata);
    void Reap();

    sd_event* m_Event = nullptr;
    std::string m_Path;
    int m_Fd = -1;
    sd_event_source* m_Source = nullptr;
    Answer m_Answer;
    std::list<std::unique_ptr<Client>> m_Clients;
    std::uint64_t m_LastId = 0;
};

} // namespace SimDbus
