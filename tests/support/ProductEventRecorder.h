#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "IZarniEventListenerCallback.h"

class ZarniEventListener;

// Subscribes to the product manager's events (1, 3, 4, 5, 6) and keeps a
// copy of each, decoded as the manager publishes them.
class ProductEventRecorder : public IZarniEventListenerCallback {
public:
    struct Event {
        int event = 0;
        // Texts as published; has_* false for a null pointer.
        std::string text1, text2, text3;
        bool has1 = false, has2 = false, has3 = false;
        // Event 3 and 4: the message id; 5: the device id; 6: "expire_in".
        int number = 0;
        bool hasNumber = false;
    };

    ProductEventRecorder();
    ~ProductEventRecorder() override;
    ProductEventRecorder(const ProductEventRecorder&) = delete;
    ProductEventRecorder& operator=(const ProductEventRecorder&) = delete;

    void OnZarniEvent(int event, void* p1, void* p2, void* p3) override;

    std::vector<Event> All();
    std::vector<Event> Of(int event);
    // Waits until count events of that kind were seen; true when they were.
    bool WaitFor(int event, size_t count = 1, int timeout_ms = 10000);
    void Clear();

private:
    ZarniEventListener* listener_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};
