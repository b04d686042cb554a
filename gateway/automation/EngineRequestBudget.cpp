/*
 * Counts the engine requests admitted, and their bytes, until each is released. It also keeps at
 * most one list request waiting, due kListInterval after the last list started. Each Admit pairs
 * with a Release of the same bytes; each successful ClaimList pairs with ListStarted or
 * ListDropped.
 */
#include "EngineRequestBudget.h"

#include "XLog.h"

bool EngineRequestBudget::Admit(size_t bytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The subtraction keeps a large bytes from overflowing a sum.
    if (requests_ < kMaxRequests && bytes <= kMaxBytes - bytes_) {
        ++requests_;
        bytes_ += bytes;
        return true;
    }
    if (dropped_++ == 0) {
        XLOG_WARN("ZarniTriggerManager engine requests come faster than they run (%zu waiting, %zu bytes): "
                  "dropping them until those have started",
                  requests_, bytes_);
    }
    return false;
}

void EngineRequestBudget::Release(size_t bytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    --requests_;
    bytes_ -= bytes;
    if (requests_ == 0 && dropped_ > 0) {
        XLOG_WARN("ZarniTriggerManager dropped %zu engine requests", dropped_);
        dropped_ = 0;
    }
}

bool EngineRequestBudget::ClaimList(Clock::time_point now, Clock::time_point& due)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (list_waiting_) {
        return false;
    }
    list_waiting_ = true;
    // If the last list started at 0 ms, a claim at 400 ms is due at 1000 ms. A claim at 1500 ms,
    // or one before any list was sent, is due at once.
    due = list_sent_ && last_list_ + kListInterval > now ? last_list_ + kListInterval : now;
    return true;
}

void EngineRequestBudget::ListStarted(Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(mutex_);
    list_waiting_ = false;
    list_sent_ = true;
    last_list_ = now;
}

void EngineRequestBudget::ListDropped()
{
    std::lock_guard<std::mutex> guard(mutex_);
    list_waiting_ = false;
}
