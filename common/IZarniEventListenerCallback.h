#pragma once

// Receiver of the events a listener subscribed to; called on the publishing
// thread.
class IZarniEventListenerCallback {
public:
    virtual void OnZarniEvent(int event, void* p1, void* p2, void* p3) = 0;

protected:
    virtual ~IZarniEventListenerCallback() = default;
};
