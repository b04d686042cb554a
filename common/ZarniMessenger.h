#pragma once

#include <atomic>

#include "IZarniMessenger.h"

class ZarniMessageCenter;

// The centre's messenger: forwards to the centre and hands deliveries to its
// receiver. Created and destroyed by the centre.
class ZarniMessenger : public IZarniMessenger {
public:
    ZarniMessenger(int id, ZarniMessageCenter* centre);
    ~ZarniMessenger() override;
    ZarniMessenger(const ZarniMessenger&) = delete;
    ZarniMessenger& operator=(const ZarniMessenger&) = delete;

    int GetMessengerID() const override { return id_; }
    void SetMessageCallback(IZarniMessageCallback* receiver) override;
    int SendMessage(int messenger_id, int message, void* p1, void* p2) override;
    int PostMessage(int messenger_id, int message, int delay_ms, void* p1, void* p2) override;

    IZarniMessageCallback* GetMessageCallback() const { return receiver_.load(); }

private:
    const int id_;
    ZarniMessageCenter* const centre_;
    std::atomic<IZarniMessageCallback*> receiver_{nullptr};
};
