#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "MemPool.h"
#include "ThreadClient.h"
#include "ZarniCallTracker.h"
#include "ZarniResult.h"

class IZarniMessenger;
class ZarniMessenger;

// One posted message.
struct _tagMessageItem {
    int kind;              // 1: one-shot, the only kind
    int64_t post_time_ms;  // wall clock, milliseconds since 1970
    int delay_ms;
    int messenger_id;      // target
    uint32_t sequence;
    int message;
    void* p1;
    void* p2;
    int64_t due_steady_ns; // the same due time on the steady clock
};

// Process-wide centre of posted messages, delivered one at a time on its own
// thread as soon as they are due, and of synchronous sends.
class ZarniMessageCenter : public ThreadClient {
public:
    static constexpr int kMaxQueued = 201;
    static constexpr int kPoolBlocks = 202;
    static constexpr int kItemKindOneShot = 1;
    // Longest sleep while messages are pending; bounds how late a change of
    // the wall clock is noticed.
    static constexpr int kMaxWaitMs = 1000;

    // Milliseconds since 1970.
    using WallClock = int64_t (*)();

    // Created, with its item pool and its thread, on first use; null only
    // when the pool cannot be had.
    static ZarniMessageCenter* GetInstance();
    static ZarniMessageCenter* GetInstanceOnly();
    // Safe from any thread, a message handler on the centre's thread included,
    // as long as no other thread is using the centre meanwhile (posting or
    // sending through a messenger included): the centre is gone once it
    // returns, and a call still running into it would use freed memory.
    static void FreeInstance();

    // 0, or -136 when the identifier is taken. The centre owns the messenger.
    int RegisterMessenger(int messenger_id, ZarniMessenger** out);
    // Removes and destroys the messenger, after any call to its receiver on
    // another thread has returned. -401 when it is not registered.
    int UnRegisterMessenger(IZarniMessenger* messenger);

    // The target's OnSendMessage result, or -1 when the target is unknown.
    int SendMessage(int messenger_id, int message, void* p1, void* p2);
    int PostMessage(int messenger_id, int message, void* p1, void* p2);
    // 0, or -1 when the queue is full or the centre stopped.
    int PushMessageToQueue(int messenger_id, int message, int delay_ms, void* p1, void* p2);

    // Stops the thread, drops every queued message, destroys every messenger.
    void Stop();

    int GetQueuedCount() const;
    // Null goes back to the system clock.
    void SetWallClock(WallClock clock);
    static int64_t SystemWallClockMs();

    int OnThreadRun() override;
    int OnThreadRunSecond() override;

private:
    ZarniMessageCenter();
    ~ZarniMessageCenter() override;

    int Init();
    int64_t WallNowMs() const;
    int CollectDueItems();
    int64_t NanosUntilDue(const _tagMessageItem& item, int64_t wall_now_ms, int64_t steady_now_ns) const;
    template <typename Call>
    bool CallReceiver(int messenger_id, const std::atomic<bool>& alive, Call&& call);
    void DropQueue();
    void DestroyMessengers();

    mutable std::mutex queue_mutex_;
    std::vector<_tagMessageItem*> queue_;
    mem_pool_t* pool_ = nullptr;
    bool closed_ = false;
    uint32_t next_sequence_ = 0;

    // Only the centre's thread uses it: the items due in this pass.
    std::vector<_tagMessageItem> due_;

    std::mutex messengers_mutex_;
    std::map<int, std::unique_ptr<ZarniMessenger>> messengers_;
    ZarniCallTracker calls_;

    std::atomic<WallClock> wall_clock_{nullptr};
    // Cleared when the centre is destroyed, so that a receiver that freed the
    // centre from inside its own call leaves the delivering code a way out.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
