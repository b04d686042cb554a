#pragma once

// What a user of the shared local-broker connection is told. The calls come
// on the MQTT library's threads and on the message centre's thread: a
// receiver does its own locking.
class IIPCClientCallback {
public:
    // The shared connection is up: (re)subscribe here.
    virtual void OnIPCConnect() = 0;
    virtual void OnIPCConnecting() = 0;
    // A connect attempt failed or the connection was lost.
    virtual void OnIPCDisconnect() = 0;
    // Every message of the shared connection, whoever subscribed its topic.
    // Valid during the call only; the payload is followed by a NUL byte that
    // length does not count.
    virtual void OnIPCRecvMessage(const char* topic, const char* payload, int length) = 0;
    // For the user's own bookkeeping; the IPC layer never calls it.
    virtual void OnIPCRelease() = 0;

protected:
    virtual ~IIPCClientCallback() = default;
};
