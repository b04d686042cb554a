#pragma once

#include <mutex>
#include <set>

class IZarniEventListenerCallback;

// A subscription to events of the event centre. Created and destroyed only
// through the centre (QueryZarniEventListener, FreeZarniEventListener).
class ZarniEventListener {
public:
    static constexpr int kAlreadySubscribed = 1;
    static constexpr int kNotSubscribed = 2;

    // 0, or 1 when already subscribed.
    virtual int SubscribeEvent(int event);
    // 0, or 2 when not subscribed.
    virtual int UnsubscribeEvent(int event);
    virtual void SetListenerCallback(IZarniEventListenerCallback* receiver);
    virtual ~ZarniEventListener() = default;
    ZarniEventListener(const ZarniEventListener&) = delete;
    ZarniEventListener& operator=(const ZarniEventListener&) = delete;

    bool IsSubscribed(int event) const;
    // The receiver when subscribed to the event, else null.
    IZarniEventListenerCallback* ReceiverFor(int event) const;

private:
    friend class ZarniEventCenter;
    ZarniEventListener() = default;

    mutable std::mutex mutex_;
    std::set<int> events_;
    IZarniEventListenerCallback* receiver_ = nullptr;
};
