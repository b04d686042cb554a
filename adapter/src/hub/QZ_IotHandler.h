#pragma once

#include <ace/Synch_Traits.h>
#include <ace/Task.h>
#include <ace/Monotonic_Time_Policy.h>
#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The queue of requests to the hub and its worker thread. Requests go out
// one by one, and never closer than kMinGapMs after the previous one: the
// hub's service loses requests that come faster. The queue waits on the
// monotonic clock: a wall clock set at boot or past what a 32-bit time_t
// holds must not stretch or cut a put's wait.
class QZ_IotHandler : public ACE_Task<ACE_MT_SYNCH, ACE_Monotonic_Time_Policy> {
public:
    using Sender = std::function<int(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                                     const std::string& requester)>;

    explicit QZ_IotHandler(Sender sender);
    ~QZ_IotHandler() override;

    // Starts the worker thread. 0 or -1.
    int start();
    // Ends the worker thread once the request in hand is sent; what is still
    // queued is dropped.
    void stop();
    // Queues one request text ({"opcode","nodeid","arg","requester"}),
    // waiting at most timeoutMs for room. 0 or -1.
    int put(const std::string& text, int timeoutMs = kPutTimeoutMs);

    int svc() override;

    static constexpr size_t kWaterMark = 614400;
    static constexpr int kPutTimeoutMs = 300;
    static constexpr int64_t kMinGapMs = 101;
    static constexpr int kBackOffMs = 200;

private:
    void handle(const std::string& text);

    Sender sender_;
    int64_t lastCcuReqTime_ = 0;
    std::atomic<bool> started_{false};
};
