/*
 * Runs callbacks after a delay on an ACE reactor. Each call is stored under a fresh id, the id
 * rides along as the timer's act, and handle_timeout looks it up to run it. The mutex guards the
 * map but not the running call.
 */
#include "QZ_DelayedCalls.h"

#include "LSC_Logger.h"

QZ_DelayedCalls::QZ_DelayedCalls(ACE_Reactor* reactor) : ACE_Event_Handler(reactor) {}

QZ_DelayedCalls::~QZ_DelayedCalls() { cancelAll(); }

int QZ_DelayedCalls::schedule(int delayMs, std::function<void()> call)
{
    long id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = next_++;
        calls_[id] = std::move(call);
    }
    ACE_Time_Value delay;
    delay.msec(static_cast<long>(delayMs));
    // On refusal the stored call is removed, so no entry waits for a timer that never fires.
    if (reactor()->schedule_timer(this, reinterpret_cast<const void*>(id), delay) == -1) {
        LSC_WARN("schedule delayed call failed.\n");
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.erase(id);
        return -1;
    }
    return 0;
}

void QZ_DelayedCalls::cancelAll()
{
    reactor()->cancel_timer(this);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

int QZ_DelayedCalls::handle_timeout(const ACE_Time_Value& /*now*/, const void* act)
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A missing id means the call is already gone, as after cancelAll cleared the map.
        auto it = calls_.find(reinterpret_cast<long>(act));
        if (it == calls_.end()) {
            return 0;
        }
        call = std::move(it->second);
        calls_.erase(it);
    }
    // The call runs outside the lock, so it may schedule further calls without deadlock.
    call();
    return 0;
}
