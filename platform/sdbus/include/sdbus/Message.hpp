#pragma once

#include <systemd/sd-bus.h>

namespace sdbus {

// Holds one reference to an sd_bus_message. The message keeps its own reference to the bus,
// so it stays valid after the Bus that made it is gone (calls then fail, reads still work).
//
// Arguments are appended and replies read with the sd_bus_message_* calls on get(). A file
// descriptor read from a message belongs to the message: dup it before the message goes.
class Message {
public:
    Message() noexcept = default;

    // Takes over a reference the caller already owns.
    static Message adopt(sd_bus_message* message) noexcept;
    // Adds a reference of its own.
    static Message share(sd_bus_message* message) noexcept;

    Message(const Message& other) noexcept;
    Message& operator=(const Message& other) noexcept;
    Message(Message&& other) noexcept;
    Message& operator=(Message&& other) noexcept;
    ~Message();

    sd_bus_message* get() const noexcept { return message_; }
    explicit operator bool() const noexcept { return message_ != nullptr; }

    // Sends this method call and waits for the reply; 0 means the bus default timeout.
    // Throws Exception on an error reply, a timeout or a broken connection.
    Message call(unsigned long timeoutMicroseconds) const;

private:
    explicit Message(sd_bus_message* message) noexcept : message_(message) {}

    sd_bus_message* message_ = nullptr;
};

} // namespace sdbus
