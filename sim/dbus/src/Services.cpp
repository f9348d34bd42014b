/*
 * Serves a scenario's plan on a private system bus through sd-bus and one sd-event loop. Serve
 * runs a Connection, which sets up signals, loop and bus, registers the handlers, claims the names
 * and then blocks in the loop. Method calls reach OnOpticsManager, OnChannel or OnDewarp, which
 * check the destination and build answers straight from the plan; the handlers hold pointers into
 * it, so the plan must outlive the run. With a reply delay, DelayedCalls filters calls first and
 * puts them back in the read queue when their time is up.
 */
#include "Services.hpp"
#include "ControlSocket.hpp"
#include "Dewarp.hpp"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace SimDbus {

namespace {

constexpr const char* kProgram = "vxr-dbus-services: ";

// Lets MessagePtr drop its one reference on each path out, including the early error returns.
struct MessageUnref
{
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// One connection owns every name, so a call names its service only by destination; checking
// it keeps the services apart as they are on a device.
bool AddressedTo(sd_bus_message* message, const char* service)
{
    const char* destination = sd_bus_message_get_destination(message);
    // Without a destination there is no way to tell which service is meant, so the call is left
    // alone.
    if (destination == nullptr) {
        return false;
    }
    const char* unique = nullptr;
    if (std::strcmp(destination, service) == 0) {
        return true;
    }
    // A client may also address the connection by its unique name, such as ":1.7". That matches
    // whichever service is asked about, so the path and interface then decide.
    return sd_bus_get_unique_name(sd_bus_message_get_bus(message), &unique) >= 0 && unique != nullptr
        && std::strcmp(destination, unique) == 0;
}

// Writes value as a D-Bus variant. The alternative held in value.data must fit value.type: int64
// for n, i and x, uint64 for y, q, u and t. A mismatch makes std::get throw. The narrowing casts
// lose nothing for values from the scenario parser, which checks each range before widening.
int AppendVariant(sd_bus_message* message, const Value& value)
{
    const char signature[2] = {value.type, '\0'};
    int r = sd_bus_message_open_container(message, 'v', signature);
    if (r < 0) {
        return r;
    }
    const auto signedValue = [&value] { return std::get<std::int64_t>(value.data); };
    const auto unsignedValue = [&value] { return std::get<std::uint64_t>(value.data); };
    switch (value.type) {
    case 'y': {
        const auto v = static_cast<std::uint8_t>(unsignedValue());
        r = sd_bus_message_append_basic(message, 'y', &v);
        break;
    }
    case 'b': {
        // sd-bus reads a boolean through a pointer to int, so passing the address of a bool would
        // read past it.
        const int v = std::get<bool>(value.data) ? 1 : 0;
        r = sd_bus_message_append_basic(message, 'b', &v);
        break;
    }
    case 'n': {
        const auto v = static_cast<std::int16_t>(signedValue());
        r = sd_bus_message_append_basic(message, 'n', &v);
        break;
    }
    case 'q': {
        const auto v = static_cast<std::uint16_t>(unsignedValue());
        r = sd_bus_message_append_basic(message, 'q', &v);
        break;
    }
    case 'i': {
        const auto v = static_cast<std::int32_t>(signedValue());
        r = sd_bus_message_append_basic(message, 'i', &v);
        break;
    }
    case 'u': {
        const auto v = static_cast<std::uint32_t>(unsignedValue());
        r = sd_bus_message_append_basic(message, 'u', &v);
        break;
    }
    case 'x': {
        const auto v = signedValue();
        r = sd_bus_message_append_basic(message, 'x', &v);
        break;
    }
    case 't': {
        const auto v = unsignedValue();
        r = sd_bus_message_append_basic(message, 't', &v);
        break;
    }
    case 'd': {
        const auto v = std::get<double>(value.data);
        r = sd_bus_message_append_basic(message, 'd', &v);
        break;
    }
    case 's':
    case 'o':
        // For string types sd-bus takes the character pointer itself, not the address of a
        // variable as for the numbers above.
        r = sd_bus_message_append_basic(message, value.type, std::get<std::string>(value.data).c_str());
        break;
    default:
        // The variant container stays open on this path, so the message is unusable and the caller
        // must give it up.
        r = -EINVAL;
        break;
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_close_container(message);
}

// Adds one {sv} entry; the caller must have an "a{sv}" array open. Name and value go in that order
// because the signature fixes it.
int AppendProperty(sd_bus_message* message, const std::string& name, const Value& value)
{
    int r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) {
        r = sd_bus_message_append_basic(message, 's', name.c_str());
    }
    if (r >= 0) {
        r = AppendVariant(message, value);
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

// Adds one object's entry, {oa{sa{sv}}}, to the GetManagedObjects array. After the first failure r
// stays negative and the remaining steps are skipped, so the loops run on harmlessly and the first
// error is what the caller gets.
int AppendUnit(sd_bus_message* message, const OpticalUnit& unit)
{
    int r = sd_bus_message_open_container(message, 'e', "oa{sa{sv}}");
    if (r >= 0) {
        r = sd_bus_message_append_basic(message, 'o', unit.path.c_str());
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(message, 'a', "{sa{sv}}");
    }
    // A unit without interfaces still gets its array, which is then empty.
    for (const auto& [interface, properties] : unit.interfaces) {
        if (r >= 0) {
            r = sd_bus_message_open_container(message, 'e', "sa{sv}");
        }
        if (r >= 0) {
            r = sd_bus_message_append_basic(message, 's', interface.c_str());
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(message, 'a', "{sv}");
        }
        for (const auto& [name, value] : properties) {
            if (r >= 0) {
                r = AppendProperty(message, name, value);
            }
        }
        // Containers close from the inside out: first the property array, then the interface's
        // entry. After the loop come the interface array and the object's entry.
        if (r >= 0) {
            r = sd_bus_message_close_container(message);
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(message);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(message);
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

// Creates the reply to call, lets fill append the body and sends it. Nothing is sent if fill
// fails, so a client never gets half a body; the negative code goes back to sd-bus, which answers
// the call with an error. On success the result is 1, which tells sd-bus that the call is handled.
int SendReply(sd_bus_message* call, const std::function<int(sd_bus_message*)>& fill)
{
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0) {
        return r;
    }
    const MessagePtr reply(raw);
    r = fill(reply.get());
    if (r < 0) {
        return r;
    }
    // A null bus means the one the message belongs to, and the null cookie says that no answer is
    // expected.
    r = sd_bus_send(nullptr, reply.get(), nullptr);
    return r < 0 ? r : 1;
}

// Answers GetManagedObjects with all units in the plan's order. Returning 0 for other calls lets
// sd-bus go on looking for a handler and report the error itself if there is none.
int OnOpticsManager(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    if (!AddressedTo(message, kOpticsService)
        || sd_bus_message_is_method_call(message, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects") <= 0) {
        return 0;
    }
    // The check gives 0 for a mismatch and a negative value for an error; both count as wrong
    // arguments.
    if (sd_bus_message_has_signature(message, "") <= 0) {
        return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "GetManagedObjects takes no arguments");
    }
    const auto& units = *static_cast<const std::vector<OpticalUnit>*>(userdata);
    return SendReply(message, [&units](sd_bus_message* reply) {
        int r = sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
        for (const auto& unit : units) {
            if (r >= 0) {
                r = AppendUnit(reply, unit);
            }
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    });
}

// Finds the channel whose number is the last part of path, or null. With a channel 3 listed,
// "<prefix>/3" matches, while "<prefix>/03" and "<prefix>/3/x" leave "03" and "3/x", which differ
// from "3".
const VideoChannel* FindChannel(const std::vector<VideoChannel>& channels, const char* path)
{
    const std::string prefix = std::string(kChannelPathPrefix) + "/";
    if (path == nullptr || std::strncmp(path, prefix.c_str(), prefix.size()) != 0) {
        return nullptr;
    }
    // Only the plain decimal form names a channel, as the readers build it.
    const std::string number(path + prefix.size());
    for (const auto& channel : channels) {
        if (number == std::to_string(channel.number)) {
            return &channel;
        }
    }
    return nullptr;
}

// Plays org.freedesktop.DBus.Properties by hand for the paths below the channel prefix. That lets
// a scenario give Type an unusual D-Bus type or leave it out. A path that names no listed channel
// returns 0, so sd-bus treats it like an object that does not exist.
int OnChannel(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    const auto& channels = *static_cast<const std::vector<VideoChannel>*>(userdata);
    const VideoChannel* channel = FindChannel(channels, sd_bus_message_get_path(message));
    if (channel == nullptr || !AddressedTo(message, kVideoService)) {
        return 0;
    }
    constexpr const char* properties = "org.freedesktop.DBus.Properties";
    if (sd_bus_message_is_method_call(message, properties, "Get") > 0) {
        const char* interface = nullptr;
        const char* name = nullptr;
        if (sd_bus_message_has_signature(message, "ss") <= 0
            || sd_bus_message_read(message, "ss", &interface, &name) < 0) {
            return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "Get takes (ss)");
        }
        if (std::strcmp(interface, kChannelInterface) != 0) {
            return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_UNKNOWN_INTERFACE, "Unknown interface '%s'.",
                                              interface);
        }
        // A channel whose scenario entry has no type answers as if the property were not there at
        // all.
        if (std::strcmp(name, "Type") != 0 || !channel->type) {
            return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_UNKNOWN_PROPERTY, "Unknown property '%s'.", name);
        }
        return SendReply(message, [channel](sd_bus_message* reply) { return AppendVariant(reply, *channel->type); });
    }
    if (sd_bus_message_is_method_call(message, properties, "GetAll") > 0) {
        const char* interface = nullptr;
        if (sd_bus_message_has_signature(message, "s") <= 0 || sd_bus_message_read(message, "s", &interface) < 0) {
            return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "GetAll takes (s)");
        }
        if (std::strcmp(interface, kChannelInterface) != 0) {
            return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_UNKNOWN_INTERFACE, "Unknown interface '%s'.",
                                              interface);
        }
        return SendReply(message, [channel](sd_bus_message* reply) {
            int r = sd_bus_message_open_container(reply, 'a', "{sv}");
            // Without a type GetAll still succeeds, with an empty dictionary, whereas Get reports
            // an unknown property.
            if (r >= 0 && channel->type) {
                r = AppendProperty(reply, "Type", *channel->type);
            }
            return r < 0 ? r : sd_bus_message_close_container(reply);
        });
    }
    // Refused before the arguments are looked at, so even a malformed Set gets the read-only
    // error.
    if (sd_bus_message_is_method_call(message, properties, "Set") > 0) {
        return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_PROPERTY_READ_ONLY, "The channel's properties are read-only.");
    }
    return 0;
}

int OnDewarp(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    if (!AddressedTo(message, kDewarpService)
        || sd_bus_message_is_method_call(message, kDewarpInterface, "CreateSocket") <= 0) {
        return 0;
    }
    if (sd_bus_message_has_signature(message, "") <= 0) {
        return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "CreateSocket takes no arguments");
    }
    // CreateSocket's result becomes the handler's result, so it has to follow the sd-bus
    // convention for callbacks.
    return static_cast<DewarpService*>(userdata)->CreateSocket(message);
}

// Holds every incoming method call for a while before the services see it, so a client's
// timeout can run out; the loop goes on serving everything else meanwhile.
class DelayedCalls {
public:
    DelayedCalls(sd_event* event, std::uint64_t delayUsec) : m_Event(event), m_DelayUsec(delayUsec) {}
    DelayedCalls(const DelayedCalls&) = delete;
    DelayedCalls& operator=(const DelayedCalls&) = delete;
    // Removes the filter first so that no new call can be held, then stops each timer before its
    // Held is freed, because the timer keeps a raw pointer to it. Calls still waiting are dropped
    // without an answer.
    ~DelayedCalls()
    {
        m_Slot = sd_bus_slot_unref(m_Slot);
        for (auto& held : m_Held) {
            held->source = sd_event_source_disable_unref(held->source);
            sd_bus_message_unref(held->message);
        }
    }

    // A filter sees messages before the object handlers do, which is what makes it possible to
    // hold a call back.
    int Attach(sd_bus* bus) { return sd_bus_add_filter(bus, &m_Slot, &DelayedCalls::OnMessage, this); }

private:
    // One waiting call with its timer. It owns a reference to each, released by OnDue or by the
    // owner's destructor. It lives on the heap because the timer keeps its address, which must not
    // change when m_Held grows.
    struct Held
    {
        DelayedCalls* owner = nullptr;
        sd_bus_message* message = nullptr;
        sd_event_source* source = nullptr;
    };

    // Sees each held call twice. The first time it stores the call, starts a timer and returns 1,
    // which keeps the call from the handlers. The second time, after OnDue has queued it again, it
    // finds the pointer in m_Released, forgets it and returns 0.
    static int OnMessage(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<DelayedCalls*>(userdata);
        std::uint8_t type = 0;
        // Replies and signals pass at once; only method calls wait.
        if (sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) {
            return 0;
        }
        // Back from its wait: dispatched as if it had just come in.
        if (self->m_Released.erase(message) > 0) {
            return 0;
        }
        auto held = std::make_unique<Held>();
        held->owner = self;
        held->message = sd_bus_message_ref(message);
        // The 1000 is the accuracy in microseconds: the timer may fire up to 1 ms late so that the
        // loop can group wakeups.
        const int r = sd_event_add_time_relative(self->m_Event, &held->source, CLOCK_MONOTONIC, self->m_DelayUsec,
                                                 1000, &DelayedCalls::OnDue, held.get());
        // If no timer can be made, the call is served without delay rather than lost.
        if (r < 0) {
            sd_bus_message_unref(held->message);
            std::cerr << kProgram << "cannot hold a call: " << std::strerror(-r) << std::endl;
            return 0;
        }
        self->m_Held.push_back(std::move(held));
        return 1;
    }

    // Puts the call back into the bus's read queue and frees its Held. The pointer goes into
    // m_Released before the call is queued, so the filter will recognise it instead of holding it
    // again.
    static int OnDue(sd_event_source*, std::uint64_t, void* userdata)
    {
        auto* held = static_cast<Held*>(userdata);
        DelayedCalls* self = held->owner;
        sd_bus* bus = sd_bus_message_get_bus(held->message);
        self->m_Released.insert(held->message);
        const int r = sd_bus_enqueue_for_read(bus, held->message);
        if (r < 0) {
            // A pointer left behind here could match a later message at the same address, which
            // would then skip its delay.
            self->m_Released.erase(held->message);
            std::cerr << kProgram << "cannot release a held call: " << std::strerror(-r) << std::endl;
        }
        held->source = sd_event_source_disable_unref(held->source);
        sd_bus_message_unref(held->message);
        // This destroys held, so nothing may use it afterwards; that is why self was copied out at
        // the start.
        std::erase_if(self->m_Held, [held](const auto& entry) { return entry.get() == held; });
        return 0;
    }

    // Borrowed from Connection, which destroys this object before it lets go of the loop.
    sd_event* m_Event;
    std::uint64_t m_DelayUsec;
    sd_bus_slot* m_Slot = nullptr;
    std::vector<std::unique_ptr<Held>> m_Held;
    // Calls the queue holds again; each passes the filter once more.
    std::set<sd_bus_message*> m_Released;
};

// Owns the loop, the bus and the helpers attached to them for one run. Its destructor also has to
// cope with a Run that stopped half way, when some members are still null.
class Connection {
public:
    ~Connection()
    {
        // Their event sources belong to the loop, which goes last.
        m_Delayed.reset();
        m_Control.reset();
        m_Dewarp.reset();
        // Flushing sends replies that are still queued before the connection closes.
        sd_bus_flush_close_unref(m_Bus);
        sd_event_unref(m_Event);
    }

    // Sets everything up in order, then blocks in the loop. A failed setup step prints its reason
    // and returns 1; otherwise the loop's exit code is the result.
    int Run(const ServicesPlan& plan, const std::string& controlPath)
    {
        // Never fall back to the machine's own system bus.
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (address == nullptr || *address == '\0') {
            std::cerr << kProgram << "DBUS_SYSTEM_BUS_ADDRESS is not set; it must name a private bus" << std::endl;
            return 1;
        }
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        // sd-event takes signals through a signalfd, so they must be blocked first. Otherwise
        // their default action would kill the process without cleanup.
        if (sigprocmask(SIG_BLOCK, &signals, nullptr) < 0) {
            return Fail("cannot block SIGTERM and SIGINT", -errno);
        }
        int r = sd_event_new(&m_Event);
        if (r >= 0) {
            // With no handler given, sd-event ends the loop with the userdata as exit code, here
            // null and so 0. The null source pointer leaves the source to the loop.
            r = sd_event_add_signal(m_Event, nullptr, SIGTERM, nullptr, nullptr);
        }
        if (r >= 0) {
            r = sd_event_add_signal(m_Event, nullptr, SIGINT, nullptr, nullptr);
        }
        if (r < 0) {
            return Fail("cannot set up the event loop", r);
        }
        r = sd_bus_open_system(&m_Bus);
        if (r >= 0) {
            // Once the bus is attached to the loop, a lost connection ends the loop with a failure
            // code instead of leaving it idle.
            r = sd_bus_set_exit_on_disconnect(m_Bus, 1);
        }
        if (r >= 0) {
            r = sd_bus_attach_event(m_Bus, m_Event, SD_EVENT_PRIORITY_NORMAL);
        }
        if (r < 0) {
            return Fail(std::string("cannot connect to the bus at ") + address, r);
        }

        if (plan.replyDelayMs > 0) {
            // Widened before multiplying: 5,000,000 ms is 5,000,000,000 microseconds, more than 32
            // bits hold.
            m_Delayed = std::make_unique<DelayedCalls>(m_Event, std::uint64_t{plan.replyDelayMs} * 1000);
            r = m_Delayed->Attach(m_Bus);
            if (r < 0) {
                return Fail("cannot delay the calls", r);
            }
        }
        // Objects first, names last: a client that sees a name can call it at once.
        if (plan.optics) {
            // The const_cast is there because userdata is a plain void pointer; the handler casts
            // it back to const. With no slot asked for, the registration lasts as long as the bus.
            r = sd_bus_add_object(m_Bus, nullptr, kOpticsManagerPath, OnOpticsManager,
                                  const_cast<std::vector<OpticalUnit>*>(&*plan.optics));
            if (r < 0) {
                return Fail(std::string("cannot serve ") + kOpticsManagerPath, r);
            }
        }
        if (plan.channels) {
            // A fallback covers the whole tree below the prefix, so one handler serves all
            // channels and FindChannel picks the one meant.
            r = sd_bus_add_fallback(m_Bus, nullptr, kChannelPathPrefix, OnChannel,
                                    const_cast<std::vector<VideoChannel>*>(&*plan.channels));
            if (r < 0) {
                return Fail(std::string("cannot serve ") + kChannelPathPrefix, r);
            }
        }
        if (plan.dewarp) {
            m_Dewarp = std::make_unique<DewarpService>(m_Event, *plan.dewarp);
            r = sd_bus_add_object(m_Bus, nullptr, kDewarpPath, OnDewarp, m_Dewarp.get());
            if (r < 0) {
                return Fail(std::string("cannot serve ") + kDewarpPath, r);
            }
        }
        if (!controlPath.empty()) {
            m_Control = std::make_unique<ControlSocket>();
            // Without a dewarp service the socket still opens, and each line is answered with an
            // error.
            r = m_Control->Open(m_Event, controlPath, [this](const std::string& line) {
                return m_Dewarp ? m_Dewarp->Command(line)
                                : "error the scenario has no \"dewarp\" service: '" + line + "'";
            });
            if (r < 0) {
                return Fail("--control " + controlPath, r);
            }
        }
        std::vector<std::string> names;
        if (plan.optics) {
            names.emplace_back(kOpticsService);
        }
        if (plan.channels) {
            names.emplace_back(kVideoService);
        }
        // Stitching is a name alone: no object is registered for it here.
        if (plan.stitching) {
            names.emplace_back(kStitchingService);
        }
        if (plan.dewarp) {
            names.emplace_back(kDewarpService);
        }
        names.insert(names.end(), plan.names.begin(), plan.names.end());
        for (const auto& name : names) {
            // Flags of 0 neither queue for a taken name nor replace its owner, so a name held by
            // someone else is an error. Asking twice for the same name fails as well, which is why
            // the parser refuses duplicates.
            r = sd_bus_request_name(m_Bus, name.c_str(), 0);
            if (r < 0) {
                return Fail("cannot own the name '" + name + "'", r);
            }
        }

        if (m_Dewarp) {
            // Started after the names are owned, so the times of the changes do not run while
            // setup is still going on.
            r = m_Dewarp->Start();
            if (r < 0) {
                return Fail("cannot arm the dewarp changes", r);
            }
        }
        // std::endl flushes, so a parent reading through a pipe sees the line before the loop
        // blocks.
        std::cout << "ready" << std::endl;
        r = sd_event_loop(m_Event);
        if (r < 0) {
            return Fail("the event loop failed", r);
        }
        // The signals end the loop with 0, a lost bus with a non-zero code.
        if (r != 0) {
            std::cerr << kProgram << "lost the bus connection" << std::endl;
        }
        return r;
    }

private:
    // Takes the negative errno style of sd-bus and returns 1, so a caller can report and leave in
    // one statement.
    static int Fail(const std::string& what, int negativeErrno)
    {
        std::cerr << kProgram << what << ": " << std::strerror(-negativeErrno) << std::endl;
        return 1;
    }

    sd_event* m_Event = nullptr;
    sd_bus* m_Bus = nullptr;
    std::unique_ptr<DewarpService> m_Dewarp;
    std::unique_ptr<ControlSocket> m_Control;
    std::unique_ptr<DelayedCalls> m_Delayed;
};

} // namespace

int Serve(const ServicesPlan& plan, const std::string& controlPath)
{
    Connection connection;
    return connection.Run(plan, controlPath);
}

} // namespace SimDbus
