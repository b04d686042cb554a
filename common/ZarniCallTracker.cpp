/*
 * Keeps a list of in-progress calls, each tagged with target, thread and a unique ticket. Enter
 * adds a call, Leave removes it and wakes waiters, and WaitUntilIdle blocks on the owner's mutex
 * until no other thread is in a call to the target.
 */
#include "ZarniCallTracker.h"

#include <algorithm>

uint64_t ZarniCallTracker::Enter(const void* target)
{
    uint64_t ticket = next_ticket_++;
    calls_.push_back(Call{target, std::this_thread::get_id(), ticket});
    return ticket;
}

void ZarniCallTracker::Leave(uint64_t ticket)
{
    auto it = std::find_if(calls_.begin(), calls_.end(), [ticket](const Call& call) { return call.ticket == ticket; });
    if (it != calls_.end()) {
        calls_.erase(it);
    }
    idle_.notify_all();
}

void ZarniCallTracker::WaitUntilIdle(std::unique_lock<std::mutex>& owner_lock, const void* target)
{
    // The wait releases owner_lock while blocked and re-checks the predicate after each notify_all
    // from Leave.
    idle_.wait(owner_lock, [this, target] { return !BusyElsewhere(target); });
}

bool ZarniCallTracker::BusyElsewhere(const void* target) const
{
    std::thread::id self = std::this_thread::get_id();
    return std::any_of(calls_.begin(), calls_.end(),
                       [target, self](const Call& call) { return call.target == target && call.thread != self; });
}
