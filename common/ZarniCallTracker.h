#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Records which receivers are being called, and by which thread, so that a
// receiver is never destroyed in the middle of a call. Every operation runs
// under the owner's mutex, the one that guards the owner's receiver list, so
// that looking a receiver up and entering the call are one step.
class ZarniCallTracker {
public:
    // Marks a call to target as begun; the ticket ends it.
    uint64_t Enter(const void* target);
    void Leave(uint64_t ticket);

    // Waits until no thread but the caller is inside a call to target. A
    // thread inside such a call (the receiver freeing itself from its own
    // callback) does not wait for itself.
    void WaitUntilIdle(std::unique_lock<std::mutex>& owner_lock, const void* target);

private:
    struct Call {
        const void* target;
        std::thread::id thread;
        uint64_t ticket;
    };

    bool BusyElsewhere(const void* target) const;

    std::vector<Call> calls_;
    uint64_t next_ticket_ = 1;
    std::condition_variable idle_;
};
