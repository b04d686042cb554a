#pragma once

#include <MQTTAsync.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "IZarniMQTTClient.h"
#include "ThreadClient.h"
#include "XLock.h"
#include "ZarniMQTTPublishQueue.h"
#include "ZarniTlsSettings.h"

// Unused by this system; the subscribe hooks take them and always get null.
struct ZarniMQTTClient_SubscribeTopicMsg;
struct ZarniMQTTClient_SubscribeManyTopicsMsg;

// The process-wide hook of the core API: (event, client number, message or
// null, 0).
typedef int (*LPFuncOnMQTTEvent)(int event, int client_number, void* message, void* reserved);

// One MQTT connection over the asynchronous Paho client, with an optional
// bounded publish queue drained by a sender thread.
//
// Hooks run on Paho's threads and must not block for long; they may call
// the client's operations. The client never reconnects by itself; its owner
// does. A client must not be destroyed from inside one of its own hooks.
// A derived class that overrides hooks calls ShutdownClient() first thing in
// its destructor, so that no hook reaches a half-destroyed object.
class ZarniMQTTClient : public IZarniMQTTClient, public XLock, public ThreadClient {
public:
    static constexpr int kMaxPayloadLength = 32768;
    static constexpr int kMaxInFlight = 100;
    static constexpr int kResumeInFlight = kMaxInFlight / 2;
    static constexpr int kDefaultConnectTimeoutSec = 3;
    // The longest any wait for a disconnection lasts, a "wait for ever" too.
    static constexpr int kMaxDisconnectWaitMs = 10000;

    enum eClientKind { kAppClient = 0, kDeviceClient = 1, kPlainClient = 2 };

    // queue_capacity below 1: no queue and no sender thread.
    ZarniMQTTClient(int client_number, const std::string& server_address, const std::string& client_id,
                    const std::string& user_name, const std::string& password, int queue_capacity);
    ~ZarniMQTTClient() override;

    // IZarniMQTTClient
    // The payload's first two bytes, big-endian, are its code and must not
    // be 0; -137 otherwise. Then queued as MQTTPublishBuffer does.
    int PublishTopic(const char* topic, int qos, const void* payload, int length) override;
    int SubscribeTopic(const char* topic, int qos) override;
    int SubscribeManyTopics(const std::map<std::string, int>& topics) override;
    int SubscribeManyTopics_(const std::vector<const char*>& topics, const std::vector<int>& qos) override;
    void SetMQTTClientCallback(IZarniMQTTClientCallback* callback) override;

    int OnThreadRun() override;
    int OnThreadRunSecond() override;

    virtual int ClientInitialize();
    virtual int ClientUninitialize();

    // 0 started or already connecting/connected; -140 stopping; -101 address
    // or client id empty; -102 the library refused.
    int MQTTConnect(const std::string& user_name, const std::string& password, bool unused = false);
    // 0 started; -140; -107 not connected; -108 the library refused.
    int MQTTSubscribe(const char* topic, int qos);
    int MQTTSubscribeManyTopics(const std::vector<const char*>& topics, const std::vector<int>& qos);
    int MQTTUnsubscribe(const char* topic);
    // 0 handed to the library; -140; -137 null message; -107; -109 refused.
    int MQTTPublish(const ZarniCore_MQTTMessagePublish* message);
    // -130 above kMaxPayloadLength. Queued (when a queue exists): 0 once
    // queued, or the queue's refusal (see ZarniMQTTPublishQueue::Push).
    // Otherwise MQTTPublish, not retained.
    int MQTTPublishBuffer(const char* topic, int qos, const void* payload, int length, bool queued);
    // Publishes the payload as given, at once, with QoS 1.
    virtual int PublishMessage(const char* topic, const void* payload, int length);
    // -1 state none; 2 nothing to disconnect (the state becomes disconnected
    // when the link was lost or never came up); 0 started; -103 the library
    // refused (the state becomes disconnected all the same).
    int MQTTDisconnect();
    // Refuses all further work, then disconnects.
    int StopClient();
    // -1 state none; 0 once disconnected; -104 after the time ran out. A
    // time of 0 or less, or above kMaxDisconnectWaitMs, waits that long.
    int WaitForDisconnect(int timeout_ms);

    eZarniMQTTState GetZarniMQTTState() const { return static_cast<eZarniMQTTState>(state_.load()); }
    bool IsMQTTConnected() const { return GetZarniMQTTState() == E_MQTT_CONNECTED; }
    int GetZarniClientID() const { return client_number_; }
    int GetClientKind() const { return client_kind_; }
    void SetMQTTClientID(const std::string& client_id);
    std::string GetMQTTClientID();
    const std::string& GetServerAddress() const { return server_address_; }
    uint16_t GenMessageID();
    uint64_t GetStartTimeMs() const { return start_time_ms_; }
    int GetQueuedCount() const;
    // Queued messages older than this when their turn to go out comes (after
    // a link that was down, say) are dropped, one log line for each run of
    // them; 0, the default, keeps every message until it is sent. Both set
    // before the client is initialised.
    void SetQueueMaxAge(int max_age_ms) { queue_max_age_ms_ = max_age_ms; }
    // The clock of those ages in milliseconds, the monotonic clock unless a
    // test gives its own.
    using QueueClock = std::function<int64_t()>;
    void SetQueueClock(QueueClock clock) { queue_clock_ = std::move(clock); }
    // Queued messages handed to the library and not yet done with.
    int GetInFlightCount() const { return in_flight_.load(); }

    // TLS checks for "ssl://" addresses; by default those of the property
    // store at each connect.
    void SetTlsSettings(const ZarniTlsSettings& tls);
    void SetConnectTimeout(int seconds);

    static const char* GetStateName(int state);
    static void SetMQTTEventHook(LPFuncOnMQTTEvent hook);

protected:
    virtual void OnMQTTConnecting();
    virtual void OnMQTTConnect();
    virtual void OnMQTTConnectFailure(int code);
    virtual void OnMQTTConnectLost(const char* cause);
    virtual void OnMQTTDisconnect();
    virtual void OnMQTTSubscribe(ZarniMQTTClient_SubscribeTopicMsg* msg);
    virtual void OnMQTTSubscribeFailure(ZarniMQTTClient_SubscribeTopicMsg* msg);
    virtual void OnMQTTSubscribeMany(ZarniMQTTClient_SubscribeManyTopicsMsg* msg);
    virtual void OnMQTTSubscribeManyFailure(ZarniMQTTClient_SubscribeManyTopicsMsg* msg);
    virtual void OnMQTTUnsubscribe();
    virtual void OnMQTTUnsubscribeFailure();
    virtual void OnMQTTPublish();
    virtual void OnMQTTPublishFailure();
    virtual void OnMQTTPublishDelivered();
    virtual void OnMQTTDeliveryComplete();
    virtual void OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message);

    // Stops the client for good: disconnects (bounded wait), stops the
    // threads, waits for hooks running on Paho's threads and frees the
    // connection. Later calls do nothing.
    void ShutdownClient();

    void SetClientKind(int kind) { client_kind_ = kind; }
    // Sets the state, logs a change, reports the event.
    void RaiseEvent(int event, int state, void* message);
    void SetState(int state);

private:
    class HookScope;

    int EnsureHandle();
    // Every connection, the first and each one after a loss, is a new
    // socket: small publishes must not wait for the broker's delayed
    // acknowledgement of the one before (see ZarniTcpNoDelay).
    void DisableNagle();
    void FillTlsOptions(MQTTAsync_SSLOptions& ssl, const ZarniTlsSettings& tls);
    // False with the result when no subscribe or publish can start now.
    bool CanWork(int* result);
    // MQTTPublish, with the library's own refusal code as well. Messages
    // from the queue count in the sender's in-flight window.
    int SendPublish(const ZarniCore_MQTTMessagePublish* message, bool from_queue, int* library_code);
    // 0 once the front message is done with (sent or refused for good).
    int SendQueued(const stPubMsg& slot);
    // Drops the messages at the front that are past the maximum age.
    void DropExpiredQueued();
    int64_t QueueNowMs() const;
    void PublishDone();

    // Options that bring the outcome of a call back to this client's hooks.
    MQTTAsync_responseOptions ResponseOptions(MQTTAsync_onSuccess* on_success, MQTTAsync_onFailure* on_failure);

    // Paho's callbacks; the context is the client.
    static void OnConnectSuccessCallback(void* context, MQTTAsync_successData* response);
    static void OnConnectFailureCallback(void* context, MQTTAsync_failureData* response);
    static void OnConnectionLostCallback(void* context, char* cause);
    static int OnMessageArrivedCallback(void* context, char* topic, int topic_length, MQTTAsync_message* message);
    static void OnDeliveryCompleteCallback(void* context, MQTTAsync_token token);
    static void OnSubscribeSuccessCallback(void* context, MQTTAsync_successData* response);
    static void OnSubscribeFailureCallback(void* context, MQTTAsync_failureData* response);
    static void OnSubscribeManySuccessCallback(void* context, MQTTAsync_successData* response);
    static void OnSubscribeManyFailureCallback(void* context, MQTTAsync_failureData* response);
    static void OnUnsubscribeSuccessCallback(void* context, MQTTAsync_successData* response);
    static void OnUnsubscribeFailureCallback(void* context, MQTTAsync_failureData* response);
    static void OnPublishSuccessCallback(void* context, MQTTAsync_successData* response);
    static void OnPublishFailureCallback(void* context, MQTTAsync_failureData* response);
    static void OnDirectPublishFailureCallback(void* context, MQTTAsync_failureData* response);
    static void OnDisconnectSuccessCallback(void* context, MQTTAsync_successData* response);
    static void OnDisconnectFailureCallback(void* context, MQTTAsync_failureData* response);

    const int client_number_;
    int client_kind_ = kPlainClient;
    const std::string server_address_;
    // Guarded by the XLock base, like the handle's creation.
    std::string client_id_;
    std::string user_name_;
    std::string password_;
    std::unique_ptr<ZarniTlsSettings> tls_;
    int connect_timeout_sec_ = kDefaultConnectTimeoutSec;
    uint16_t message_id_counter_ = 0;

    std::atomic<MQTTAsync> handle_{nullptr};
    std::atomic<IZarniMQTTClientCallback*> callback_{nullptr};
    std::atomic<bool> stopping_{false};
    // Set by a disconnect, cleared by a connect: a connect that completes
    // after the disconnect was asked for is taken down again.
    std::atomic<bool> disconnect_requested_{false};
    std::atomic<int> in_flight_{0};
    // The sender's own: the window filled and is draining.
    bool window_draining_ = false;
    uint64_t start_time_ms_ = 0;

    // The state changes under state_mutex_ so that waiters see every change.
    std::atomic<int> state_{E_MQTT_NONE};
    std::mutex state_mutex_;
    std::condition_variable state_changed_;

    // Hooks running on Paho's threads, waited for before the connection
    // goes. Counted without a lock: every message passes here.
    std::atomic<int> hooks_running_{0};
    std::atomic<bool> hooks_closed_{false};
    std::mutex hook_mutex_;
    std::condition_variable hooks_idle_;
    bool shut_down_ = false;

    std::unique_ptr<ZarniMQTTPublishQueue> queue_;
    int queue_max_age_ms_ = 0;
    QueueClock queue_clock_;
};
