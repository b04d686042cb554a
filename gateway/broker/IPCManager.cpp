/*
 * A process-wide manager of one MQTT connection to the local broker, shared by numbered IPCClient
 * objects kept with serials in clients_. Connecting and client-ready notices run as posted
 * messages on its messenger thread, and a second loop retries failed or lost connections.
 * Connection events and messages reach clients through ForEachCallback, which releases
 * clients_mutex_ around each call and marks the call in calls_, so that FreeIPCClient can wait for
 * it. connection_ counts connections, and ClaimConnection on each client makes OnIPCConnect come
 * once per connection, from OnMQTTConnect or from DeliverReady.
 */
#include "IPCManager.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "Property.h"
#include "SettingKeys.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniIdentifiers.h"

namespace {

std::mutex g_instance_mutex;
IPCManager* g_instance = nullptr;

unsigned long ThisThread() { return static_cast<unsigned long>(pthread_self()); }

void* NumberAsPointer(int number) { return reinterpret_cast<void*>(static_cast<intptr_t>(number)); }

int PointerAsNumber(void* pointer) { return static_cast<int>(reinterpret_cast<intptr_t>(pointer)); }

} // namespace

IPCManager* IPCManager::GetInstance()
{
    IPCManager* manager;
    {
        std::lock_guard<std::mutex> guard(g_instance_mutex);
        if (g_instance) {
            return g_instance;
        }
        std::string host;
        int port = kDefaultPort;
        Property::GetInstance()->GetProperty(PropertyKey::kPtpIp, host, "127.0.0.1");
        Property::GetInstance()->GetProperty(PropertyKey::kPtpPort, port, kDefaultPort);
        manager = new IPCManager(host, port, ZarniCore_Utils::string_format("%s:%d", host.c_str(), port));
        g_instance = manager;
    }
    manager->InitIPCConnection();
    return manager;
}

IPCManager* IPCManager::GetInstanceOnly()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    return g_instance;
}

// The global pointer is cleared first. The connection is stopped outside the lock, and the manager
// is deleted when manager goes out of scope.
void IPCManager::FreeInstance()
{
    std::unique_ptr<IPCManager> manager;
    {
        std::lock_guard<std::mutex> guard(g_instance_mutex);
        manager.reset(g_instance);
        g_instance = nullptr;
    }
    if (manager) {
        manager->UninitIPCConnection();
    }
}

IPCManager::IPCManager(const std::string& host, int port, const std::string& address)
    : BaseMessenger(ZARNI_MESSENGER_IPC_MANAGER),
      ZarniMQTTClient(kMqttClientNumber, address, NewClientId(), "", "", -1),
      host_(host),
      port_(port),
      last_check_(std::chrono::steady_clock::now())
{
    SetSecondLoopName("qhb-ipcwatch");
}

IPCManager::~IPCManager()
{
    // No posted message and no connection hook may reach a half-destroyed
    // manager; the clients go last.
    Uninit();
    ShutdownClient();
    std::lock_guard<std::mutex> guard(clients_mutex_);
    clients_.clear();
}

// A fresh id is made for each connect in ConnectIPC.
std::string IPCManager::NewClientId() { return "XIPCM" + std::to_string(ZarniCore_Utils::GetRandom(0, 1000)); }

// Hands out numbers in turn across kFirstClientNumber..kLastClientNumber, wrapping after the last
// one and skipping numbers in use. It tries each number at most once.
int IPCManager::GenIPCClientID()
{
    std::lock_guard<std::mutex> guard(clients_mutex_);
    const int span = kLastClientNumber - kFirstClientNumber + 1;
    int number = next_client_number_;
    for (int tries = 0; tries < span; ++tries) {
        number = next_client_number_;
        next_client_number_ = next_client_number_ + 1 > kLastClientNumber ? kFirstClientNumber : next_client_number_ + 1;
        bool in_use = std::any_of(clients_.begin(), clients_.end(),
                                  [number](const Entry& entry) { return entry.client->GetClientNumber() == number; });
        if (!in_use) {
            break;
        }
    }
    return number;
}

// The serial tells this entry apart from any later client at the same address. The ready notice
// covers a connection that is already up.
IIPCClient* IPCManager::QueryNewIPCClient()
{
    int number = GenIPCClientID();
    auto client = std::make_unique<IPCClient>(number, this);
    IPCClient* created = client.get();
    {
        std::lock_guard<std::mutex> guard(clients_mutex_);
        clients_.push_back(Entry{std::move(client), next_serial_++});
    }
    PostClientReady(number);
    return created;
}

void IPCManager::PostClientReady(int client_number)
{
    // By number, not by pointer: the client may be freed, and its address
    // reused, before the message is delivered.
    PostMessageDelay(ZARNI_MSG_IPC_CLIENT_READY, ZARNI_DELAY_IPC_CLIENT_READY, NumberAsPointer(client_number));
}

// A pointer not on the list returns at once. Otherwise the entry leaves the list, the wait lasts
// until no callback to this client is running, and the client is deleted when removed goes out of
// scope after the lock is released.
void IPCManager::FreeIPCClient(IIPCClient* client)
{
    std::unique_ptr<IPCClient> removed;
    {
        std::unique_lock<std::mutex> lock(clients_mutex_);
        auto it = std::find_if(clients_.begin(), clients_.end(), [client](const Entry& entry) {
            return static_cast<IIPCClient*>(entry.client.get()) == client;
        });
        if (it == clients_.end()) {
            return;
        }
        removed = std::move(it->client);
        clients_.erase(it);
        calls_.WaitUntilIdle(lock, removed.get());
    }
}

int IPCManager::GetIPCClientCount()
{
    std::lock_guard<std::mutex> guard(clients_mutex_);
    return static_cast<int>(clients_.size());
}

// Must be called with clients_mutex_ held.
bool IPCManager::IsListed(const Target& target) const
{
    // The serial tells a client apart from a newer one at the same address.
    return std::any_of(clients_.begin(), clients_.end(), [&target](const Entry& entry) {
        return entry.client.get() == target.client && entry.serial == target.serial;
    });
}

// The form without a filter: every client that has a callback is called.
template <typename Call>
void IPCManager::ForEachCallback(Call&& call)
{
    ForEachCallback([](IPCClient&) { return true; }, std::forward<Call>(call));
}

// The snapshot lets the lock be released. A client freed or replaced meanwhile fails IsListed and
// is skipped.
template <typename Claim, typename Call>
void IPCManager::ForEachCallback(Claim&& claim, Call&& call)
{
    std::unique_lock<std::mutex> lock(clients_mutex_);
    std::vector<Target> targets;
    targets.reserve(clients_.size());
    for (const Entry& entry : clients_) {
        targets.push_back(Target{entry.client.get(), entry.serial});
    }
    // Each callback runs unlocked, so that it may publish, subscribe, or
    // take and free clients; the list is looked at again before each call.
    for (const Target& target : targets) {
        if (!IsListed(target)) {
            continue;
        }
        IIPCClientCallback* callback = target.client->GetCallback();
        if (!callback || !claim(*target.client)) {
            continue;
        }
        // The ticket marks this client as busy, and FreeIPCClient waits for it until Leave.
        uint64_t ticket = calls_.Enter(target.client);
        lock.unlock();
        call(*callback);
        lock.lock();
        calls_.Leave(ticket);
    }
}

// The watcher loop starts first; the connect attempt then runs on the messenger thread.
void IPCManager::InitIPCConnection()
{
    StartSecondThreadClient();
    PostMessage(ZARNI_MSG_IPC_CONNECT);
}

// The watcher stops first, so it cannot start a reconnect during the disconnect. The wait, bounded
// by kMaxDisconnectWaitMs, happens only if the disconnect was accepted.
void IPCManager::UninitIPCConnection()
{
    StopSecondThreadClient();
    if (MQTTDisconnect() == 0) {
        WaitForDisconnect(kMaxDisconnectWaitMs);
    }
}

void IPCManager::RecordOwnerThread() { owner_thread_ = ThisThread(); }

// Each attempt connects under a new client id. The thread is recorded for the warning in
// IPCPublishMessage.
void IPCManager::ConnectIPC()
{
    SetMQTTClientID(NewClientId());
    RecordOwnerThread();
    XLOG_INFO("IPCManager::InitIPCConnection connecting with thread %lu", ThisThread());
    int rc = MQTTConnect("", "", false);
    // A connect that never started reports nothing: the watcher must still
    // try again.
    if (rc != 0 && rc != ZARNI_ERR_STOPPING) {
        NoteConnectFailed();
    }
}

// Until the first connection succeeds, the watcher is woken so it retries after early_retry_ms_
// rather than the regular interval.
void IPCManager::NoteConnectFailed()
{
    reconnect_pending_ = 1;
    if (!connected_once_.load()) {
        Wake();
    }
}

// early_retry_ms_ applies only while no connection has ever succeeded and a retry is pending.
int IPCManager::NextCheckMs() const
{
    if (connected_once_.load() || reconnect_pending_.load() != 1) {
        return kReconnectCheckMs;
    }
    return early_retry_ms_;
}

int IPCManager::ReconnectIPC()
{
    RecordOwnerThread();
    XLOG_INFO("IPCManager::InitIPCConnection reconnecting with thread %lu", ThisThread());
    return MQTTConnect("", "", false);
}

// A negative length is rejected before the cast to unsigned. A call from a thread other than the
// one that last connected is logged, but it still publishes.
int IPCManager::IPCPublishMessage(IPCClient*, const char* topic, const char* payload, int length, int qos, int retain)
{
    if (length < 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    if (owner_thread_.load() != ThisThread()) {
        XLOG_WARN("IPCManager::IPCPublishMessage called with different thread %lu", ThisThread());
    }
    ZarniCore_MQTTMessagePublish message = {topic, qos, payload, static_cast<unsigned int>(length), retain};
    return MQTTPublish(&message);
}

int IPCManager::OnPostMessage(int message, void* p1, void*)
{
    switch (message) {
    case ZARNI_MSG_IPC_CONNECT:
        ConnectIPC();
        break;
    case ZARNI_MSG_IPC_CLIENT_READY:
        DeliverReady(PointerAsNumber(p1));
        break;
    default:
        break;
    }
    return 0;
}

// Nothing happens when disconnected; OnMQTTConnect will tell the client. The lookup is by number,
// so a newer client that reused the number gets the notice.
void IPCManager::DeliverReady(int client_number)
{
    if (!IsMQTTConnected()) {
        return;
    }
    std::unique_lock<std::mutex> lock(clients_mutex_);
    auto it = std::find_if(clients_.begin(), clients_.end(), [client_number](const Entry& entry) {
        return entry.client->GetClientNumber() == client_number;
    });
    if (it == clients_.end()) {
        return;
    }
    IPCClient* client = it->client.get();
    IIPCClientCallback* callback = client->GetCallback();
    // A client made just before the connection came up has heard of it.
    if (!callback || !client->ClaimConnection(connection_)) {
        return;
    }
    uint64_t ticket = calls_.Enter(client);
    lock.unlock();
    callback->OnIPCConnect();
    lock.lock();
    calls_.Leave(ticket);
}

// If the check is not due, the loop waits out the rest and returns. When a retry is pending, it
// probes the broker's port and reconnects only after the probe succeeds; any failure marks the
// retry as pending again.
int IPCManager::OnThreadRunSecond()
{
    auto now = std::chrono::steady_clock::now();
    auto due = last_check_ + std::chrono::milliseconds(NextCheckMs());
    if (now < due) {
        // The extra millisecond makes the wait end past the due time rather than just short of it
        // after duration_cast truncates.
        WaitFor(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1);
        return 0;
    }
    last_check_ = now;
    if (reconnect_pending_.load() != 1) {
        return 0;
    }
    reconnect_pending_ = 0;
    // The early interval doubles after each attempt, up to kReconnectCheckMs: 250 ms would become
    // 500, then 1000.
    early_retry_ms_ = std::min(early_retry_ms_ * 2, kReconnectCheckMs);
    XLOG_INFO("check connect to ipc broker...[%s]", host_.c_str());
    int rc = ZarniCore_Utils::CheckMqttCanConnect(host_.c_str(), static_cast<int>(host_.size()), port_);
    if (rc != 0) {
        XLOG_WARN("ipcmgr check connect to ipc broker fail[%d]!", rc);
        reconnect_pending_ = 1;
        return 0;
    }
    XLOG_INFO("qhb check connect to ipc broker suc[%d]!", rc);
    XLOG_INFO("ipcmgr reconnect to ipc broker with thread %lu", ThisThread());
    if (ReconnectIPC() != 0) {
        reconnect_pending_ = 1;
    }
    return 0;
}

void IPCManager::OnMQTTConnecting()
{
    ZarniMQTTClient::OnMQTTConnecting();
    XLOG_INFO("IPCManager OnMQTTConnecting");
    ForEachCallback([](IIPCClientCallback& callback) {
        XLOG_DEBUG("IPCClient OnMQTTConnecting");
        callback.OnIPCConnecting();
    });
}

void IPCManager::OnMQTTConnect()
{
    // Counted before the state says connected, so that a ready message
    // that sees the connection also sees its number.
    uint64_t connection;
    {
        std::lock_guard<std::mutex> guard(clients_mutex_);
        connection = ++connection_;
    }
    // From now on NextCheckMs uses the regular interval, and NoteConnectFailed no longer wakes the
    // watcher.
    connected_once_ = true;
    ZarniMQTTClient::OnMQTTConnect();
    XLOG_INFO("IPCManager::OnMQTTConnect in thread %lu", ThisThread());
    // The claim skips clients that a ready notice has already told about this connection.
    ForEachCallback([connection](IPCClient& client) { return client.ClaimConnection(connection); },
                    [](IIPCClientCallback& callback) {
                        XLOG_DEBUG("IPCClient OnMQTTConnect");
                        callback.OnIPCConnect();
                    });
}

void IPCManager::OnMQTTConnectFailure(int code)
{
    ZarniMQTTClient::OnMQTTConnectFailure(code);
    XLOG_WARN("IPCManager OnMQTTConnectFailure!code:%d", code);
    ForEachCallback([code](IIPCClientCallback& callback) {
        XLOG_DEBUG("IPCClient OnMQTTConnectFailure!code:%d", code);
        callback.OnIPCDisconnect();
    });
    // Clients are told before the retry is scheduled.
    NoteConnectFailed();
}

void IPCManager::OnMQTTConnectLost(const char* cause)
{
    ZarniMQTTClient::OnMQTTConnectLost(cause);
    XLOG_WARN("IPCManager OnMQTTConnectLost");
    ForEachCallback([](IIPCClientCallback& callback) {
        XLOG_DEBUG("IPCClient OnMQTTConnectLost");
        callback.OnIPCDisconnect();
    });
    // There is no wake-up here: the retry waits for the watcher's next regular check.
    reconnect_pending_ = 1;
}

void IPCManager::OnMQTTSubscribe(ZarniMQTTClient_SubscribeTopicMsg* msg)
{
    ZarniMQTTClient::OnMQTTSubscribe(msg);
    XLOG_INFO("IPCManager Topic subscribed ");
}

void IPCManager::OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message)
{
    ZarniMQTTClient::OnMQTTMessageArrived(message);
    // Receivers get a terminated copy: a payload read as text must not run
    // past its end.
    std::string payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadLen));
    std::string topic(message->topicName, static_cast<size_t>(message->topicLen));
    int length = message->payloadLen;
    // Every callback gets the same copies. length is the original payloadLen, which leaves out the
    // terminating NUL.
    ForEachCallback([&](IIPCClientCallback& callback) {
        callback.OnIPCRecvMessage(topic.c_str(), payload.c_str(), length);
    });
}
