#include <sdbus/Exception.hpp>
#include <sdbus/Message.hpp>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace sdbus {

namespace {

struct ErrorHolder {
    sd_bus_error error = SD_BUS_ERROR_NULL;

    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() { sd_bus_error_free(&error); }
};

} // namespace

Message Message::adopt(sd_bus_message* message) noexcept
{
    return Message(message);
}

Message Message::share(sd_bus_message* message) noexcept
{
    return Message(sd_bus_message_ref(message));
}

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
    const int r = sd_bus_call(sd_bus_message_get_bus(message_), message_, std::uint64_t{timeoutMicroseconds},
                              &holder.error, &reply);
    if (r < 0) {
        if (sd_bus_error_is_set(&holder.error)) {
            throw Exception(holder.error.name, holder.error.message != nullptr ? holder.error.message : "", -r);
        }
        throw Exception::fromErrno("sd_bus_call", r);
    }
    return adopt(reply);
}

} // namespace sdbus
