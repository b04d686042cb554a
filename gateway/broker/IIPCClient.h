#pragma once

#include <map>
#include <string>
#include <vector>

#include "ZarniResult.h"

class IIPCClientCallback;

// A logical client on the shared local-broker connection.
class IIPCClient {
public:
    virtual int Initiate(const char* name) = 0;
    // Stops new calls to the callback; one under way on another thread may
    // still end. IPCManager::FreeIPCClient waits for that.
    virtual int Uninitiate() = 0;
    virtual int SubscribeTopic(const char* topic, int qos) = 0;
    virtual int SubscribeManyTopics(const std::map<std::string, int>& topics) = 0;
    // One QoS per topic, in the same order.
    virtual int SubscribeManyTopics_(const std::vector<const char*>& topics, const std::vector<int>& qos) = 0;
    // 0 once handed to the connection, else the MQTT client's refusal.
    virtual int PublishMessage(const char* topic, const char* payload, int length, int qos, int retain) = 0;
    virtual void SetClientCallback(IIPCClientCallback* callback) = 0;

protected:
    virtual ~IIPCClient() = default;
};
