#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "ZarniResult.h"

class IIPCClient;
class IIPCClientCallback;

// One user's logical client on the shared local-broker connection, bound
// when the user starts and unbound when it stops. Every use of the client
// runs under the binding's lock, so that the client cannot be freed while a
// call hands something to the connection; the lock is never held while the
// IPC manager waits for the user's callbacks (Unbind frees the client
// outside it).
class IPCClientBinding {
public:
    // owner names the user in the log lines: "<owner> IPCClient Initiated!"
    // and "<owner> init IPCClient error!".
    IPCClientBinding(std::string owner, std::string client_name);
    ~IPCClientBinding();
    IPCClientBinding(const IPCClientBinding&) = delete;
    IPCClientBinding& operator=(const IPCClientBinding&) = delete;

    // Takes a client of the IPC manager with the callback, unless one is
    // bound already: 0, or -1 when none could be had.
    int Bind(IIPCClientCallback* callback);
    // Hands the client back; waits for a callback under way on another
    // thread, so never from inside the user's own callback.
    void Unbind();
    // Forgets the client without handing it back (OnIPCRelease).
    void Forget();
    bool IsBound();
    // Runs call with the bound client, under the lock: its result, or
    // ZARNI_ERR_NOT_CONNECTED while none is bound.
    int With(const std::function<int(IIPCClient&)>& call);
    int Publish(const std::string& topic, const std::string& payload, int qos, bool retain);

private:
    const std::string owner_;
    const std::string client_name_;
    std::mutex mutex_;
    IIPCClient* client_ = nullptr;
};
