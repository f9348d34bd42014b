/*
 * Manages references to sd-bus messages and sends method calls with a wait that survives signals.
 * Message::call hands its message to callThroughSignals, which sends it and then alternates
 * between processing and waiting until the matching reply, an error or the deadline. Failures come
 * back as a negative errno plus an sd_bus_error, which call turns into an Exception; a reply
 * becomes a new Message that owns it.
 */
#include <sdbus/Exception.hpp>
#include <sdbus/Message.hpp>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

namespace sdbus {

namespace {

// Frees the error on every way out of Message::call, including a throw. Copying is disabled
// because two holders would free the same strings.
struct ErrorHolder {
    sd_bus_error error = SD_BUS_ERROR_NULL;

    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() { sd_bus_error_free(&error); }
};

// The various ways a lost connection shows up; callThroughSignals reports them all as -ECONNRESET.
bool isDisconnect(int r)
{
    return r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE || r == -ECONNABORTED || r == -ESHUTDOWN ||
           r == -ENETRESET || r == -ENETDOWN || r == -ENETUNREACH;
}

std::uint64_t monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

// Fills error and returns the negative errno, so a caller can set and return in one statement.
int fail(sd_bus_error* error, int r)
{
    return sd_bus_error_set_errno(error, r);
}

// What sd_bus_call does, with its errors and replies, except that a signal arriving during the
// wait (its ppoll returns EINTR) only makes the wait start over: sd_bus_call would fail the call
// after the request went out, and repeating a request such as CreateSocket is not harmless.
int callThroughSignals(sd_bus_message* call, std::uint64_t timeout, sd_bus_error* error, sd_bus_message** reply)
{
    sd_bus* const bus = sd_bus_message_get_bus(call);
    if (timeout == 0) {
        const int r = sd_bus_get_method_call_timeout(bus, &timeout);
        if (r < 0) {
            return fail(error, r);
        }
    }
    std::uint64_t cookie = 0;
    int r = sd_bus_send(bus, call, &cookie);
    if (r < 0) {
        return fail(error, r);
    }
    // Fixed once, so signals and unrelated messages do not extend the wait: with a timeout of 25 s
    // and an interruption after 10 s, the next wait lasts at most 15 s.
    const std::uint64_t deadline = monotonicMicroseconds() + timeout;
    for (;;) {
        sd_bus_message* incoming = nullptr;
        r = sd_bus_process(bus, &incoming);
        if (incoming != nullptr) {
            std::uint64_t replyCookie = 0;
            if (sd_bus_message_is_signal(incoming, "org.freedesktop.DBus.Local", "Disconnected") > 0) {
                sd_bus_message_unref(incoming);
                return fail(error, -ECONNRESET);
            }
            // Replies carry the cookie of their request, so a late reply to an earlier call that
            // timed out is not mistaken for this one.
            if (sd_bus_message_get_reply_cookie(incoming, &replyCookie) >= 0 && replyCookie == cookie) {
                if (sd_bus_message_is_method_error(incoming, nullptr) > 0) {
                    // Copied because the original belongs to incoming, which is released next. The
                    // result is the negative errno for the error's name.
                    r = sd_bus_error_copy(error, sd_bus_message_get_error(incoming));
                    sd_bus_message_unref(incoming);
                    return r;
                }
                *reply = incoming;
                return 1;
            }
            // Nothing else is expected on a connection used only for calls.
            sd_bus_message_unref(incoming);
            continue;
        }
        if (r < 0 && r != -EINTR) {
            return fail(error, isDisconnect(r) ? -ECONNRESET : r);
        }
        // Some work was done without yielding a message; more may be queued, so process again
        // before sleeping.
        if (r > 0) {
            continue;
        }
        const std::uint64_t now = monotonicMicroseconds();
        if (now >= deadline) {
            return fail(error, -ETIMEDOUT);
        }
        r = sd_bus_wait(bus, deadline - now);
        if (r < 0 && r != -EINTR) {
            return fail(error, isDisconnect(r) ? -ECONNRESET : r);
        }
    }
}

} // namespace

Message Message::adopt(sd_bus_message* message) noexcept
{
    return Message(message);
}

Message Message::share(sd_bus_message* message) noexcept
{
    return Message(sd_bus_message_ref(message));
}

// An empty source gives an empty copy, as sd_bus_message_ref passes NULL through.
Message::Message(const Message& other) noexcept : message_(sd_bus_message_ref(other.message_)) {}

Message& Message::operator=(const Message& other) noexcept
{
    // Take the new reference first: other may be the last holder of our own message.
    sd_bus_message* const taken = sd_bus_message_ref(other.message_);
    sd_bus_message_unref(message_);
    message_ = taken;
    return *this;
}

Message::Message(Message&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}

Message& Message::operator=(Message&& other) noexcept
{
    // Without this check a self-move would release the reference and then keep the pointer to it.
    if (this != &other) {
        sd_bus_message_unref(message_);
        message_ = std::exchange(other.message_, nullptr);
    }
    return *this;
}

Message::~Message()
{
    sd_bus_message_unref(message_);
}

Message Message::call(unsigned long timeoutMicroseconds) const
{
    if (message_ == nullptr) {
        throw Exception::fromErrno("sd_bus_call on an empty message", -EINVAL);
    }
    ErrorHolder holder;
    sd_bus_message* reply = nullptr;
    const int r = callThroughSignals(message_, timeoutMicroseconds, &holder.error, &reply);
    if (r < 0) {
        if (sd_bus_error_is_set(&holder.error)) {
            // The strings are copied into the exception before holder frees them. -r makes the
            // number positive, so -ETIMEDOUT arrives as ETIMEDOUT.
            throw Exception(holder.error.name, holder.error.message != nullptr ? holder.error.message : "", -r);
        }
        throw Exception::fromErrno("sd_bus_call", r);
    }
    return adopt(reply);
}

} // namespace sdbus
