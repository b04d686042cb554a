/*
 * Records the product manager's events by making itself the callback of a listener taken from the
 * event center and subscribing it to five event kinds. Each callback copies what its pointers
 * point to into an Event at once, so a record does not rely on the pointers after the call
 * returns. Records are appended under the mutex and each one wakes WaitFor through the condition
 * variable; the destructor hands the listener back to the event center.
 */
#include "ProductEventRecorder.h"

#include <chrono>
#include <cstdint>

#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniIdentifiers.h"

namespace {

void Text(const void* pointer, std::string& text, bool& has)
{
    // A null pointer gives empty text with has false, so an empty text and no text stay apart.
    has = pointer != nullptr;
    text = has ? static_cast<const char*>(pointer) : "";
}

} // namespace

ProductEventRecorder::ProductEventRecorder() : listener_(ZarniEventCenter::GetInstance()->QueryZarniEventListener())
{
    listener_->SetListenerCallback(this);
    for (int event : {ZARNI_EVENT_PRODUCT_DATAPOINTS, ZARNI_EVENT_FIRMWARE_CHECK, ZARNI_EVENT_FIRMWARE_REPORT,
                      ZARNI_EVENT_DEVICE_NAME_UPDATE, ZARNI_EVENT_SCENE_TOKEN}) {
        listener_->SubscribeEvent(event);
    }
}

ProductEventRecorder::~ProductEventRecorder() { ZarniEventCenter::GetInstance()->FreeZarniEventListener(listener_); }

void ProductEventRecorder::OnZarniEvent(int event, void* p1, void* p2, void* p3)
{
    Event kept;
    kept.event = event;
    switch (event) {
    case ZARNI_EVENT_PRODUCT_DATAPOINTS:
        Text(p1, kept.text1, kept.has1);
        Text(p2, kept.text2, kept.has2);
        Text(p3, kept.text3, kept.has3);
        break;
    case ZARNI_EVENT_FIRMWARE_CHECK:
    case ZARNI_EVENT_FIRMWARE_REPORT:
        Text(p1, kept.text1, kept.has1);
        kept.hasNumber = p2 != nullptr;
        // The firmware events carry the number as a 16-bit value, while the name update and scene
        // token carry an int; each is read at its own width.
        kept.number = p2 ? *static_cast<const uint16_t*>(p2) : 0;
        Text(p3, kept.text3, kept.has3);
        break;
    case ZARNI_EVENT_DEVICE_NAME_UPDATE:
        Text(p1, kept.text1, kept.has1);
        kept.hasNumber = p2 != nullptr;
        kept.number = p2 ? *static_cast<const int*>(p2) : 0;
        // For the name update only whether a third argument came is kept.
        kept.has3 = p3 != nullptr;
        break;
    case ZARNI_EVENT_SCENE_TOKEN:
        Text(p1, kept.text1, kept.has1);
        Text(p2, kept.text2, kept.has2);
        kept.hasNumber = p3 != nullptr;
        kept.number = p3 ? *static_cast<const int*>(p3) : 0;
        break;
    default:
        // Any other kind is dropped without waking waiters.
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(kept);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed_.notify_all();
}

std::vector<ProductEventRecorder::Event> ProductEventRecorder::All()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
}

std::vector<ProductEventRecorder::Event> ProductEventRecorder::Of(int event)
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Event> matching;
    for (const Event& kept : events_) {
        if (kept.event == event) {
            matching.push_back(kept);
        }
    }
    return matching;
}

bool ProductEventRecorder::WaitFor(int event, size_t count, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate counts every matching record since the last Clear, including ones kept before
    // this call: with count 2 and one match already kept, it returns true when the second arrives,
    // or false at the limit.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this, event, count] {
        size_t seen = 0;
        for (const Event& kept : events_) {
            seen += kept.event == event ? 1 : 0;
        }
        return seen >= count;
    });
}

void ProductEventRecorder::Clear()
{
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
}
