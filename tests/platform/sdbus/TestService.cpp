/*
 * Serves a few fixed objects on the system bus from a background thread, as the peer for the sdbus
 * tests. The constructor starts the thread and blocks until the name is owned and all objects are
 * exported, or rethrows the start-up error. From then on the connection is used by that thread
 * alone; stop() reaches it only through an eventfd, which the loop polls together with the bus. An
 * error inside the loop is kept in serveError_ and returned by stop() after the join.
 */
#include "TestService.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace {

// sd-bus takes userdata as a plain void pointer, so const is cast away here and put back by
// deviceOf; the getters never write through it.
void* userdataOf(const TestService::Device& device)
{
    return const_cast<TestService::Device*>(&device);
}

const TestService::Device& deviceOf(void* userdata)
{
    return *static_cast<const TestService::Device*>(userdata);
}

// sd-bus passes each getter the device registered with the vtable. The type appended must match
// the signature declared there.
int getName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", deviceOf(userdata).name);
}

int getIndex(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "i", deviceOf(userdata).index);
}

int getEnabled(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "b", deviceOf(userdata).enabled);
}

int getTags(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    // An array is passed as its element count followed by that many values.
    return sd_bus_message_append(reply, "as", 2u, "camera", "usb");
}

int getLevel(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "i", deviceOf(userdata).batteryLevel);
}

int fail(sd_bus_message*, void*, sd_bus_error* error)
{
    // Returns a negative errno derived from the error name, which makes sd-bus send the filled-in
    // error as the reply.
    return sd_bus_error_set(error, TestService::refusedError, "refused on purpose");
}

// The payload is written before anyone reads, so it must fit in the pipe's buffer or the write
// would block the serving thread. Closing the write end before replying is what lets the reader
// see end of file.
int openPipe(sd_bus_message* call, void*, sd_bus_error*)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        return -errno;
    }
    const auto length = std::strlen(TestService::pipePayload);
    const auto written = write(fds[1], TestService::pipePayload, length);
    close(fds[1]);
    if (written < 0 || static_cast<std::size_t>(written) != length) {
        close(fds[0]);
        return -EIO;
    }
    // The reply carries its own duplicate.
    const int r = sd_bus_reply_method_return(call, "h", fds[0]);
    close(fds[0]);
    return r;
}

const sd_bus_vtable controlVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Fail", "", "", fail, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenPipe", "", "h", openPipe, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The CONST flag promises that values do not change while the object exists, so no change signals
// are sent.
const sd_bus_vtable deviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", getName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Index", "i", getIndex, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Enabled", "b", getEnabled, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Tags", "as", getTags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable batteryVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Level", "i", getLevel, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Converts the absolute monotonic deadline of sd-bus, in microseconds, to the relative
// milliseconds of poll. No deadline gives -1, which waits without limit, and a past one gives 0.
int pollTimeoutMs(sd_bus* bus)
{
    std::uint64_t deadline = 0;
    if (sd_bus_get_timeout(bus, &deadline) < 0 || deadline == UINT64_MAX) {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto nowUs =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    if (deadline <= nowUs) {
        return 0;
    }
    // Rounds up, so 1 microsecond left becomes 1 ms and 2500 become 3. Rounding down would make
    // the loop spin on a timeout of 0 until the deadline.
    return static_cast<int>((deadline - nowUs + 999u) / 1000u);
}

} // namespace

TestService::TestService()
{
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    auto started = ready_.get_future();
    thread_ = std::thread([this] { run(); });
    try {
        started.get();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the thread and the eventfd
        // are cleaned up here. Destroying a joinable std::thread would end the process.
        thread_.join();
        close(stopFd_);
        throw;
    }
}

TestService::~TestService()
{
    stop();
}

// May be called repeatedly: once joined, it only returns the stored result. Reading serveError_
// after the join needs no lock.
int TestService::stop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // The eventfd stays readable because nobody reads it, so a stop sent before the loop
        // reaches poll is not lost.
        if (write(stopFd_, &one, sizeof one) < 0) {
            // Without the wake-up the join would never return.
            std::terminate();
        }
        thread_.join();
        close(stopFd_);
    }
    return serveError_;
}

void TestService::run()
{
    sd_bus* bus = nullptr;
    auto failStart = [&](int r, const char* what) {
        // The bus is closed before the constructor is released; it may still be null here, which
        // sd-bus accepts.
        sd_bus_flush_close_unref(bus);
        ready_.set_exception(std::make_exception_ptr(std::system_error(-r, std::generic_category(), what)));
    };

    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        return failStart(r, "sd_bus_open_system");
    }
    r = sd_bus_request_name(bus, name, 0);
    if (r < 0) {
        return failStart(r, "sd_bus_request_name");
    }
    // Floating slots: they go with the bus.
    r = sd_bus_add_object_manager(bus, nullptr, root);
    // Each step runs only while r is not negative, so the first failure is the one reported below.
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus, nullptr, root, controlInterface, controlVtable, nullptr);
    }
    for (const auto& device : devices) {
        if (r >= 0) {
            r = sd_bus_add_object_vtable(bus, nullptr, device.path, deviceInterface, deviceVtable, userdataOf(device));
        }
        // A negative level means the device has no battery interface.
        if (r >= 0 && device.batteryLevel >= 0) {
            r = sd_bus_add_object_vtable(bus, nullptr, device.path, batteryInterface, batteryVtable,
                                         userdataOf(device));
        }
    }
    if (r < 0) {
        return failStart(r, "exporting the objects");
    }
    ready_.set_value();

    // sd_bus_wait cannot be woken from another thread, so poll the bus and the stop event
    // together.
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            serveError_ = r;
            break;
        }
        // Something was handled and more may be queued, so process again; only 0 means it is time
        // to wait.
        if (r > 0) {
            continue;
        }
        const int events = sd_bus_get_events(bus);
        if (events < 0) {
            serveError_ = events;
            break;
        }
        pollfd fds[] = {
            {sd_bus_get_fd(bus), static_cast<short>(events), 0},
            {stopFd_, POLLIN, 0},
        };
        // After EINTR the revents are still 0, so the loop just goes round again.
        if (poll(fds, 2, pollTimeoutMs(bus)) < 0 && errno != EINTR) {
            serveError_ = -errno;
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
    }

    // Wait for the bus to confirm, so the next service can take the name at once.
    r = sd_bus_release_name(bus, name);
    // An earlier error from the loop takes precedence.
    if (r < 0 && serveError_ == 0) {
        serveError_ = r;
    }
    sd_bus_flush_close_unref(bus);
}
