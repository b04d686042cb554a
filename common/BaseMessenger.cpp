/*
 * Registers a messenger id with the message centre on construction and receives that messenger's
 * messages. Posts and sends go through the centre, each with a check for a registered messenger
 * first. The messenger pointer is atomic, so a release from the centre and Uninit can race without
 * unregistering twice.
 */
#include "BaseMessenger.h"

#include "XLog.h"
#include "ZarniMessageCenter.h"
#include "ZarniMessenger.h"

// When the centre is missing or registration fails, messenger_ stays unset.
BaseMessenger::BaseMessenger(int messenger_id) : messenger_id_(messenger_id)
{
    centre_ = ZarniMessageCenter::GetInstance();
    ZarniMessenger* messenger = nullptr;
    if (!centre_ || centre_->RegisterMessenger(messenger_id_, &messenger) != 0) {
        XLOG_ERROR("BaseMessenger::Init messenger 0x0004X failed !");
        return;
    }
    messenger->SetMessageCallback(this);
    messenger_ = messenger;
}

BaseMessenger::~BaseMessenger() { Uninit(); }

int BaseMessenger::OnSendMessage(int message, void*, void*)
{
    XLOG_DEBUG("BaseMessenger Recv send message %d", message);
    return 0;
}

int BaseMessenger::OnPostMessage(int message, void*, void*)
{
    XLOG_DEBUG("BaseMessenger Recv post message %d", message);
    return 0;
}

// messenger_ is cleared only when the messenger being released is the one held; afterwards Uninit
// finds null and does not unregister it again.
void BaseMessenger::OnMessengerRelease(IZarniMessenger* messenger)
{
    ZarniMessenger* expected = static_cast<ZarniMessenger*>(messenger);
    messenger_.compare_exchange_strong(expected, nullptr);
}

// The overloads without an id post to this object's own messenger id.
int BaseMessenger::PostMessage(int message, void* p1, void* p2)
{
    return PostMessageDelay(messenger_id_, message, 0, p1, p2);
}

int BaseMessenger::PostMessageDelay(int message, int delay_ms, void* p1, void* p2)
{
    return PostMessageDelay(messenger_id_, message, delay_ms, p1, p2);
}

int BaseMessenger::PostMessage(int messenger_id, int message, void* p1, void* p2)
{
    return PostMessageDelay(messenger_id, message, 0, p1, p2);
}

int BaseMessenger::PostMessageDelay(int messenger_id, int message, int delay_ms, void* p1, void* p2)
{
    if (!HasMessenger()) {
        return ZARNI_ERR_MESSENGER_MISSING;
    }
    return centre_->PushMessageToQueue(messenger_id, message, delay_ms, p1, p2);
}

int BaseMessenger::SendMessage(int messenger_id, int message, void* p1, void* p2)
{
    if (!HasMessenger()) {
        return ZARNI_ERR_MESSENGER_MISSING;
    }
    return centre_->SendMessage(messenger_id, message, p1, p2);
}

void BaseMessenger::Uninit()
{
    // The exchange lets only one caller obtain the pointer, so the messenger is unregistered at
    // most once.
    ZarniMessenger* messenger = messenger_.exchange(nullptr);
    if (messenger) {
        centre_->UnRegisterMessenger(messenger);
    }
}
