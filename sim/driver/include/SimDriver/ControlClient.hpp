#pragma once

// Asks a process that runs the simulated device, from outside it: that process listens on the
// Unix socket named by its VXR_SIM_CONTROL. One command per line, one answer line each:
//   "update N"  plays the scenario's update N  ->  "ok T", T the monotonic clock in ns at the
//                                                   moment the driver handed out the notification
//   anything wrong                              ->  "error <what>"
// Header-only, so programs that do not load the simulator can use it.

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SimDriver {

class ControlClient {
public:
    // Empty when the socket cannot be reached; the answer line without its newline otherwise.
    static std::optional<std::string> Send(const std::string& socketPath, const std::string& command)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof(address.sun_path)) {
            return std::nullopt;
        }
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return std::nullopt;
        }
        std::optional<std::string> answer;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            WriteAll(fd, command + "\n")) {
            answer = ReadLine(fd);
        }
        ::close(fd);
        return answer;
    }

private:
    static bool WriteAll(int fd, const std::string& text)
    {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    static std::optional<std::string> ReadLine(int fd)
    {
        std::string line;
        for (char c = 0;;) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return std::nullopt;
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
    }
};

} // namespace SimDriver
