#pragma once

#include <sdbus/Message.hpp>

#include <systemd/sd-bus.h>

namespace sdbus {

// One connection, used from one thread at a time (sd-bus is not thread-safe).
class Bus {
public:
    // Callers pass the type on as a number, so System has to stay 0.
    enum class BusType { System = 0, Session = 1 };

    // Connects and completes the handshake, so a bus that is not there fails here and not on
    // the first call. DBUS_SYSTEM_BUS_ADDRESS / DBUS_SESSION_BUS_ADDRESS are honoured.
    explicit Bus(BusType type);
    ~Bus();

    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Message new_method_call(const char* service, const char* objectPath, const char* interface,
                            const char* method) const;

    sd_bus* get() const noexcept { return bus_; }

private:
    sd_bus* bus_ = nullptr;
};

} // namespace sdbus
