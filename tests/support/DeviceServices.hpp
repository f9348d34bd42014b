#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// The test program names the services program and the private-bus script:
// VXR_DBUS_SERVICES and VXR_PRIVATE_BUS.

namespace VXR::Testing {

// Ends a child process, with SIGTERM when asked, and gives its exit status (128 + the signal
// that ended it otherwise); the process identifier is cleared.
inline int StopChild(pid_t& pid, bool terminate)
{
    if (terminate) {
        kill(pid, SIGTERM);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The services program on a bus of its own, started by the private-bus script; the bus and
// the temporary directory go away with the object. `arguments` go before the scenario file;
// "{dir}" in one stands for that directory, so a socket made there goes away with it too.
class ServicesRun {
public:
    explicit ServicesRun(const std::string& scenario, const std::vector<std::string>& arguments = {})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dbus-services.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        m_Dir = pattern;
        const auto file = m_Dir / "scenario.json";
        std::ofstream(file) << scenario;

        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        const std::string errors = (m_Dir / "stderr.txt").string();
        // Built before the fork: the child only execs.
        std::vector<std::string> words{VXR_PRIVATE_BUS, "/bin/sh", "-c",
                                       "printf '%s\\n' \"$DBUS_SYSTEM_BUS_ADDRESS\"; exec \"$0\" \"$@\"",
                                       VXR_DBUS_SERVICES};
        for (auto argument : arguments) {
            for (std::size_t at; (at = argument.find("{dir}")) != std::string::npos;) {
                argument.replace(at, 5, m_Dir.string());
            }
            words.push_back(std::move(argument));
        }
        words.push_back(file.string());
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(output[1], STDOUT_FILENO);
            const int errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(errorFd, STDERR_FILENO);
            // The address goes out first so the test can reach the bus the script made.
            execv(VXR_PRIVATE_BUS, argv.data());
            _exit(127);
        }
        close(output[1]);
        m_Output = fdopen(output[0], "r");
        m_Address = ReadLine();
        m_Ready = ReadLine() == "ready";
        if (!m_Ready) {
            Stop();
        }
    }

    ~ServicesRun()
    {
        Stop();
        if (m_Output != nullptr) {
            std::fclose(m_Output);
        }
        if (!m_Dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_Dir, ignored);
        }
    }

    bool Ready() const { return m_Ready; }
    const std::string& Address() const { return m_Address; }
    const std::filesystem::path& Dir() const { return m_Dir; }

    // Waits for the run to end on its own and gives its exit status and standard error.
    int ExitStatus() { return Stop(); }
    std::string Errors() const
    {
        std::ifstream stream(m_Dir / "stderr.txt");
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }

private:
    std::string ReadLine()
    {
        std::string line;
        for (int c; m_Output != nullptr && (c = std::fgetc(m_Output)) != EOF && c != '\n';) {
            line.push_back(static_cast<char>(c));
        }
        return line;
    }

    int Stop()
    {
        if (m_Pid > 0) {
            m_Status = StopChild(m_Pid, m_Ready);
        }
        return m_Status;
    }

    std::filesystem::path m_Dir;
    pid_t m_Pid = -1;
    FILE* m_Output = nullptr;
    std::string m_Address;
    bool m_Ready = false;
    int m_Status = -1;
};

} // namespace VXR::Testing
