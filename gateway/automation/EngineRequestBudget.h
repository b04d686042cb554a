#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

// How much of the automation queue the trigger engine's requests may take.
// Any client of the local broker can send them, so they are admitted only
// within these bounds, which an honest engine never reaches: it sends one
// execute per trigger that fires (about 1 KB at most: the positions of at
// most 255 conditions that held), a hub keeps some hundreds of triggers,
// and the automation thread answers an execute in well under a millisecond.
// The rest of the queue stays free for the gateway's own messages to the
// engine.
//
// A list request is never queued twice: while one waits, later ones are
// folded into it, since it sends the whole list as it stands when it runs.
// And lists go out at most once a kListInterval: each is one message per
// trigger, handed to the broker link faster than the link can send them,
// and the link has no bound of its own. An honest engine asks when it
// starts; it gets the list at once, or within the interval.
//
// Requests dropped past the bounds are logged once when the first goes and
// counted once when every admitted request has started. Thread-safe.
class EngineRequestBudget {
public:
    static constexpr size_t kMaxRequests = 1024;
    static constexpr size_t kMaxBytes = 2 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kListInterval{1000};
    using Clock = std::chrono::steady_clock;

    // True when a request of this many bytes may wait; it counts until
    // Release.
    bool Admit(size_t bytes);
    void Release(size_t bytes);
    // True when no list request waits: the caller queues one to run at due
    // and calls ListStarted when it starts, or ListDropped when it could not
    // be queued. False: the request is folded into the waiting one.
    bool ClaimList(Clock::time_point now, Clock::time_point& due);
    void ListStarted(Clock::time_point now);
    void ListDropped();

private:
    std::mutex mutex_;
    size_t requests_ = 0;
    size_t bytes_ = 0;
    size_t dropped_ = 0;
    bool list_waiting_ = false;
    bool list_sent_ = false;
    Clock::time_point last_list_;
};
