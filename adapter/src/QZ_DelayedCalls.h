#pragma once

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>

#include <functional>
#include <map>
#include <mutex>

// Work that must wait a moment (a room created a second after login, a
// joining channel opened after an install code) runs later on the reactor's
// thread instead of holding up the thread that asked for it.
class QZ_DelayedCalls : public ACE_Event_Handler {
public:
    explicit QZ_DelayedCalls(ACE_Reactor* reactor);
    ~QZ_DelayedCalls() override;

    // 0, or -1 when the reactor refused the timer.
    int schedule(int delayMs, std::function<void()> call);
    // Drops every call not yet run; on the reactor's thread or once its loop ended.
    void cancelAll();

    int handle_timeout(const ACE_Time_Value& now, const void* act) override;

private:
    std::mutex mutex_;
    std::map<long, std::function<void()>> calls_;
    long next_ = 1;
};
