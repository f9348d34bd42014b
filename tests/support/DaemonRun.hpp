#pragma once

#include "support/DeviceServices.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// The program names the daemon: VXR_DAEMON.

namespace VXR::Testing {

// The daemon program on the simulated device of a scenario, with the device's bus; stopped
// with SIGTERM. Its standard output is kept, up to the line that says it serves.
class DaemonRun {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    DaemonRun(const std::string& busAddress, const std::string& scenario, const std::string& socket,
        const Environment& environment = {}, const std::vector<std::string>& arguments = {})
    {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> argv{VXR_DAEMON, "--socket", socket};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(output[1], STDOUT_FILENO);
            setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
            setenv("VXR_SIM_SCENARIO", scenario.c_str(), 1);
            for (const auto& [name, value] : environment) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            std::vector<char*> args;
            for (auto& argument : argv) {
                args.push_back(argument.data());
            }
            args.push_back(nullptr);
            execv(VXR_DAEMON, args.data());
            _exit(127);
        }
        close(output[1]);
        m_Output = fdopen(output[0], "r");
        // Log lines of the host come first; the daemon says when it serves.
        for (std::string line; ReadLine(line);) {
            m_Start += line + "\n";
            if (line.find("vxr-daemon: serving on ") == 0) {
                m_Serving = true;
                break;
            }
        }
    }
    ~DaemonRun()
    {
        Stop();
        if (m_Output != nullptr) {
            std::fclose(m_Output);
        }
    }
    DaemonRun(const DaemonRun&) = delete;
    DaemonRun& operator=(const DaemonRun&) = delete;

    bool Serving() const { return m_Serving; }
    // Standard output up to and with the serving line.
    const std::string& StartOutput() const { return m_Start; }

    // Standard output from the serving line on, until the daemon ends; call after Stop.
    std::string RestOfOutput()
    {
        std::string rest;
        for (std::string line; ReadLine(line);) {
            rest += line + "\n";
        }
        return rest;
    }

    // SIGTERM, then the exit status.
    int Stop()
    {
        if (m_Pid > 0) {
            m_Status = StopChild(m_Pid, true);
        }
        return m_Status;
    }

private:
    bool ReadLine(std::string& line)
    {
        line.clear();
        int c = 0;
        while (m_Output != nullptr && (c = std::fgetc(m_Output)) != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
        }
        return c != EOF || !line.empty();
    }

    pid_t m_Pid = -1;
    FILE* m_Output = nullptr;
    bool m_Serving = false;
    std::string m_Start;
    int m_Status = -1;
};

} // namespace VXR::Testing
