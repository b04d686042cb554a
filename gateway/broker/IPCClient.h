#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "BaseMessenger.h"
#include "IIPCClient.h"
#include "IIPCClientCallback.h"

class IPCManager;

// A logical client of the shared connection: subscribes and publishes
// through its manager and hears about every message of the connection.
// Owned by its IPCManager.
class IPCClient : public BaseMessenger, public IIPCClient {
public:
    IPCClient(int client_number, IPCManager* manager);
    ~IPCClient() override;

    int Initiate(const char* name) override;
    int Uninitiate() override;
    int SubscribeTopic(const char* topic, int qos) override;
    int SubscribeManyTopics(const std::map<std::string, int>& topics) override;
    int SubscribeManyTopics_(const std::vector<const char*>& topics, const std::vector<int>& qos) override;
    int PublishMessage(const char* topic, const char* payload, int length, int qos, int retain) override;
    void SetClientCallback(IIPCClientCallback* callback) override;

    int GetClientNumber() const { return client_number_; }
    std::string GetName() const;
    IIPCClientCallback* GetCallback() const { return callback_.load(); }
    // True the first time for a connection: a client hears of each
    // connection once, whether from the connection itself or from its
    // ready message. Called under the manager's list lock.
    bool ClaimConnection(uint64_t connection);

private:
    const int client_number_;
    IPCManager* const manager_;
    mutable std::mutex name_mutex_;
    std::string name_;
    std::atomic<IIPCClientCallback*> callback_{nullptr};
    uint64_t heard_connection_ = 0;
};
