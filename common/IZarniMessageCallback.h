#pragma once

class IZarniMessenger;

// Receiver of a messenger's messages. Posted messages arrive on the message
// centre's thread, sent ones on the sender's thread.
class IZarniMessageCallback {
public:
    virtual int OnSendMessage(int message, void* p1, void* p2) = 0;
    virtual int OnPostMessage(int message, void* p1, void* p2) = 0;
    // The messenger is being destroyed; the receiver must forget it.
    virtual void OnMessengerRelease(IZarniMessenger* messenger) = 0;

protected:
    virtual ~IZarniMessageCallback() = default;
};
