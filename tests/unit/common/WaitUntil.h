#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls a condition for a test; true once it holds, false after the limit.
inline bool WaitUntil(const std::function<bool()>& condition, int limit_ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
