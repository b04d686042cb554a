#pragma once

#include <atomic>

#include "IZarniMessageCallback.h"

class ZarniMessageCenter;
class ZarniMessenger;

// Base of an object that receives posted messages under its own messenger
// identifier. Receivers override OnPostMessage (and OnSendMessage).
//
// A derived class must call Uninit() in its own destructor: that waits until
// a delivery running on the centre's thread has returned, which this base
// destructor would do too late, after the derived part is gone.
class BaseMessenger : public IZarniMessageCallback {
public:
    explicit BaseMessenger(int messenger_id);
    ~BaseMessenger() override;
    BaseMessenger(const BaseMessenger&) = delete;
    BaseMessenger& operator=(const BaseMessenger&) = delete;

    int OnSendMessage(int message, void* p1, void* p2) override;
    int OnPostMessage(int message, void* p1, void* p2) override;
    void OnMessengerRelease(IZarniMessenger* messenger) override;

    // Each returns -401 when this object's messenger is missing.
    int PostMessage(int message, void* p1 = nullptr, void* p2 = nullptr);
    int PostMessageDelay(int message, int delay_ms, void* p1 = nullptr, void* p2 = nullptr);
    int PostMessage(int messenger_id, int message, void* p1, void* p2);
    int PostMessageDelay(int messenger_id, int message, int delay_ms, void* p1, void* p2);
    int SendMessage(int messenger_id, int message, void* p1 = nullptr, void* p2 = nullptr);

    void Uninit();

    int GetMessengerID() const { return messenger_id_; }
    bool HasMessenger() const { return messenger_.load() != nullptr; }

private:
    const int messenger_id_;
    ZarniMessageCenter* centre_ = nullptr;
    std::atomic<ZarniMessenger*> messenger_{nullptr};
};
