/*
 * Keeps one lazily created process-wide centre that owns the listeners and delivers each published
 * event to them synchronously. Each listener sits in listeners_ with a rising serial. PublishEvent
 * copies (pointer, serial) pairs under mutex_, then calls the receiver of each pair still listed
 * with the lock released, bracketing the call with calls_.Enter and Leave. Freeing takes listeners
 * out of the list and hands the held lock to calls_.WaitUntilIdle for each one before destroying
 * them unlocked. The shared alive_ flag lets a publisher notice that its receiver deleted the
 * centre.
 */
#include "ZarniEventCenter.h"

#include <algorithm>

#include "IZarniEventListenerCallback.h"
#include "ZarniEventListener.h"

namespace {

std::mutex g_instance_mutex;
std::atomic<ZarniEventCenter*> g_instance{nullptr};

} // namespace

ZarniEventCenter* ZarniEventCenter::GetInstance()
{
    // The mutex makes creation happen once even when threads race. GetInstanceOnly reads the
    // atomic without it and may see null.
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    ZarniEventCenter* centre = g_instance.load();
    if (!centre) {
        centre = new ZarniEventCenter();
        g_instance = centre;
    }
    return centre;
}

ZarniEventCenter* ZarniEventCenter::GetInstanceOnly() { return g_instance.load(); }

void ZarniEventCenter::FreeInstance()
{
    ZarniEventCenter* centre;
    {
        std::lock_guard<std::mutex> guard(g_instance_mutex);
        // Detaching under the mutex and deleting outside it means a concurrent GetInstance creates
        // a fresh centre instead of returning one that is being destroyed.
        centre = g_instance.exchange(nullptr);
    }
    delete centre;
}

ZarniEventCenter::~ZarniEventCenter()
{
    ClearZarniEventListeners();
    // Cleared after the listeners are gone; a publisher holding its own copy of the shared flag
    // checks it after each receiver returns.
    alive_->store(false);
}

ZarniEventListener* ZarniEventCenter::QueryZarniEventListener()
{
    std::unique_ptr<ZarniEventListener> listener(new ZarniEventListener());
    ZarniEventListener* created = listener.get();
    std::lock_guard<std::mutex> guard(mutex_);
    listeners_.push_back(Entry{std::move(listener), next_serial_++});
    return created;
}

int ZarniEventCenter::FreeZarniEventListener(ZarniEventListener* listener)
{
    // Destroyed when this vector leaves scope, after WaitAndDestroy has released the lock.
    std::vector<std::unique_ptr<ZarniEventListener>> removed;
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [listener](const Entry& entry) { return entry.listener.get() == listener; });
    if (it == listeners_.end()) {
        return -1;
    }
    removed.push_back(std::move(it->listener));
    listeners_.erase(it);
    WaitAndDestroy(removed, lock);
    return 0;
}

void ZarniEventCenter::ClearZarniEventListeners()
{
    std::vector<std::unique_ptr<ZarniEventListener>> removed;
    std::unique_lock<std::mutex> lock(mutex_);
    for (Entry& entry : listeners_) {
        removed.push_back(std::move(entry.listener));
    }
    listeners_.clear();
    WaitAndDestroy(removed, lock);
}

void ZarniEventCenter::WaitAndDestroy(std::vector<std::unique_ptr<ZarniEventListener>>& removed,
                                      std::unique_lock<std::mutex>& lock)
{
    for (const auto& listener : removed) {
        calls_.WaitUntilIdle(lock, listener.get());
    }
    // Unlocking before clearing runs the listener destructors without mutex_ held.
    lock.unlock();
    removed.clear();
}

bool ZarniEventCenter::IsListed(const Target& target) const
{
    // The serial tells a listener apart from a newer one at the same address.
    return std::any_of(listeners_.begin(), listeners_.end(), [&target](const Entry& entry) {
        return entry.listener.get() == target.listener && entry.serial == target.serial;
    });
}

void ZarniEventCenter::PublishEvent(int event, void* p1, void* p2, void* p3)
{
    // A copy of the shared flag, so it outlives the centre if a receiver frees it.
    std::shared_ptr<std::atomic<bool>> alive;
    std::vector<Target> targets;
    std::unique_lock<std::mutex> lock(mutex_);
    alive = alive_;
    targets.reserve(listeners_.size());
    for (const Entry& entry : listeners_) {
        targets.push_back(Target{entry.listener.get(), entry.serial});
    }
    // Each receiver runs unlocked, so it may publish, subscribe, or free
    // listeners (itself included); the list is checked again before each call.
    for (const Target& target : targets) {
        if (!IsListed(target)) {
            continue;
        }
        IZarniEventListenerCallback* receiver = target.listener->ReceiverFor(event);
        if (!receiver) {
            continue;
        }
        uint64_t ticket = calls_.Enter(target.listener);
        lock.unlock();
        receiver->OnZarniEvent(event, p1, p2, p3);
        // The centre may be gone: return at once, skipping calls_.Leave and leaving the mutex
        // alone, which the unlocked guard no longer owns.
        if (!alive->load()) {
            return;
        }
        lock.lock();
        calls_.Leave(ticket);
    }
}
