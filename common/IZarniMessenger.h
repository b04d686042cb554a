#pragma once

class IZarniMessageCallback;

// A mailbox registered with the message centre under an identifier.
class IZarniMessenger {
public:
    virtual int GetMessengerID() const = 0;
    virtual void SetMessageCallback(IZarniMessageCallback* receiver) = 0;
    // Synchronous: the target's receiver runs on the caller's thread.
    virtual int SendMessage(int messenger_id, int message, void* p1, void* p2) = 0;
    // Queued for the centre's thread, delivered once delay_ms has passed.
    virtual int PostMessage(int messenger_id, int message, int delay_ms, void* p1, void* p2) = 0;
    virtual ~IZarniMessenger() = default;
};
