#pragma once

#include <MQTTAsync.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "MqttIdentity.h"
#include "QN_SDKCallbackHandler.h"

// The adapter's client on the gateway's local broker: connection with last
// will, the plug-in's ten subscriptions, publications and the keep-alive that
// tells the gateway the plug-in lives.
class QZ_MQTTSDK {
public:
    QZ_MQTTSDK();
    ~QZ_MQTTSDK();
    QZ_MQTTSDK(const QZ_MQTTSDK&) = delete;
    QZ_MQTTSDK& operator=(const QZ_MQTTSDK&) = delete;

    void setCallbackHandler(QN_SDKCallbackHandler* handler) { handler_ = handler; }
    // Stores the identity and creates the client. 0 or -1.
    int init(const MqttIdentity& identity);
    // Creates the client again after destroy(), for a new broker address when
    // one is given. 0 or -1.
    int reinit(const std::string& brokerAddr);
    // Starts connecting; the keep-alive runs from the first start on. 0 or -1.
    int con(int autoReconnect, int connectTimeoutSeconds);
    // Subscribes the plug-in's topics and waits for the broker's answer. 0 or -1.
    int subTopic(const std::string& base, int qos, int waitMs);
    int sendMsg(const std::string& topic, const std::string& payload, int qos);
    int discon();
    void destroy();
    // Stops the keep-alive, disconnects and destroys the client.
    void shutdown();
    bool working() const { return working_ != 0; }
    // Sends the keep-alive at once. The gateway answers a plug-in's first
    // keep-alive with its one early request for the device list, so this
    // comes only after the plug-in's topics are subscribed.
    void keepAliveNow();

    static constexpr size_t kMaxPayloadBytes = 256 * 1024;
    static constexpr int kKeepAliveSeconds = 30;

private:
    int create();
    void startKeepAlive();
    void keepAliveLoop();
    void sendKeepAlive();
    void finishSubscribe(MQTTAsync_token token, int result);

    static void onConnectionLost(void* context, char* cause);
    static int onMessageArrived(void* context, char* topicName, int topicLen, MQTTAsync_message* message);
    static void onDeliveryComplete(void* context, MQTTAsync_token token);
    static void onConnected(void* context, char* cause);
    static void onConnectSuccess(void* context, MQTTAsync_successData* response);
    static void onConnectFailure(void* context, MQTTAsync_failureData* response);
    static void onSubscribeSuccess(void* context, MQTTAsync_successData* response);
    static void onSubscribeFailure(void* context, MQTTAsync_failureData* response);
    static void onSendFailure(void* context, MQTTAsync_failureData* response);
    static void onDisconnectDone(void* context, MQTTAsync_successData* response);
    static void onDisconnectFailed(void* context, MQTTAsync_failureData* response);

    QN_SDKCallbackHandler* handler_ = nullptr;
    MqttIdentity identity_;
    std::atomic<int> working_{0};

    // Held shared while the client handle is used, exclusively to change it.
    std::shared_mutex handleMutex_;
    MQTTAsync client_ = nullptr;

    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    MQTTAsync_token subToken_ = 0;
    bool subDone_ = false;
    int subResult_ = -1;
    bool disconnectDone_ = false;

    std::mutex keepAliveMutex_;
    std::condition_variable keepAliveCv_;
    bool keepAliveStop_ = false;
    bool keepAliveNow_ = false;
    std::thread keepAliveThread_;
};
