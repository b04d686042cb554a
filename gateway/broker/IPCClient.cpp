#include "IPCClient.h"

#include "IPCManager.h"
#include "XLog.h"
#include "ZarniIdentifiers.h"

IPCClient::IPCClient(int client_number, IPCManager* manager)
    : BaseMessenger(ZARNI_MESSENGER_IPC_CLIENT_BASE + client_number), client_number_(client_number), manager_(manager)
{
}

IPCClient::~IPCClient() { Uninit(); }

int IPCClient::Initiate(const char* name)
{
    std::lock_guard<std::mutex> guard(name_mutex_);
    name_ = name ? name : "";
    return 0;
}

int IPCClient::Uninitiate()
{
    callback_ = nullptr;
    return 0;
}

std::string IPCClient::GetName() const
{
    std::lock_guard<std::mutex> guard(name_mutex_);
    return name_;
}

bool IPCClient::ClaimConnection(uint64_t connection)
{
    if (heard_connection_ == connection) {
        return false;
    }
    heard_connection_ = connection;
    return true;
}

void IPCClient::SetClientCallback(IIPCClientCallback* callback) { callback_ = callback; }

int IPCClient::SubscribeTopic(const char* topic, int qos)
{
    return manager_ ? manager_->MQTTSubscribe(topic, qos) : kNoManager;
}

int IPCClient::SubscribeManyTopics(const std::map<std::string, int>& topics)
{
    return manager_ ? manager_->SubscribeManyTopics(topics) : kNoManager;
}

int IPCClient::SubscribeManyTopics_(const std::vector<const char*>& topics, const std::vector<int>& qos)
{
    return manager_ ? manager_->SubscribeManyTopics_(topics, qos) : kNoManager;
}

int IPCClient::PublishMessage(const char* topic, const char* payload, int length, int qos, int retain)
{
    if (!manager_) {
        return kNoManager;
    }
    XLOG_DEBUG("IPCClient::PublishMessage asynchronous, topic_name: %s qos: %d retain： %d", topic ? topic : "", qos,
               retain);
    XLOG_DEBUG("IPCClient::PublishMessage topic: %s, msg: %.*s", topic ? topic : "", payload && length > 0 ? length : 0,
               payload ? payload : "");
    return manager_->IPCPublishMessage(this, topic, payload, length, qos, retain);
}
