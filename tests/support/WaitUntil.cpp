/*
 * Uses the steady clock so clock changes do not move the limit; the condition is checked before
 * the deadline, so one that already holds returns at once, and one last check follows after the
 * limit passes.
 */
#include "WaitUntil.h"

#include <chrono>
#include <thread>

bool WaitUntil(const std::function<bool()>& condition, int limit_ms, int poll_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}
