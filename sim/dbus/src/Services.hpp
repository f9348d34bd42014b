#pragma once

#include "ServicesScenario.hpp"

#include <string>

namespace SimDbus {

// Serves the plan on the bus that DBUS_SYSTEM_BUS_ADDRESS names until SIGTERM or SIGINT.
// Prints "ready" on standard output once every name is owned. With a control path, listens
// there for test commands first. Returns the exit status.
int Serve(const ServicesPlan& plan, const std::string& controlPath = {});

} // namespace SimDbus
