#pragma once

#include <cstdint>
#include <future>
#include <thread>

// A small service on its own system-bus connection, served from a thread of the test process.
class TestService {
public:
    static constexpr const char* name = "com.example.SdbusTest";
    static constexpr const char* root = "/com/example/SdbusTest";
    static constexpr const char* controlInterface = "com.example.SdbusTest.Control";
    static constexpr const char* deviceInterface = "com.example.SdbusTest.Device";
    static constexpr const char* batteryInterface = "com.example.SdbusTest.Battery";
    static constexpr const char* refusedError = "com.example.SdbusTest.Error.Refused";
    static constexpr const char* pipePayload = "through the pipe";

    struct Device {
        const char* path;
        const char* name;
        std::int32_t index;
        int enabled;
        std::int32_t batteryLevel; // negative: no battery interface
    };
    static constexpr Device devices[] = {
        {"/com/example/SdbusTest/dev0", "first", 7, 1, -1},
        {"/com/example/SdbusTest/dev1", "second", -3, 0, 80},
    };

    // Returns once the name is owned; throws when the service cannot start.
    TestService();
    ~TestService();

    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    // Stops serving and gives the name back; returns the first serving error (negative errno)
    // or 0.
    int stop();

private:
    void run();

    int stopFd_ = -1;
    int serveError_ = 0;
    std::promise<void> ready_;
    std::thread thread_;
};
