// Lets a process outside the simulated device play its scenario's updates, so a demo or a test
// decides when the driver changes instead of racing a timer.
#include "SimDriver/Scenario.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SimDriver {

namespace {

// A command line longer than this is no command of ours.
constexpr std::size_t kMaxLine = 256;

std::string Answer(const std::string& line)
{
    constexpr std::string_view kUpdate = "update ";
    if (line.rfind(kUpdate, 0) != 0) {
        return "error unknown command: '" + line + "'";
    }
    const std::string number = line.substr(kUpdate.size());
    char* end = nullptr;
    errno = 0;
    const unsigned long long index = std::strtoull(number.c_str(), &end, 10);
    if (number.empty() || number[0] < '0' || number[0] > '9' || *end != '\0' || errno != 0) {
        return "error not an update number: '" + number + "'";
    }
    try {
        const auto at = Scenario::PlayUpdate(static_cast<std::size_t>(index));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        return "ok " + std::to_string(ns);
    } catch (const std::exception& error) {
        return std::string("error ") + error.what();
    }
}

void Serve(int connection)
{
    std::string line;
    for (char c = 0;;) {
        const ssize_t n = ::read(connection, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        if (c != '\n') {
            if (line.size() == kMaxLine) {
                return;
            }
            line.push_back(c);
            continue;
        }
        const std::string answer = Answer(line) + "\n";
        if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) {
            return;
        }
        line.clear();
    }
}

// Lives as long as the process; it holds nothing an exit must release.
void Listen(int listener)
{
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            std::fprintf(stderr, "vxrsim: VXR_SIM_CONTROL: accept failed: %s\n", std::strerror(errno));
            return;
        }
        Serve(connection);
        ::close(connection);
    }
}

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "vxrsim: VXR_SIM_CONTROL: %s\n", what.c_str());
    std::_Exit(2);
}

__attribute__((constructor)) void StartControlFromEnvironment()
{
    const char* path = std::getenv("VXR_SIM_CONTROL");
    if (path == nullptr || *path == '\0') {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(address.sun_path)) {
        Fail(std::string("socket path too long: ") + path);
    }
    std::strcpy(address.sun_path, path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        Fail(std::string("socket failed: ") + std::strerror(errno));
    }
    // Only this user may drive the device.
    const mode_t mask = ::umask(0077);
    const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::umask(mask);
    if (bound != 0 || ::listen(listener, 4) != 0) {
        Fail(std::string(path) + ": " + std::strerror(errno));
    }
    try {
        std::thread(&Listen, listener).detach();
    } catch (const std::exception& error) {
        Fail(error.what());
    }
}

} // namespace

} // namespace SimDriver
