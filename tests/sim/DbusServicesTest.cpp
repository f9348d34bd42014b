/*
 * Starts the simulated device services on a private bus, one scenario at a time, and checks over
 * sd-bus what they publish, which names they own and how they refuse a scenario. A test builds a
 * ServicesRun from JSON, checks Ready(), connects a Client to its address and turns replies into
 * plain strings and vectors, so one comparison covers value, wire type and order. A message
 * returned by the Client belongs to the caller, who unreferences it after reading. The tests
 * declare the run before the Client, so the connection is closed first. Scenarios meant to be
 * refused need no client: the exit status and the error text are the result.
 */
#include "support/DeviceServices.hpp"

#include "SimDriver/ControlClient.hpp"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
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

namespace {

using VXR::Testing::ServicesRun;

// A client of the private bus, as the device's own services see one.
class Client {
public:
    // Address and client flag are settings of a connection that has not started, so both come
    // before sd_bus_start(). The checks are EXPECT because gtest's ASSERT macros return from the
    // function, which a constructor does not allow; a failed step is recorded and the next one
    // still runs.
    explicit Client(const std::string& address)
    {
        EXPECT_GE(sd_bus_new(&m_Bus), 0);
        EXPECT_GE(sd_bus_set_address(m_Bus, address.c_str()), 0);
        // Tells sd-bus that the other end is a message bus and not a single peer, so starting also
        // sends the Hello call that gives this connection its unique name.
        EXPECT_GE(sd_bus_set_bus_client(m_Bus, 1), 0);
        EXPECT_GE(sd_bus_start(m_Bus), 0);
    }
    // Sends what is still queued, closes the connection and drops the reference; a null pointer is
    // accepted.
    ~Client() { sd_bus_flush_close_unref(m_Bus); }

    // How long a call waits for its reply; 0 is the bus's default.
    void SetTimeout(std::uint64_t usec) { m_Timeout = usec; }

    // The reply, or null with the error's name in `error`.
    sd_bus_message* Call(const char* service, const char* path, const char* interface, const char* method,
                         std::string& error, const char* first = nullptr, const char* second = nullptr)
    {
        // Building the message by hand lets m_Timeout reach sd_bus_call(); the one-step
        // sd_bus_call_method() has no parameter for it.
        sd_bus_message* call = nullptr;
        EXPECT_GE(sd_bus_message_new_method_call(m_Bus, &call, service, path, interface, method), 0);
        // Arguments go in as strings, in order, and a null one is left out: Properties.Get
        // receives interface and property, while ListNames receives nothing.
        for (const char* argument : {first, second}) {
            if (argument != nullptr) {
                EXPECT_GE(sd_bus_message_append_basic(call, 's', argument), 0);
            }
        }
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // Blocks until a reply, an error or the timeout. On failure `reply` stays null. `error` is
        // written only here, so text from an earlier call stays in it until the caller clears it.
        if (sd_bus_call(m_Bus, call, m_Timeout, &failure, &reply) < 0) {
            error = failure.name != nullptr ? failure.name : "(no error name)";
        }
        // The name has been copied into `error` by now, so the sd-bus error can go. The reply is
        // not released here, because the caller takes it over.
        sd_bus_error_free(&failure);
        sd_bus_message_unref(call);
        return reply;
    }

private:
    sd_bus* m_Bus = nullptr;
    // In microseconds, the unit sd_bus_call() expects.
    std::uint64_t m_Timeout = 0;
};

// A variant as "<type code>:<value>", so one text says both what was sent and how.
std::string ReadVariant(sd_bus_message* message)
{
    // Reads the variant at the message's current position and leaves the position just behind it.
    // The signature inside the variant has to be known before it can be entered, hence the peek.
    // An unsigned 7 becomes "u:7" and a signed 7 "i:7", so a wrong wire type fails the comparison
    // even when the number is right.
    const char* contents = nullptr;
    EXPECT_GE(sd_bus_message_peek_type(message, nullptr, &contents), 0);
    const std::string type = contents != nullptr ? contents : "";
    EXPECT_GE(sd_bus_message_enter_container(message, 'v', type.c_str()), 0);
    std::string text = type + ":";
    if (type == "s" || type == "o") {
        const char* value = nullptr;
        EXPECT_GE(sd_bus_message_read_basic(message, type[0], &value), 0);
        text += value != nullptr ? value : "";
    } else if (type == "i" || type == "b") {
        // sd-bus stores a D-Bus boolean in an int, not in a one-byte C++ bool, so both types can
        // share this branch; true reads as "b:1".
        int value = 0;
        EXPECT_GE(sd_bus_message_read_basic(message, type[0], &value), 0);
        text += std::to_string(value);
    } else if (type == "u") {
        std::uint32_t value = 0;
        EXPECT_GE(sd_bus_message_read_basic(message, 'u', &value), 0);
        text += std::to_string(value);
    } else if (type == "x") {
        std::int64_t value = 0;
        EXPECT_GE(sd_bus_message_read_basic(message, 'x', &value), 0);
        text += std::to_string(value);
    } else if (type == "d") {
        double value = 0;
        EXPECT_GE(sd_bus_message_read_basic(message, 'd', &value), 0);
        // std::to_string() writes six decimals, so 1.5 becomes "d:1.500000", which is the form the
        // expectations use.
        text += std::to_string(value);
    } else {
        ADD_FAILURE() << "unexpected variant type " << type;
        // A container can't be left while part of it is unread, so the value is skipped. The rest
        // of the message then stays readable after the recorded failure.
        EXPECT_GE(sd_bus_message_skip(message, type.c_str()), 0);
    }
    EXPECT_GE(sd_bus_message_exit_container(message), 0);
    return text;
}

using Interfaces = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
using ManagedObjects = std::vector<std::pair<std::string, Interfaces>>;

// Walks a{oa{sa{sv}}} with one loop for each array level. Entering a dict entry returns 0 at the
// end of its array, which ends that loop, and each entry must be left before the next can be
// entered. The result uses vectors of pairs and not maps, so order and duplicates count in a
// comparison.
ManagedObjects ReadManagedObjects(sd_bus_message* reply)
{
    ManagedObjects objects;
    EXPECT_GE(sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}"), 0);
    while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        EXPECT_GE(sd_bus_message_read_basic(reply, 'o', &path), 0);
        Interfaces interfaces;
        EXPECT_GE(sd_bus_message_enter_container(reply, 'a', "{sa{sv}}"), 0);
        while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
            const char* interface = nullptr;
            EXPECT_GE(sd_bus_message_read_basic(reply, 's', &interface), 0);
            std::vector<std::pair<std::string, std::string>> properties;
            EXPECT_GE(sd_bus_message_enter_container(reply, 'a', "{sv}"), 0);
            while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                const char* name = nullptr;
                EXPECT_GE(sd_bus_message_read_basic(reply, 's', &name), 0);
                // `name` points into the message. The pair stores its own copies, so the result
                // stays usable after the reply is unreferenced.
                properties.emplace_back(name, ReadVariant(reply));
                EXPECT_GE(sd_bus_message_exit_container(reply), 0);
            }
            EXPECT_GE(sd_bus_message_exit_container(reply), 0);
            interfaces.emplace_back(interface, std::move(properties));
            EXPECT_GE(sd_bus_message_exit_container(reply), 0);
        }
        EXPECT_GE(sd_bus_message_exit_container(reply), 0);
        objects.emplace_back(path, std::move(interfaces));
        EXPECT_GE(sd_bus_message_exit_container(reply), 0);
    }
    EXPECT_GE(sd_bus_message_exit_container(reply), 0);
    return objects;
}

// The bus lists unique connection names such as ":1.5" beside the well-known ones, so callers look
// for single names and do not compare the whole list.
std::vector<std::string> ListNames(Client& client)
{
    std::string error;
    sd_bus_message* reply =
        client.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", error);
    std::vector<std::string> names;
    EXPECT_NE(reply, nullptr) << error;
    if (reply != nullptr) {
        EXPECT_GE(sd_bus_message_enter_container(reply, 'a', "s"), 0);
        for (const char* name = nullptr; sd_bus_message_read_basic(reply, 's', &name) > 0;) {
            names.emplace_back(name);
        }
        sd_bus_message_unref(reply);
    }
    return names;
}

// Compares whole names: "com.ovrin.Stitching.Extra" does not count as "com.ovrin.Stitching".
bool Has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The entries cover the ways a value gets its wire type: a plain 1 is sent as "i", {"uint32": 7}
// as "u", 1.5 as "d" and text as "s". Channel 3 has no type at all, and 4294967295 is the largest
// 32-bit channel number.
constexpr const char* kDevice = R"({
  "camera": {"steps": []},
  "dbus": {
    "optics": [
      {"path": "/com/ovrin/Optics1", "interfaces": {"com.ovrin.Optics2.Unit": {"Index": 1, "Name": "left",
                                                                               "Gain": {"uint32": 7}}}},
      {"path": "/com/ovrin/Optics0"},
      {"path": "/com/ovrin/Optics10", "interfaces": {"com.ovrin.Optics2.Unit": {}, "com.ovrin.Optics2.Lens": {"Zoom": 1.5}}}
    ],
    "channels": [{"number": 1, "type": "Source"}, {"number": 2, "type": {"int32": 5}}, {"number": 3},
                 {"number": 4294967295, "type": "Virtual"}],
    "stitching": true
  }
})";

TEST(DbusServices, ServesTheOpticalUnitsInScenarioOrder)
{
    ServicesRun run(kDevice);
    ASSERT_TRUE(run.Ready()) << run.Errors();
    Client client(run.Address());
    std::string error;
    sd_bus_message* reply =
        client.Call("com.ovrin.Optics2", "/com/ovrin", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", error);
    ASSERT_NE(reply, nullptr) << error;
    // Checked apart from the content, because an empty array, such as the interfaces of Optics0,
    // would not show a wrong element type when read.
    EXPECT_STREQ(sd_bus_message_get_signature(reply, 1), "a{oa{sa{sv}}}");
    // Sorting by path would put Optics0 first, so this order can only match if the scenario's own
    // order is kept. An object without interfaces, and an interface without properties, still
    // appear with an empty list.
    const ManagedObjects expected{
        {"/com/ovrin/Optics1", {{"com.ovrin.Optics2.Unit", {{"Index", "i:1"}, {"Name", "s:left"}, {"Gain", "u:7"}}}}},
        {"/com/ovrin/Optics0", {}},
        {"/com/ovrin/Optics10", {{"com.ovrin.Optics2.Unit", {}}, {"com.ovrin.Optics2.Lens", {{"Zoom", "d:1.500000"}}}}},
    };
    EXPECT_EQ(ReadManagedObjects(reply), expected);
    sd_bus_message_unref(reply);
}

TEST(DbusServices, AnswersTheChannelTypeAsGiven)
{
    ServicesRun run(kDevice);
    ASSERT_TRUE(run.Ready()) << run.Errors();
    Client client(run.Address());
    struct Case
    {
        const char* service;
        const char* path;
        const char* interface;
        const char* property;
        const char* value; // null: the call must fail with `error`
        const char* error;
    };
    // Each row is one Properties.Get call. Channel 3 exists but has no type, so the property is
    // what is unknown, whereas a wrong interface on channel 1 gives a different error.
    const Case cases[] = {
        {"com.ovrin.Video1", "/com/ovrin/Video1/Channel/1", "com.ovrin.Video1.Channel", "Type", "s:Source", nullptr},
        {"com.ovrin.Video1", "/com/ovrin/Video1/Channel/2", "com.ovrin.Video1.Channel", "Type", "i:5", nullptr},
        {"com.ovrin.Video1", "/com/ovrin/Video1/Channel/4294967295", "com.ovrin.Video1.Channel", "Type", "s:Virtual",
         nullptr},
        {"com.ovrin.Video1", "/com/ovrin/Video1/Channel/3", "com.ovrin.Video1.Channel", "Type", nullptr,
         SD_BUS_ERROR_UNKNOWN_PROPERTY},
        {"com.ovrin.Video1", "/com/ovrin/Video1/Channel/1", "com.ovrin.Video1.Channel", "Name", nullptr,
         SD_BUS_ERROR_UNKNOWN_PROPERTY},
        {"com.ovrin.Video1", "/com/ovrin/Video1/Channel/1", "com.ovrin.Video1.Other", "Type", nullptr,
         SD_BUS_ERROR_UNKNOWN_INTERFACE},
        // Not a channel of the scenario, or not its plain decimal name, or the wrong service.
        {"com.ovrin.Video1", "/com/ovrin/Video1/Channel/5", "com.ovrin.Video1.Channel", "Type", nullptr, ""},
        {"com.ovrin.Video1", "/com/ovrin/Video1/Channel/01", "com.ovrin.Video1.Channel", "Type", nullptr, ""},
        {"com.ovrin.Optics2", "/com/ovrin/Video1/Channel/1", "com.ovrin.Video1.Channel", "Type", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + c.path + " " + c.interface + "." + c.property);
        std::string error;
        sd_bus_message* reply =
            client.Call(c.service, c.path, "org.freedesktop.DBus.Properties", "Get", error, c.interface, c.property);
        if (c.value != nullptr) {
            ASSERT_NE(reply, nullptr) << error;
            EXPECT_STREQ(sd_bus_message_get_signature(reply, 1), "v");
            EXPECT_EQ(ReadVariant(reply), c.value);
        } else {
            EXPECT_EQ(reply, nullptr);
            EXPECT_FALSE(error.empty());
            // A row with an empty error text accepts any error name: it checks that the call
            // fails, not how.
            if (*c.error != '\0') {
                EXPECT_EQ(error, c.error);
            }
        }
        // The reply is null in the rows that expect an error; sd_bus_message_unref() accepts that.
        sd_bus_message_unref(reply);
    }
}

TEST(DbusServices, OwnsOnlyTheNamesTheScenarioAsksFor)
{
    {
        // The inner block ends this client and run before the second scenario starts.
        ServicesRun run(kDevice);
        ASSERT_TRUE(run.Ready()) << run.Errors();
        Client client(run.Address());
        const auto names = ListNames(client);
        EXPECT_TRUE(Has(names, "com.ovrin.Optics2"));
        EXPECT_TRUE(Has(names, "com.ovrin.Video1"));
        EXPECT_TRUE(Has(names, "com.ovrin.Stitching"));
    }
    // A service set to false must not take its name, while an entry in "names" is owned although
    // no service stands behind it. The extra name begins like the stitching service's, so the
    // checks also show that the two are kept apart.
    ServicesRun run(R"({"dbus": {"names": ["com.ovrin.Stitching.Extra"], "stitching": false}})");
    ASSERT_TRUE(run.Ready()) << run.Errors();
    Client client(run.Address());
    const auto names = ListNames(client);
    EXPECT_TRUE(Has(names, "com.ovrin.Stitching.Extra"));
    EXPECT_FALSE(Has(names, "com.ovrin.Stitching"));
    EXPECT_FALSE(Has(names, "com.ovrin.Optics2"));
    EXPECT_FALSE(Has(names, "com.ovrin.Video1"));
    // A service that is not there fails at once: the bus has nothing to activate.
    std::string error;
    EXPECT_EQ(client.Call("com.ovrin.Optics2", "/com/ovrin", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                          error),
              nullptr);
    EXPECT_EQ(error, SD_BUS_ERROR_SERVICE_UNKNOWN);
}

// A client that gives up first sees a timeout; one that waits gets the answer, and the services
// go on serving meanwhile.
TEST(DbusServices, HoldsEveryCallForTheReplyDelay)
{
    // The "dewarp" section is there for the control command below: "connections" is answered with
    // an error when a scenario has no such service.
    ServicesRun run(R"({"dbus": {"reply_delay_ms": 1000, "optics": [{"path": "/com/ovrin/Optics0"}],
        "dewarp": {"channels": [{"channel": 1, "width": 1, "height": 1, "transforms": [{"raw": [[0, 0]]}]}]}}})",
        {"--control", "{dir}/control.sock"});
    ASSERT_TRUE(run.Ready()) << run.Errors();
    Client client(run.Address());
    const auto call = [&client](std::string& error) {
        return client.Call("com.ovrin.Optics2", "/com/ovrin", "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", error);
    };
    std::string error;
    // 50000 microseconds are 50 ms, well inside the reply delay of 1000 ms, so the client gives up
    // first.
    client.SetTimeout(50000);
    EXPECT_EQ(call(error), nullptr);
    EXPECT_EQ(error, SD_BUS_ERROR_TIMEOUT);
    EXPECT_EQ(SimDriver::ControlClient::Send((run.Dir() / "control.sock").string(), "connections"), "ok 0");

    // 60 seconds leave ample room for the one-second delay even on a slow machine.
    client.SetTimeout(60000000);
    error.clear();
    sd_bus_message* reply = call(error);
    ASSERT_NE(reply, nullptr) << error;
    EXPECT_EQ(ReadManagedObjects(reply), (ManagedObjects{{"/com/ovrin/Optics0", {}}}));
    sd_bus_message_unref(reply);
}

TEST(DbusServices, RefusesABadScenarioWithItsPath)
{
    // Each message starts with the path of the offending entry, counting from 0: the second of two
    // equal channels is channels[1]. The number 2147483648 is one more than an int32 holds. The
    // last scenario breaks off after 10 characters, so the parser reports column 11.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"dbus": {"optic": []}})", "dbus.optic: unknown key"},
        {R"({"dbus": {"optics": [{"path": "/com/ovrin/Optics0", "size": 1}]}})", "dbus.optics[0].size: unknown key"},
        {R"({"dbus": {"optics": [{"path": "/com/ovrin"}]}})",
         "dbus.optics[0].path: must be a valid object path below /com/ovrin/"},
        {R"({"dbus": {"optics": [{"path": "/com/ovrin/A"}, {"path": "/com/ovrin/A"}]}})",
         "dbus.optics[1].path: names the same object as an earlier entry"},
        {R"({"dbus": {"optics": [{"path": "/com/ovrin/A", "interfaces": {"x": {}}}]}})",
         "dbus.optics[0].interfaces.x: is not a valid interface name"},
        {R"({"dbus": {"channels": [{"number": 1}, {"number": 1}]}})",
         "dbus.channels[1].number: names the same channel as an earlier entry"},
        {R"({"dbus": {"channels": [{"number": -1}]}})", "dbus.channels[0].number: must be an integer in 0..4294967295"},
        {R"({"dbus": {"channels": [{"type": "Source"}]}})", "dbus.channels[0].number: missing"},
        {R"({"dbus": {"channels": [{"number": 1, "type": {"int33": 5}}]}})", "dbus.channels[0].type.int33: unknown key"},
        {R"({"dbus": {"channels": [{"number": 1, "type": {"int32": 2147483648}}]}})",
         "dbus.channels[0].type.int32: must be an integer in -2147483648..2147483647"},
        {R"({"dbus": {"stitching": "yes"}})", "dbus.stitching: must be true or false"},
        {R"({"dbus": {"reply_delay_ms": -1}})", "dbus.reply_delay_ms: must be an integer in 0..4294967295"},
        {R"({"dbus": {"names": ["com.ovrin.Stitching"]}})",
         "dbus.names[0]: is already owned by another entry or service"},
        {R"({"dbus": [1]})", "dbus: must be an object"},
        {R"({"dbus": {)", "line 1, column 11: "},
    };
    for (const auto& [scenario, message] : cases) {
        SCOPED_TRACE(scenario);
        ServicesRun run(scenario);
        EXPECT_FALSE(run.Ready());
        // Status 2 stands for a refused scenario here; a control socket that can't be made ends
        // with 1 instead.
        EXPECT_EQ(run.ExitStatus(), 2);
        const auto errors = run.Errors();
        EXPECT_NE(errors.find("vxr-dbus-services: "), std::string::npos) << errors;
        EXPECT_NE(errors.find(std::string("scenario.json: ") + message), std::string::npos) << errors;
    }
}

} // namespace
