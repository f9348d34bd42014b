/*
 * Turns the command line into one scenario file and an optional control socket path, loads the
 * scenario and hands the plan to Serve, whose result becomes the exit status. Bad usage and a
 * scenario that fails to load both end with status 2 before the bus is touched.
 */
#include "Services.hpp"
#include "ServicesScenario.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

int Usage(const char* program)
{
    std::cerr << "usage: " << program << " [--control SOCKET] [--config] SCENARIO.json" << std::endl;
    return 2;
}

// "--name VALUE" or "--name=VALUE" at argv[i]; i moves past what was used.
bool Option(int argc, char** argv, int& i, const char* name, std::optional<std::string>& value)
{
    // Matches the whole name: "--configX" is refused here and ends as a usage error.
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argv[i], name, length) != 0) {
        return false;
    }
    if (argv[i][length] == '=') {
        value = argv[i] + length + 1;
        return true;
    }
    if (argv[i][length] != '\0') {
        return false;
    }
    if (i + 1 < argc) {
        value = argv[++i];
    } else {
        // A missing value becomes an empty string, which main rejects after the loop.
        value = std::string();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "vxr-dbus-services";
    std::optional<std::string> file;
    std::optional<std::string> control;
    for (int i = 1; i < argc; ++i) {
        std::optional<std::string> value;
        std::optional<std::string>* target = nullptr;
        if (Option(argc, argv, i, "--config", value)) {
            target = &file;
        } else if (Option(argc, argv, i, "--control", value)) {
            target = &control;
        } else if (argv[i][0] != '-') {
            value = argv[i];
            target = &file;
        }
        // An unknown option leaves target null. A repeated one finds its target filled, so
        // "--config a.json b.json" is refused too.
        if (target == nullptr || target->has_value()) {
            return Usage(program);
        }
        *target = std::move(value);
    }
    if (!file || file->empty() || (control && control->empty())) {
        return Usage(program);
    }

    SimDbus::ServicesPlan plan;
    try {
        plan = SimDbus::LoadServicesScenario(*file);
    } catch (const std::exception& error) {
        std::cerr << "vxr-dbus-services: " << error.what() << std::endl;
        return 2;
    }
    return SimDbus::Serve(plan, control.value_or(std::string()));
}
