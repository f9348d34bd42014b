// The daemon's host: loads the image-pipeline plugin in the service role, serves clients on a
// Unix socket and runs until SIGINT or SIGTERM.
#include "Common/Log/Log.hpp"

#include "VXR/PluginSystem/Service/ServiceHost.hpp"

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include <pthread.h>
#include <signal.h>

namespace {

// The defaults quoted in this text are typed by hand, so a change to the initialisers in Options
// has to be repeated here.
constexpr const char* kUsage =
    "Usage: vxr-daemon [--socket PATH] [--plugin LIBRARY] [--log-level LEVEL]\n"
    "\n"
    "Loads the image-pipeline plugin in the service role and serves its transform graph and\n"
    "transform data to clients on a Unix socket, until SIGINT or SIGTERM.\n"
    "\n"
    "  --socket PATH     the socket clients connect to (default: /tmp/vxr-daemon.sock)\n"
    "  --plugin LIBRARY  the plugin library to load (default: the one built with this program)\n"
    "  --log-level LEVEL the lowest level of log line written: debug, verbose, info, warning\n"
    "                    or error (default: warning); at info and below the transform graph\n"
    "                    is printed once it is built\n"
    "  --help            show this text\n";

struct Options {
    std::string socket = "/tmp/vxr-daemon.sock";
    std::string plugin = IMAGEPIPELINE_PLUGIN;
    VXR::EnumLogLevel logLevel = VXR::EnumLogLevel::Warning;
};

// Matches the whole name with case respected, so "info" is accepted and "Info" is not. On false,
// level keeps its earlier value.
bool ParseLevel(const std::string& text, VXR::EnumLogLevel& level)
{
    using VXR::EnumLogLevel;
    static const std::pair<const char*, EnumLogLevel> kLevels[] = {{"debug", EnumLogLevel::Debug},
        {"verbose", EnumLogLevel::Verbose}, {"info", EnumLogLevel::Info}, {"warning", EnumLogLevel::Warning},
        {"error", EnumLogLevel::Error}};
    for (const auto& [name, value] : kLevels) {
        if (text == name) {
            level = value;
            return true;
        }
    }
    return false;
}

// False, with a message, for arguments it does not know.
bool Parse(int argc, char** argv, Options& options, bool& help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Help ends parsing at once: "--help --bogus" prints the usage and succeeds, while
        // "--bogus --help" fails on the first argument.
        if (argument == "--help" || argument == "-h") {
            help = true;
            return true;
        }
        // An option given last, with no value after it, skips both branches and reaches the error
        // below. The value is taken as it stands, so "--socket --help" sets the path to "--help";
        // when an option is repeated, the last one wins.
        if ((argument == "--socket" || argument == "--plugin") && i + 1 < argc) {
            (argument == "--socket" ? options.socket : options.plugin) = argv[++i];
            continue;
        }
        if (argument == "--log-level" && i + 1 < argc) {
            if (!ParseLevel(argv[++i], options.logLevel)) {
                // The index has already moved on to the value, so this prints the rejected level
                // and not the option name.
                std::cerr << "vxr-daemon: unknown log level: " << argv[i] << "\n\n" << kUsage;
                return false;
            }
            continue;
        }
        std::cerr << "vxr-daemon: unknown or incomplete argument: " << argument << "\n\n" << kUsage;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool help = false;
    if (!Parse(argc, argv, options, help)) {
        // Status 2 marks bad arguments; failures while the host runs return 1.
        return 2;
    }
    if (help) {
        std::cout << kUsage;
        return 0;
    }
    // Blocked in every thread the host starts, so only the wait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // New threads inherit the mask of the thread that creates them, so this has to come before the
    // host is constructed. A signal that arrives during start-up stays pending until sigwait takes
    // it.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    VXR::Log::s_PrintLevel = options.logLevel;
    try {
        VXR::PluginSystem::Service::ServiceHost host;
        host.LoadPlugin(options.plugin);
        host.SetUpPlugin();
        host.GetCore().Invoke([&] { host.PrintTransformGraph(); });
        host.Listen(options.socket);
        // std::endl flushes, so the line is visible even through a pipe before the thread blocks
        // in sigwait.
        std::cout << "vxr-daemon: serving on " << options.socket << std::endl;
        int signal = 0;
        sigwait(&stop, &signal);
        std::cout << "vxr-daemon: " << (signal == SIGINT ? "SIGINT" : "SIGTERM") << ", shutting down" << std::endl;
        // Undoes set-up and loading in reverse order. An exception thrown earlier skips both
        // calls, leaving only the destructor of host to run before the handler.
        host.TearDownPlugin();
        host.DestroyPlugin();
    } catch (const std::exception& e) {
        std::cerr << "vxr-daemon: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
