/*
 * A thin messenger: sends and posts go straight to the owning centre, which delivers incoming
 * calls to the receiver set here.
 */
#include "ZarniMessenger.h"

#include "IZarniMessageCallback.h"
#include "ZarniMessageCenter.h"

ZarniMessenger::ZarniMessenger(int id, ZarniMessageCenter* centre) : id_(id), centre_(centre) {}

ZarniMessenger::~ZarniMessenger()
{
    // Exchanged to null first, so the centre sees no receiver afterwards and OnMessengerRelease
    // runs at most once.
    IZarniMessageCallback* receiver = receiver_.exchange(nullptr);
    if (receiver) {
        receiver->OnMessengerRelease(this);
    }
}

void ZarniMessenger::SetMessageCallback(IZarniMessageCallback* receiver) { receiver_ = receiver; }

int ZarniMessenger::SendMessage(int messenger_id, int message, void* p1, void* p2)
{
    return centre_->SendMessage(messenger_id, message, p1, p2);
}

int ZarniMessenger::PostMessage(int messenger_id, int message, int delay_ms, void* p1, void* p2)
{
    return centre_->PushMessageToQueue(messenger_id, message, delay_ms, p1, p2);
}
