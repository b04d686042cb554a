/*
 * Holds one listener's set of subscribed event numbers and its receiver; every call takes the
 * listener's own mutex, so the centre can query it while other threads subscribe. Subscribing
 * twice or unsubscribing an unknown event returns a nonzero code and changes nothing.
 */
#include "ZarniEventListener.h"

int ZarniEventListener::SubscribeEvent(int event)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return events_.insert(event).second ? 0 : kAlreadySubscribed;
}

int ZarniEventListener::UnsubscribeEvent(int event)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return events_.erase(event) ? 0 : kNotSubscribed;
}

void ZarniEventListener::SetListenerCallback(IZarniEventListenerCallback* receiver)
{
    std::lock_guard<std::mutex> guard(mutex_);
    receiver_ = receiver;
}

bool ZarniEventListener::IsSubscribed(int event) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return events_.count(event) != 0;
}

IZarniEventListenerCallback* ZarniEventListener::ReceiverFor(int event) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return events_.count(event) ? receiver_ : nullptr;
}
