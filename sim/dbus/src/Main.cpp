#include "Services.hpp"
#include "ServicesScenario.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace {

int Usage(const char* program)
{
    std::cerr << "usage: " << program << " [--config] SCENARIO.json" << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "vxr-dbus-services";
    std::string file;
    if (argc == 2 && std::strcmp(argv[1], "--config") != 0 && argv[1][0] != '-') {
        file = argv[1];
    } else if (argc == 3 && std::strcmp(argv[1], "--config") == 0) {
        file = argv[2];
    } else if (argc == 2 && std::strncmp(argv[1], "--config=", 9) == 0) {
        file = argv[1] + 9;
    } else {
        return Usage(program);
    }
    if (file.empty()) {
        return Usage(program);
    }

    SimDbus::ServicesPlan plan;
    try {
        plan = SimDbus::LoadServicesScenario(file);
    } catch (const std::exception& error) {
        std::cerr << "vxr-dbus-services: " << error.what() << std::endl;
        return 2;
    }
    return SimDbus::Serve(plan);
}
