#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ZarniCallTracker.h"

class ZarniEventListener;

// Process-wide centre of synchronous events: a published event reaches every
// listener subscribed to it, in creation order, on the publisher's thread.
// Listeners may come and go while other threads publish; a listener is never
// destroyed while another thread is calling its receiver.
class ZarniEventCenter {
public:
    static ZarniEventCenter* GetInstance();
    static ZarniEventCenter* GetInstanceOnly();
    // Safe from inside a receiver too.
    static void FreeInstance();

    // The centre owns the listener.
    ZarniEventListener* QueryZarniEventListener();
    // Removes and destroys the listener once no other thread is delivering to
    // it; from inside its own receiver it goes at once. -1 when unknown.
    int FreeZarniEventListener(ZarniEventListener* listener);
    void ClearZarniEventListeners();

    void PublishEvent(int event, void* p1, void* p2, void* p3);

private:
    struct Entry {
        std::unique_ptr<ZarniEventListener> listener;
        uint64_t serial;
    };
    struct Target {
        ZarniEventListener* listener;
        uint64_t serial;
    };

    ZarniEventCenter() = default;
    ~ZarniEventCenter();

    bool IsListed(const Target& target) const;
    void WaitAndDestroy(std::vector<std::unique_ptr<ZarniEventListener>>& removed, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::vector<Entry> listeners_;
    uint64_t next_serial_ = 1;
    ZarniCallTracker calls_;
    // Cleared when the centre is destroyed, so that a publisher whose
    // receiver freed the centre stops touching it.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
