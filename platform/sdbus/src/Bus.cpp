#include <sdbus/Bus.hpp>
#include <sdbus/Exception.hpp>

#include <cerrno>
#include <string>

namespace sdbus {

namespace {

const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

Bus::Bus(BusType type)
{
    const char* operation = nullptr;
    int r = -EINVAL;
    switch (type) {
    case BusType::System:
        operation = "sd_bus_open_system";
        r = sd_bus_open_system(&bus_);
        break;
    case BusType::Session:
        operation = "sd_bus_open_user";
        r = sd_bus_open_user(&bus_);
        break;
    default:
        operation = "sd_bus_open with an unknown bus type";
        break;
    }
    if (r < 0) {
        throw Exception::fromErrno(operation, r);
    }

    // sd_bus_open_* only starts the handshake; a peer that is not a working bus would
    // otherwise surface on the first call instead of here.
    // Its wait is a ppoll, which any signal interrupts; the handshake itself goes on.
    const char* uniqueName = nullptr;
    do {
        r = sd_bus_get_unique_name(bus_, &uniqueName);
    } while (r == -EINTR);
    if (r < 0) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        throw Exception::fromErrno("connecting to the bus", r);
    }
}

Bus::~Bus()
{
    sd_bus_flush_close_unref(bus_);
}

Message Bus::new_method_call(const char* service, const char* objectPath, const char* interface,
                             const char* method) const
{
    sd_bus_message* message = nullptr;
    const int r = sd_bus_message_new_method_call(bus_, &message, service, objectPath, interface, method);
    if (r < 0) {
        const std::string what = std::string("new_method_call ") + orEmpty(service) + " " + orEmpty(objectPath) + " " +
                                 orEmpty(interface) + "." + orEmpty(method);
        throw Exception::fromErrno(what.c_str(), r);
    }
    return Message::adopt(message);
}

} // namespace sdbus
