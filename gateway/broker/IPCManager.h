#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BaseMessenger.h"
#include "IIPCClient.h"
#include "IPCClient.h"
#include "ZarniCallTracker.h"
#include "ZarniMQTTClient.h"

// The gateway's one connection to the local broker ("ptp.ip":"ptp.port"),
// shared by any number of logical clients. Every connection event and every
// arriving message goes to every client, whatever topics it subscribed. A
// lost or failed connection is probed every 10 s and connected again once
// the broker answers. Until the connection has come up once, a failed
// attempt is retried sooner: after 250 ms, then after twice as long each
// time, up to those 10 s, so that a broker slow to come up, or a first
// attempt lost to a busy box, does not leave every user deaf for 10 s.
//
// Threads: ConnectIPC and the ready messages run on the message centre's
// thread, the watcher on "qhb-ipcwatch", connection events and messages on
// the MQTT library's threads; users may take and free clients on any
// thread. The list is guarded by its own lock, never held while a user's
// callback runs.
class IPCManager : public BaseMessenger, public ZarniMQTTClient {
public:
    static constexpr int kMqttClientNumber = 20000;
    static constexpr int kFirstClientNumber = 10000;
    static constexpr int kLastClientNumber = 65534;
    static constexpr int kReconnectCheckMs = 10000;
    static constexpr int kFirstRetryMs = 250;
    static constexpr int kDefaultPort = 23883;

    // Created, and its connection started, on first use.
    static IPCManager* GetInstance();
    static IPCManager* GetInstanceOnly();
    // Disconnects and destroys the manager with all its clients.
    static void FreeInstance();

    ~IPCManager() override;

    // The manager owns the client; it is ready for use at once and hears
    // OnIPCConnect about 100 ms later when the connection is up by then.
    IIPCClient* QueryNewIPCClient();
    // Ignores a client that is not in the list. Once it returns, no call
    // reaches the client's callback any more.
    void FreeIPCClient(IIPCClient* client);
    // Posts the client's ready message (100 ms later): a client that had no
    // callback when the connection came up, or when its first ready message
    // came, still hears of the connection once it has one.
    void PostClientReady(int client_number);
    void InitIPCConnection();
    void UninitIPCConnection();
    int IPCPublishMessage(IPCClient* client, const char* topic, const char* payload, int length, int qos, int retain);
    int GenIPCClientID();
    int GetIPCClientCount();
    const std::string& GetBrokerHost() const { return host_; }
    int GetBrokerPort() const { return port_; }

    int OnPostMessage(int message, void* p1, void* p2) override;
    int OnThreadRunSecond() override;

protected:
    void OnMQTTConnecting() override;
    void OnMQTTConnect() override;
    void OnMQTTConnectFailure(int code) override;
    void OnMQTTConnectLost(const char* cause) override;
    void OnMQTTSubscribe(ZarniMQTTClient_SubscribeTopicMsg* msg) override;
    void OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message) override;

private:
    struct Entry {
        std::unique_ptr<IPCClient> client;
        uint64_t serial;
    };
    struct Target {
        IPCClient* client;
        uint64_t serial;
    };

    IPCManager(const std::string& host, int port, const std::string& address);

    static std::string NewClientId();
    void ConnectIPC();
    int ReconnectIPC();
    // A failed attempt: marks the reconnect as pending and, before the
    // first connection, wakes the watcher for an early retry.
    void NoteConnectFailed();
    int NextCheckMs() const;
    void RecordOwnerThread();
    bool IsListed(const Target& target) const;
    // Calls the client's callback, when it has one, for every client in
    // list order that claim (run under the list lock) accepts; a client
    // freed meanwhile is skipped, and none is freed while it is being
    // called.
    template <typename Claim, typename Call>
    void ForEachCallback(Claim&& claim, Call&& call);
    template <typename Call>
    void ForEachCallback(Call&& call);
    void DeliverReady(int client_number);

    const std::string host_;
    const int port_;

    mutable std::mutex clients_mutex_;
    std::vector<Entry> clients_;
    uint64_t next_serial_ = 1;
    int next_client_number_ = kFirstClientNumber;
    ZarniCallTracker calls_;

    std::atomic<unsigned long> owner_thread_{0};
    std::atomic<int> reconnect_pending_{0};
    // Counts the connections that came up, under the list lock.
    uint64_t connection_ = 0;
    std::atomic<bool> connected_once_{false};
    // Watcher thread only.
    std::chrono::steady_clock::time_point last_check_;
    int early_retry_ms_ = kFirstRetryMs;
};
