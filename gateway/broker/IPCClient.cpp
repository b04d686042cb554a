/*
 * A logical client that keeps its name and callback and passes subscribes and publishes to its
 * IPCManager, returning ZARNI_ERR_NO_IPC_MANAGER when it has no manager. The manager reads the
 * atomic callback from its own threads to deliver connection events and messages. The manager also
 * uses ClaimConnection to tell whether this client has already heard of the current connection.
 */
#include "IPCClient.h"

#include <string>

#include "HttpBodyMask.h"
#include "IPCManager.h"
#include "XLog.h"
#include "ZarniIdentifiers.h"

// The messenger id is the IPC client base plus client_number.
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

// The manager reads the callback through GetCallback before each call, so later rounds skip this
// client. A call that already holds the pointer can still finish.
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

// Keeps only the last connection number heard. Claiming 3 gives true, claiming 3 again gives
// false, and claiming 4 then gives true.
bool IPCClient::ClaimConnection(uint64_t connection)
{
    if (heard_connection_ == connection) {
        return false;
    }
    heard_connection_ = connection;
    return true;
}

void IPCClient::SetClientCallback(IIPCClientCallback* callback)
{
    callback_ = callback;
    // The connection may have come up, and the first ready message gone,
    // while the client had no callback yet.
    if (callback && manager_) {
        manager_->PostClientReady(client_number_);
    }
}

int IPCClient::SubscribeTopic(const char* topic, int qos)
{
    return manager_ ? manager_->MQTTSubscribe(topic, qos) : ZARNI_ERR_NO_IPC_MANAGER;
}

int IPCClient::SubscribeManyTopics(const std::map<std::string, int>& topics)
{
    return manager_ ? manager_->SubscribeManyTopics(topics) : ZARNI_ERR_NO_IPC_MANAGER;
}

int IPCClient::SubscribeManyTopics_(const std::vector<const char*>& topics, const std::vector<int>& qos)
{
    return manager_ ? manager_->SubscribeManyTopics_(topics, qos) : ZARNI_ERR_NO_IPC_MANAGER;
}

int IPCClient::PublishMessage(const char* topic, const char* payload, int length, int qos, int retain)
{
    if (!manager_) {
        return ZARNI_ERR_NO_IPC_MANAGER;
    }
    // The manager rejects a negative length later.
    XLOG_DEBUG("IPCClient::PublishMessage asynchronous, topic_name: %s qos: %d retain： %d", topic ? topic : "", qos,
               retain);
    // The payload copy and the masking are done only when debug logging is on. The copy uses
    // length, since the payload need not be NUL-terminated.
    if (g_log_instance_ && g_log_instance_->IsEnabled(XLOG_LEVEL_DEBUG)) {
        // Payloads to plug-ins carry device keys.
        std::string body = payload && length > 0 ? std::string(payload, static_cast<size_t>(length)) : std::string();
        XLOG_DEBUG("IPCClient::PublishMessage topic: %s, msg: %s", topic ? topic : "", HttpBodyMask::ForLog(body).c_str());
    }
    return manager_->IPCPublishMessage(this, topic, payload, length, qos, retain);
}
