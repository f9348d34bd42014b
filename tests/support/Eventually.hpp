#pragma once

#include <chrono>
#include <thread>

namespace VXR::Testing {

// Checks the condition until it holds; false after ten seconds.
template <typename TCondition>
bool Eventually(TCondition condition)
{
    for (int i = 0; i < 10000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace VXR::Testing
