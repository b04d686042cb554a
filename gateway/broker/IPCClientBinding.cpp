/*
 * Holds at most one IIPCClient taken from the IPCManager singleton, behind a mutex that every use
 * of the client takes. Bind may create the manager and its connection. Unbind takes the client out
 * under the lock but stops and frees it outside, so a callback that calls With or Publish can
 * finish while the free waits for it.
 */
#include "IPCClientBinding.h"

#include "IIPCClient.h"
#include "IPCManager.h"
#include "XLog.h"

IPCClientBinding::IPCClientBinding(std::string owner, std::string client_name)
    : owner_(std::move(owner)), client_name_(std::move(client_name))
{
}

IPCClientBinding::~IPCClientBinding() { Unbind(); }

// Binding again while bound does nothing and returns 0. The callback is set before Initiate, and
// setting it posts a ready message to the manager.
int IPCClientBinding::Bind(IIPCClientCallback* callback)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (client_) {
        return 0;
    }
    IPCManager* manager = IPCManager::GetInstance();
    IIPCClient* client = manager ? manager->QueryNewIPCClient() : nullptr;
    if (!client) {
        XLOG_ERROR("%s init IPCClient error!", owner_.c_str());
        return -1;
    }
    client->SetClientCallback(callback);
    client->Initiate(client_name_.c_str());
    client_ = client;
    XLOG_INFO("%s IPCClient Initiated!", owner_.c_str());
    return 0;
}

// After the swap, With sees no client and returns ZARNI_ERR_NOT_CONNECTED. GetInstanceOnly never
// creates a manager: with none left, there is nothing to hand back.
void IPCClientBinding::Unbind()
{
    IIPCClient* client = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::swap(client, client_);
    }
    if (!client) {
        return;
    }
    client->Uninitiate();
    if (IPCManager* manager = IPCManager::GetInstanceOnly()) {
        manager->FreeIPCClient(client);
    }
}

// The client stays on the manager's list.
void IPCClientBinding::Forget()
{
    std::lock_guard<std::mutex> guard(mutex_);
    client_ = nullptr;
}

bool IPCClientBinding::IsBound()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return client_ != nullptr;
}

// Holding the lock across call makes Unbind wait at its swap until the call returns.
int IPCClientBinding::With(const std::function<int(IIPCClient&)>& call)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return client_ ? call(*client_) : ZARNI_ERR_NOT_CONNECTED;
}

// retain becomes 1 or 0, and the payload's size is passed as its length.
int IPCClientBinding::Publish(const std::string& topic, const std::string& payload, int qos, bool retain)
{
    return With([&](IIPCClient& client) {
        return client.PublishMessage(topic.c_str(), payload.data(), static_cast<int>(payload.size()), qos,
                                     retain ? 1 : 0);
    });
}
