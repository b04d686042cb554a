#include "ZarniMessageCenter.h"

#include <algorithm>
#include <chrono>

#include "IZarniMessageCallback.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniMessenger.h"

namespace {

std::mutex g_instance_mutex;
std::atomic<ZarniMessageCenter*> g_instance{nullptr};

int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t kNsPerMs = 1000000;

} // namespace

ZarniMessageCenter* ZarniMessageCenter::GetInstance()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    ZarniMessageCenter* centre = g_instance.load();
    if (centre) {
        return centre;
    }
    std::unique_ptr<ZarniMessageCenter, void (*)(ZarniMessageCenter*)> created(
        new ZarniMessageCenter(), [](ZarniMessageCenter* c) { delete c; });
    if (created->Init() != 0) {
        return nullptr;
    }
    g_instance = created.get();
    return created.release();
}

ZarniMessageCenter* ZarniMessageCenter::GetInstanceOnly() { return g_instance.load(); }

void ZarniMessageCenter::FreeInstance()
{
    ZarniMessageCenter* centre;
    {
        std::lock_guard<std::mutex> guard(g_instance_mutex);
        centre = g_instance.exchange(nullptr);
    }
    delete centre;
}

int ZarniMessageCenter::Init()
{
    // Blocks are sized from the item itself: its pointers and 64-bit times do
    // not fit a fixed 40 bytes on a 64-bit build.
    pool_ = mem_pool_init(kPoolBlocks, static_cast<int>(sizeof(_tagMessageItem)));
    if (!pool_) {
        return -1;
    }
    queue_.reserve(kMaxQueued);
    due_.reserve(kMaxQueued);
    StartThreadClient();
    return 0;
}

ZarniMessageCenter::ZarniMessageCenter() : ThreadClient("qhb-msgctr") {}

ZarniMessageCenter::~ZarniMessageCenter()
{
    Stop();
    alive_->store(false);
    if (pool_) {
        mem_pool_destroy(pool_);
    }
}

int64_t ZarniMessageCenter::SystemWallClockMs()
{
    return ZarniCore_Utils::GetMillisecondFrom1970();
}

void ZarniMessageCenter::SetWallClock(WallClock clock) { wall_clock_ = clock; }

int64_t ZarniMessageCenter::WallNowMs() const
{
    WallClock clock = wall_clock_.load();
    return clock ? clock() : SystemWallClockMs();
}

int ZarniMessageCenter::RegisterMessenger(int messenger_id, ZarniMessenger** out)
{
    XLOG_INFO("ZarniMessageCenter::RegisterMessenger %d", messenger_id);
    std::lock_guard<std::mutex> guard(messengers_mutex_);
    if (messengers_.count(messenger_id)) {
        XLOG_ERROR("Messenger id 0x%04X already exists.", static_cast<unsigned>(messenger_id));
        return ZARNI_ERR_DUPLICATE_MESSENGER;
    }
    auto messenger = std::make_unique<ZarniMessenger>(messenger_id, this);
    if (out) {
        *out = messenger.get();
    }
    messengers_.emplace(messenger_id, std::move(messenger));
    return 0;
}

int ZarniMessageCenter::UnRegisterMessenger(IZarniMessenger* messenger)
{
    std::unique_ptr<ZarniMessenger> removed;
    {
        std::unique_lock<std::mutex> lock(messengers_mutex_);
        // Compared by address only: the messenger may already be gone.
        auto it = std::find_if(messengers_.begin(), messengers_.end(),
                               [messenger](const auto& entry) { return entry.second.get() == messenger; });
        if (it == messengers_.end()) {
            return ZARNI_ERR_MESSENGER_MISSING;
        }
        removed = std::move(it->second);
        messengers_.erase(it);
        calls_.WaitUntilIdle(lock, removed.get());
    }
    // Destroyed unlocked: its receiver hears of it and may call back in.
    removed.reset();
    return 0;
}

template <typename Call>
bool ZarniMessageCenter::CallReceiver(int messenger_id, const std::atomic<bool>& alive, Call&& call)
{
    std::unique_lock<std::mutex> lock(messengers_mutex_);
    auto it = messengers_.find(messenger_id);
    if (it == messengers_.end()) {
        return false;
    }
    IZarniMessageCallback* receiver = it->second->GetMessageCallback();
    if (!receiver) {
        return false;
    }
    uint64_t ticket = calls_.Enter(it->second.get());
    lock.unlock();
    call(receiver);
    if (!alive) {
        return true;
    }
    lock.lock();
    calls_.Leave(ticket);
    return true;
}

int ZarniMessageCenter::SendMessage(int messenger_id, int message, void* p1, void* p2)
{
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    int result = -1;
    bool called = CallReceiver(messenger_id, *alive,
                               [&](IZarniMessageCallback* receiver) { result = receiver->OnSendMessage(message, p1, p2); });
    if (!called) {
        XLOG_ERROR("ZarniMessageCenter::OnMessengerSendMessage -1");
        return -1;
    }
    return result;
}

int ZarniMessageCenter::PostMessage(int messenger_id, int message, void* p1, void* p2)
{
    return PushMessageToQueue(messenger_id, message, 0, p1, p2);
}

int ZarniMessageCenter::PushMessageToQueue(int messenger_id, int message, int delay_ms, void* p1, void* p2)
{
    delay_ms = std::max(delay_ms, 0);
    {
        std::lock_guard<std::mutex> guard(queue_mutex_);
        if (closed_) {
            return -1;
        }
        int count = static_cast<int>(queue_.size());
        if (count >= kMaxQueued) {
            XLOG_ERROR("message queue overflow:%d!!!!!!!", count);
            return -1;
        }
        auto* item = static_cast<_tagMessageItem*>(mem_pool_alloc(pool_));
        if (!item) {
            XLOG_ERROR("memory pool overflow:%d!!!!!!!", count);
            return -1;
        }
        // Both clocks are read under the lock: the centre's thread reads them
        // under it too, so it never sees an item posted "after" its own now,
        // which would look like a clock set back.
        item->kind = kItemKindOneShot;
        item->post_time_ms = WallNowMs();
        item->delay_ms = delay_ms;
        item->messenger_id = messenger_id;
        item->sequence = next_sequence_++;
        item->message = message;
        item->p1 = p1;
        item->p2 = p2;
        item->due_steady_ns = SteadyNowNs() + static_cast<int64_t>(delay_ms) * kNsPerMs;
        queue_.push_back(item);
    }
    Wake();
    return 0;
}

int ZarniMessageCenter::GetQueuedCount() const
{
    std::lock_guard<std::mutex> guard(queue_mutex_);
    return static_cast<int>(queue_.size());
}

// Posted times stay on the wall clock so that a clock set back releases every
// pending message at once, and a clock set forward past a due time releases
// it too. The wall clock cannot pace the waits, though: after a jump a wait
// computed from it could be an hour long. So each item also carries its due
// time on the steady clock, which is what normally releases it, and every
// wait is capped at kMaxWaitMs so that a jump of the wall clock is noticed
// within that time. An empty queue waits without any time-out.
int64_t ZarniMessageCenter::NanosUntilDue(const _tagMessageItem& item, int64_t wall_now_ms, int64_t steady_now_ns) const
{
    if (wall_now_ms < item.post_time_ms) {
        return 0;
    }
    // Strictly past: both times are cut to whole milliseconds, and "at" could
    // release a message up to a millisecond before its delay ran out.
    int64_t wall_due_ms = item.post_time_ms + item.delay_ms;
    if (wall_now_ms > wall_due_ms) {
        return 0;
    }
    int64_t steady_left = item.due_steady_ns - steady_now_ns;
    int64_t wall_left = (wall_due_ms + 1 - wall_now_ms) * kNsPerMs;
    return std::max<int64_t>(0, std::min(steady_left, wall_left));
}

int ZarniMessageCenter::CollectDueItems()
{
    int64_t wait_ns = -1;
    std::lock_guard<std::mutex> guard(queue_mutex_);
    int64_t wall_now = WallNowMs();
    int64_t steady_now = SteadyNowNs();
    size_t kept = 0;
    for (_tagMessageItem* item : queue_) {
        int64_t left = NanosUntilDue(*item, wall_now, steady_now);
        if (left == 0) {
            // Copied out, so the block is free again before delivery and the
            // handlers run without the queue's lock.
            due_.push_back(*item);
            mem_pool_free(pool_, item);
            continue;
        }
        queue_[kept++] = item;
        wait_ns = wait_ns < 0 ? left : std::min(wait_ns, left);
    }
    queue_.resize(kept);
    if (wait_ns < 0) {
        return -1;
    }
    int64_t wait_ms = (wait_ns + kNsPerMs - 1) / kNsPerMs;
    return static_cast<int>(std::min<int64_t>(wait_ms, kMaxWaitMs));
}

int ZarniMessageCenter::OnThreadRun()
{
    due_.clear();
    int wait_ms = CollectDueItems();
    if (due_.empty()) {
        WaitFor(wait_ms);
        return 0;
    }
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    size_t count = due_.size();
    for (size_t i = 0; i < count; ++i) {
        const _tagMessageItem item = due_[i];
        CallReceiver(item.messenger_id, *alive,
                     [&item](IZarniMessageCallback* receiver) { receiver->OnPostMessage(item.message, item.p1, item.p2); });
        if (!*alive) {
            // A handler freed the centre: nothing of it may be touched now.
            return -1;
        }
        if (!IsThreadClientRunning()) {
            break;
        }
    }
    due_.clear();
    return 0;
}

int ZarniMessageCenter::OnThreadRunSecond() { return -1; }

void ZarniMessageCenter::Stop()
{
    StopThreadClient();
    DropQueue();
    DestroyMessengers();
}

void ZarniMessageCenter::DropQueue()
{
    std::lock_guard<std::mutex> guard(queue_mutex_);
    closed_ = true;
    for (_tagMessageItem* item : queue_) {
        mem_pool_free(pool_, item);
    }
    queue_.clear();
}

void ZarniMessageCenter::DestroyMessengers()
{
    std::vector<std::unique_ptr<ZarniMessenger>> removed;
    {
        std::unique_lock<std::mutex> lock(messengers_mutex_);
        for (auto& entry : messengers_) {
            removed.push_back(std::move(entry.second));
        }
        messengers_.clear();
        for (const auto& messenger : removed) {
            calls_.WaitUntilIdle(lock, messenger.get());
        }
    }
    removed.clear();
}
