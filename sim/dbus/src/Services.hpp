#pragma once

#include "ServicesScenario.hpp"

namespace SimDbus {

// Serves the plan on the bus that DBUS_SYSTEM_BUS_ADDRESS names until SIGTERM or SIGINT.
// Prints "ready" on standard output once every name is owned. Returns the exit status.
int Serve(const ServicesPlan& plan);

} // namespace SimDbus
