/*
 * Runs the sdbus wrapper against a live system bus: a TestService answers from its own thread and
 * connection, while each test sends calls through a separate sdbus::Bus. Replies are decoded with
 * raw sd-bus calls on Message::get(), so the wrapper is not used to check itself. Reference
 * counting is observed through a pipe descriptor that travels in a reply. The DeadBusTest cases
 * need no running bus, since they point the address variable at a socket path in a temporary
 * directory and expect the Bus constructor to throw.
 */
#include "TestService.hpp"

#include <sdbus/Bus.hpp>
#include <sdbus/Exception.hpp>
#include <sdbus/Message.hpp>
#include <sdbus/Types.hpp>

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <csignal>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using sdbus::types::object_path;
using BusType = sdbus::Bus::BusType;

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// Decoding failures in the tests themselves, kept apart from sdbus::Exception on purpose.
int must(int r)
{
    // sd-bus reports failure as a negative errno. Zero and positive results pass through, so
    // callers can use zero as "end of array" or "type does not match".
    if (r < 0) {
        throw std::system_error(-r, std::generic_category(), "sd_bus_message");
    }
    return r;
}

// object path -> interface -> property -> value, for the 'i' properties only.
using IntProperties = std::map<object_path, std::map<std::string, std::map<std::string, int>>>;

// Each loop ends when entering the next dict entry returns 0 at the end of the array, and each
// enter needs its matching exit, innermost first. The result is indexed only once an 'i' value has
// been read, so objects and interfaces without one leave no empty keys behind.
IntProperties readIntProperties(sd_bus_message* m)
{
    IntProperties result;
    must(sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}"));
    while (must(sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        must(sd_bus_message_read_basic(m, 'o', &path));
        const object_path key{path};
        must(sd_bus_message_enter_container(m, 'a', "{sa{sv}}"));
        while (must(sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char* interfaceName = nullptr;
            must(sd_bus_message_read_basic(m, 's', &interfaceName));
            std::string const interface {
                interfaceName
            };
            must(sd_bus_message_enter_container(m, 'a', "{sv}"));
            while (must(sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
                const char* property = nullptr;
                must(sd_bus_message_read_basic(m, 's', &property));
                if (must(sd_bus_message_verify_type(m, 'v', "i")) > 0) {
                    std::int32_t value = 0;
                    must(sd_bus_message_enter_container(m, 'v', "i"));
                    must(sd_bus_message_read_basic(m, 'i', &value));
                    must(sd_bus_message_exit_container(m));
                    result[key][interface][property] = value;
                } else {
                    // The value must be consumed even when it is not wanted, because a dict entry
                    // cannot be exited with unread content.
                    must(sd_bus_message_skip(m, "v"));
                }
                must(sd_bus_message_exit_container(m));
            }
            // Leaves the property array, then the interface entry around it.
            must(sd_bus_message_exit_container(m));
            must(sd_bus_message_exit_container(m));
        }
        // Leaves the interface array, then the object entry around it.
        must(sd_bus_message_exit_container(m));
        must(sd_bus_message_exit_container(m));
    }
    must(sd_bus_message_exit_container(m));
    return result;
}

// Leaves a non-string variant unread.
std::optional<std::string> readStringVariant(sd_bus_message* m)
{
    // Checking the type does not move the read position, so after a mismatch the caller can still
    // skip the variant or read it another way.
    if (must(sd_bus_message_verify_type(m, 'v', "s")) == 0) {
        return std::nullopt;
    }
    const char* text = nullptr;
    must(sd_bus_message_enter_container(m, 'v', "s"));
    must(sd_bus_message_read_basic(m, 's', &text));
    // The pointer refers to memory owned by the message, so the text is copied to survive it.
    std::string result{text};
    must(sd_bus_message_exit_container(m));
    return result;
}

// A read that returns 0 marks the end of the array, so an empty array gives an empty vector.
std::vector<std::string> readStrings(sd_bus_message* m)
{
    std::vector<std::string> result;
    must(sd_bus_message_enter_container(m, 'a', "s"));
    const char* text = nullptr;
    while (must(sd_bus_message_read_basic(m, 's', &text)) > 0) {
        result.emplace_back(text);
    }
    must(sd_bus_message_exit_container(m));
    return result;
}

// Returns the call unsent, so the caller decides when to send it; MessagesOutliveTheirBus keeps
// one until its bus is gone. The interface argument is fixed to deviceInterface, so battery
// properties cannot be fetched this way.
sdbus::Message propertyGet(const sdbus::Bus& bus, const char* path, const char* property)
{
    auto call = bus.new_method_call(TestService::name, path, propertiesInterface, "Get");
    must(sd_bus_message_append(call.get(), "ss", TestService::deviceInterface, property));
    return call;
}

// A reply's descriptor lives exactly as long as the last reference to the reply, which makes
// the reference count visible.
bool isOpen(int fd)
{
    // F_GETFD only reads the descriptor's flags and fails with EBADF once it is closed. A number
    // that has since been reused by another open would count as open too, so check before opening
    // anything else.
    return fcntl(fd, F_GETFD) != -1;
}

// The received descriptor belongs to the returned reply. Callers must not close it, and must
// duplicate it if they need it for longer.
sdbus::Message openPipe(const sdbus::Bus& bus)
{
    return bus.new_method_call(TestService::name, TestService::root, TestService::controlInterface, "OpenPipe").call(0);
}

// Gives every test a fresh service. The bus name is claimed in SetUp and released in TearDown, so
// tests sharing one bus must not run at the same time.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service_ = std::make_unique<TestService>(); }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp failed, and then there is no service to stop.
        if (service_) {
            // stop() joins the serving thread, so this also reports errors that happened in its
            // loop after start-up. The destructor calls stop() again, which then just returns the
            // same value.
            EXPECT_EQ(service_->stop(), 0);
        }
    }

    // Blocking calls on this connection are answered by the service thread, which has a connection
    // of its own; sharing one between the two threads would not work, as sd-bus connections are
    // not thread-safe.
    sdbus::Bus bus_{BusType::System};
    std::unique_ptr<TestService> service_;
};

// dev1 exports two interfaces and dev0 one. The whole map is compared, so an unexpected int
// property fails the test as well as a missing one.
TEST_F(ServiceTest, ManagedObjectsDecodeIntoMapKeyedByObjectPath)
{
    auto reply = bus_.new_method_call(TestService::name, TestService::root, "org.freedesktop.DBus.ObjectManager",
                                      "GetManagedObjects")
                     .call(0);

    const IntProperties expected{
        {object_path{"/com/example/SdbusTest/dev0"}, {{TestService::deviceInterface, {{"Index", 7}}}}},
        {object_path{"/com/example/SdbusTest/dev1"},
         {{TestService::deviceInterface, {{"Index", -3}}}, {TestService::batteryInterface, {{"Level", 80}}}}},
    };
    EXPECT_EQ(readIntProperties(reply.get()), expected);
    // With the second argument set, this asks about the whole message rather than the current
    // container, so it also proves that every container was left.
    EXPECT_GT(must(sd_bus_message_at_end(reply.get(), 1)), 0);
}

struct PropertyCase {
    const char* property;
    // Signature expected inside the variant.
    const char* contents;
    // Empty when the variant does not hold a string.
    std::optional<std::string> text;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const PropertyCase& c, std::ostream* os)
{
    *os << c.property;
}

class PropertyGetTest : public ServiceTest, public ::testing::WithParamInterface<PropertyCase> {};

// Peeking does not consume anything, so the same variant is then offered to readStringVariant. For
// "Index" the peek gives 'v' with contents "i", the read returns nullopt, and the skip must still
// find the variant in place for the message to end up fully read.
TEST_P(PropertyGetTest, VariantTypeIsCheckedBeforeReading)
{
    const auto& param = GetParam();
    auto reply = propertyGet(bus_, TestService::devices[0].path, param.property).call(0);

    char type = 0;
    const char* contents = nullptr;
    ASSERT_GT(must(sd_bus_message_peek_type(reply.get(), &type, &contents)), 0);
    EXPECT_EQ(type, 'v');
    EXPECT_STREQ(contents, param.contents);

    EXPECT_EQ(readStringVariant(reply.get()), param.text);
    if (!param.text) {
        must(sd_bus_message_skip(reply.get(), "v"));
    }
    EXPECT_GT(must(sd_bus_message_at_end(reply.get(), 1)), 0);
}

// The lambda turns the property name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Properties, PropertyGetTest,
                         ::testing::Values(PropertyCase{"Name", "s", "first"}, PropertyCase{"Index", "i", std::nullopt},
                                           PropertyCase{"Tags", "as", std::nullopt}),
                         [](const auto& named) { return std::string(named.param.property); });

// The daemon lists well-known names and unique ones such as ":1.42" in a single array, so the name
// the service requested and the one assigned to this connection must both be there.
TEST_F(ServiceTest, ListNamesShowsTheServiceAndTheCaller)
{
    auto reply =
        bus_.new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")
            .call(0);
    const char* self = nullptr;
    must(sd_bus_get_unique_name(bus_.get(), &self));

    const auto names = readStrings(reply.get());
    EXPECT_NE(std::find(names.begin(), names.end(), TestService::name), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), self), names.end());
}

TEST_F(ServiceTest, DuplicatedFdOutlivesTheReply)
{
    auto reply = openPipe(bus_);
    int received = -1;
    must(sd_bus_message_read_basic(reply.get(), 'h', &received));
    // Takes the lowest free number from 3 up, which keeps clear of the standard streams. The copy
    // refers to the same pipe but has its own lifetime.
    const int fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    reply = sdbus::Message{};
    // The reply owned its descriptor and closed it with the last reference.
    errno = 0;
    // The check has to come before errno is read: fcntl sets it, and the reset above rules out a
    // stale EBADF.
    EXPECT_FALSE(isOpen(received));
    EXPECT_EQ(errno, EBADF);

    std::string data;
    char buffer[64];
    // A pipe may deliver its data in pieces, so read until 0. That end of file arrives because the
    // service closed the write end before replying.
    for (;;) {
        const auto n = read(fd, buffer, sizeof buffer);
        ASSERT_GE(n, 0) << std::strerror(errno);
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    EXPECT_EQ(data, TestService::pipePayload);
}

// One failing call and the error it must produce. The label becomes the test's suffix.
struct ErrorCase {
    const char* label;
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
    const char* property; // appended as Properties.Get arguments when set
    const char* errorName;
    // Must occur in what() alongside errorName.
    const char* textPart;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.label;
}

class ErrorReplyTest : public ServiceTest, public ::testing::WithParamInterface<ErrorCase> {};

// The first two checks show that the error can be caught both as its own type and as
// std::runtime_error; the third call inspects what it carries.
TEST_P(ErrorReplyTest, ThrowsExceptionCarryingTheError)
{
    const auto& param = GetParam();
    // Builds a new message on every run, as the test sends the call three times.
    const auto send = [&] {
        auto call = bus_.new_method_call(param.service, param.path, param.interface, param.method);
        if (param.property != nullptr) {
            must(sd_bus_message_append(call.get(), "ss", TestService::deviceInterface, param.property));
        }
        return call.call(0);
    };

    EXPECT_THROW(send(), sdbus::Exception);
    EXPECT_THROW(send(), std::runtime_error);
    try {
        send();
        FAIL() << "no exception";
    } catch (const sdbus::Exception& e) {
        EXPECT_EQ(e.name(), param.errorName);
        const std::string what = e.what();
        EXPECT_NE(what.find(param.errorName), std::string::npos) << what;
        EXPECT_NE(what.find(param.textPart), std::string::npos) << what;
    }
}

// The errors come from different places. "Fail" is answered by the service's own handler, the
// absent name by the bus daemon since nobody owns it, and the unknown property and object by
// sd-bus inside the service, which finds no matching vtable entry.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorReplyTest,
    ::testing::Values(ErrorCase{"FromService", TestService::name, TestService::root, TestService::controlInterface,
                                "Fail", nullptr, TestService::refusedError, "refused on purpose"},
                      ErrorCase{"AbsentService", "com.example.Absent", "/com/example/Absent", "com.example.Absent",
                                "Anything", nullptr, "org.freedesktop.DBus.Error.ServiceUnknown", "com.example.Absent"},
                      ErrorCase{"UnknownProperty", TestService::name, TestService::devices[0].path, propertiesInterface,
                                "Get", "Missing", "org.freedesktop.DBus.Error.UnknownProperty", "Missing"},
                      ErrorCase{"UnknownObject", TestService::name, "/com/example/SdbusTest/nowhere",
                                TestService::controlInterface, "Fail", nullptr,
                                "org.freedesktop.DBus.Error.UnknownObject", "/com/example/SdbusTest/nowhere"}),
    [](const auto& named) { return std::string(named.param.label); });

// Both messages are created before the bus goes away. The reply has already arrived and needs only
// its own memory to be decoded, while the pending call still needs the connection and must fail
// with ENOTCONN instead of crashing.
TEST_F(ServiceTest, MessagesOutliveTheirBus)
{
    auto bus = std::make_unique<sdbus::Bus>(BusType::System);
    auto pending = propertyGet(*bus, TestService::devices[1].path, "Name");
    auto reply = propertyGet(*bus, TestService::devices[1].path, "Name").call(0);
    bus.reset();

    EXPECT_EQ(readStringVariant(reply.get()), "second");
    try {
        pending.call(0);
        FAIL() << "a call on a closed connection went through";
    } catch (const sdbus::Exception& e) {
        EXPECT_EQ(e.errorNumber(), ENOTCONN) << e.what();
    }
}

// Follows the reference count through each kind of copy and move. The descriptor must stay open
// while at least one Message holds the reply and close when the last one lets go.
TEST_F(ServiceTest, CopiesAndMovesHoldOneReferenceEach)
{
    auto reply = openPipe(bus_);
    int fd = -1;
    must(sd_bus_message_read_basic(reply.get(), 'h', &fd));
    // Kept for comparison, to show that copies and moves share one sd_bus_message and do not clone
    // it.
    sd_bus_message* const raw = reply.get();

    sdbus::Message copy = reply;
    EXPECT_EQ(copy.get(), raw);
    sdbus::Message moved = std::move(reply);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_FALSE(reply);
    // The alias makes the next line a self-move, which must not empty the object or release its
    // reference.
    sdbus::Message& sameAsMoved = moved;
    moved = std::move(sameAsMoved);
    EXPECT_EQ(moved.get(), raw);

    // Two references exist here, in copy and moved. Dropping one must leave the descriptor open.
    moved = sdbus::Message{};
    EXPECT_TRUE(isOpen(fd)) << "the copy lost its reference";
    // Now copy holds the only reference, so a self-assignment that released before acquiring would
    // close the descriptor.
    sdbus::Message& sameAsCopy = copy;
    copy = sameAsCopy;
    EXPECT_TRUE(isOpen(fd)) << "self-assignment dropped the last reference";

    // The count goes to 2 here. The move on the next line releases the reference copy held and
    // takes over the one from reply, so it returns to 1.
    reply = copy;
    copy = std::move(reply);
    EXPECT_FALSE(reply);
    EXPECT_EQ(copy.get(), raw);
    EXPECT_TRUE(isOpen(fd));

    copy = sdbus::Message{};
    EXPECT_FALSE(isOpen(fd)) << "a reference leaked";
    // Calling through an empty Message must be reported as an exception, not passed on as a null
    // pointer crash.
    EXPECT_THROW(copy.call(0), sdbus::Exception);
}

// A daemon gets signals (its own shutdown, a profiler's timer) at any moment; one that lands
// while the connection waits for the bus is no reason to fail.
TEST_F(ServiceTest, SignalsWhileWaitingForTheBusAreNotFailures)
{
    // Zeroed sa_flags leave out SA_RESTART, so a blocking call interrupted by the signal returns
    // EINTR instead of resuming unnoticed.
    struct sigaction tick {};
    // An empty handler is needed: the default action of SIGALRM ends the process, and an ignored
    // signal would interrupt nothing.
    tick.sa_handler = [](int) {};
    sigemptyset(&tick.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &tick, &previous), 0);
    // First expiry after 50 microseconds, then every 50 microseconds. The signal may land on the
    // service thread too, whose poll loop tolerates EINTR.
    itimerval often{{0, 50}, {0, 50}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &often, nullptr), 0);

    // Collected here instead of asserted in the loop, because an ASSERT would return with the
    // timer still running and the handler still installed.
    std::string failure;
    // Each round opens a new connection, so signals can hit the connect and the handshake as well
    // as the call.
    for (int round = 0; round < 300 && failure.empty(); ++round) {
        try {
            sdbus::Bus bus(BusType::System);
            auto reply = propertyGet(bus, TestService::devices[1].path, "Name").call(0);
            if (readStringVariant(reply.get()) != "second") {
                failure = "wrong reply";
            }
        } catch (const sdbus::Exception& e) {
            failure = e.what();
        }
    }

    // The timer must stop before the old handler returns, or a late SIGALRM could meet the default
    // action and kill the process.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(failure, "");
}

// Points an address variable elsewhere for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            // Copied, because setenv may replace the storage that getenv points into.
            old_ = old;
        }
        // Changes the environment of the whole process, so no other thread may read or write it at
        // the same time.
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            // A variable that was not set before is removed, not left empty, since the two can be
            // read differently.
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

enum class DeadPeer {
    // The directory exists but the socket file does not, so connecting gives ENOENT.
    NoSocket,
    StaleSocket, // a socket file nobody listens on, as a crashed daemon leaves behind
    HangsUp, // takes the client's greeting, then closes without answering
};

struct DeadBusCase {
    const char* label;
    BusType type;
    // Must be the variable that sd-bus reads for the given bus type, or the test would reach the
    // real bus.
    const char* variable;
    DeadPeer peer;
    int expectedErrno;
};

void PrintTo(const DeadBusCase& c, std::ostream* os)
{
    *os << c.label;
}

// Each test gets its own temporary directory. Only the HangsUp case sets listener_ and hangUp_, so
// TearDown checks each before cleaning up.
class DeadBusTest : public ::testing::TestWithParam<DeadBusCase> {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sdbus-dead.XXXXXX").string();
        // mkdtemp replaces the X's in place, so afterwards pattern holds the real name. On failure
        // dir_ stays empty and TearDown removes nothing.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (hangUp_.joinable()) {
            // Wakes the accept when no connection came.
            shutdown(listener_, SHUT_RDWR);
            // The thread is joined before the listener is closed, so its accept can never act on a
            // closed or reused descriptor number.
            hangUp_.join();
        }
        if (listener_ >= 0) {
            close(listener_);
        }
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }

    // Returns the bound socket.
    int bindSocket(const std::string& path)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "socket");
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The terminator needs a byte too: on Linux sun_path has 108, so the longest path that
        // fits is 107 characters.
        if (path.size() >= sizeof address.sun_path) {
            throw std::length_error(path);
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            close(fd);
            throw std::system_error(error, std::generic_category(), "bind");
        }
        return fd;
    }

    std::filesystem::path dir_;
    int listener_ = -1;
    std::thread hangUp_;
};

TEST_P(DeadBusTest, ConstructorThrows)
{
    const auto& param = GetParam();
    const auto socketPath = (dir_ / "bus.sock").string();
    switch (param.peer) {
    case DeadPeer::NoSocket:
        break;
    case DeadPeer::StaleSocket:
        // Closing a bound socket does not delete its file, so connecting finds the path but is
        // refused with ECONNREFUSED.
        close(bindSocket(socketPath));
        break;
    case DeadPeer::HangsUp:
        listener_ = bindSocket(socketPath);
        // Listening starts before the client exists, so its connect cannot be refused even if the
        // thread has not reached accept yet.
        ASSERT_EQ(listen(listener_, 1), 0) << std::strerror(errno);
        hangUp_ = std::thread([listener = listener_] {
            const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) {
                // Once the greeting is read the client is past connecting, so it is the
                // handshake that fails.
                char greeting[256];
                [[maybe_unused]] const auto n = read(peer, greeting, sizeof greeting);
                close(peer);
            }
        });
        break;
    }
    // Has to stay in scope while the Bus is constructed; leaving the test body restores the
    // variable.
    const ScopedEnv env(param.variable, "unix:path=" + socketPath);

    try {
        // The constructor itself must finish the handshake. If it returned after a bare connect,
        // the HangsUp case would reach FAIL.
        sdbus::Bus const bus{param.type};
        FAIL() << "connected to a dead bus";
    } catch (const sdbus::Exception& e) {
        EXPECT_EQ(e.errorNumber(), param.expectedErrno) << e.what();
        // Callers only log what().
        const std::runtime_error& base = e;
        EXPECT_NE(std::string(base.what()).find(std::strerror(param.expectedErrno)), std::string::npos) << base.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Connection, DeadBusTest,
                         ::testing::Values(DeadBusCase{"SystemNoSocket", BusType::System, "DBUS_SYSTEM_BUS_ADDRESS",
                                                       DeadPeer::NoSocket, ENOENT},
                                           DeadBusCase{"SystemStaleSocket", BusType::System, "DBUS_SYSTEM_BUS_ADDRESS",
                                                       DeadPeer::StaleSocket, ECONNREFUSED},
                                           DeadBusCase{"SystemPeerHangsUp", BusType::System, "DBUS_SYSTEM_BUS_ADDRESS",
                                                       DeadPeer::HangsUp, ENOTCONN},
                                           DeadBusCase{"SessionNoSocket", BusType::Session, "DBUS_SESSION_BUS_ADDRESS",
                                                       DeadPeer::NoSocket, ENOENT}),
                         [](const auto& named) { return std::string(named.param.label); });

} // namespace
