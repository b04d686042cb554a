#pragma once

#include <MQTTAsync.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A second MQTT party for tests, written straight on the Paho library so
// that it shares no code with the client under test. Every operation waits
// for its outcome within a time limit.
class MqttTestPeer {
public:
    struct Message {
        std::string topic;
        std::string payload;
    };

    // address as Paho takes it, e.g. "tcp://127.0.0.1:1883".
    explicit MqttTestPeer(const std::string& address, const std::string& client_id = "");
    // Connected, and subscribed to subscribe_to unless it is empty; a failure
    // fails the calling test.
    static std::unique_ptr<MqttTestPeer> Connected(const std::string& address, const std::string& subscribe_to = "");
    ~MqttTestPeer();
    MqttTestPeer(const MqttTestPeer&) = delete;
    MqttTestPeer& operator=(const MqttTestPeer&) = delete;

    bool Connect(int timeout_ms = 5000);
    // False when the broker refused the subscription or did not answer.
    bool Subscribe(const std::string& topic, int qos = 1, int timeout_ms = 5000);
    // True once the library reports the message sent (QoS 0) or acknowledged.
    bool Publish(const std::string& topic, const std::string& payload, int qos = 1, int timeout_ms = 5000);
    bool WaitForMessages(size_t count, int timeout_ms = 5000);
    std::vector<Message> Messages();
    bool IsConnected();

private:
    // The outcome of one operation: 0 waiting, 1 done, -1 failed.
    struct Outcome {
        MqttTestPeer* peer;
        int state = 0;
    };

    // Outcomes live as long as the peer, so that an answer arriving after
    // its wait gave up still has somewhere to go.
    Outcome* NewOutcome();
    bool Await(Outcome* outcome, int timeout_ms);
    static void Finish(void* context, int state);
    static void OnSuccess(void* context, MQTTAsync_successData* response);
    static void OnSubscribed(void* context, MQTTAsync_successData* response);
    static void OnFailure(void* context, MQTTAsync_failureData* response);
    static void OnConnectionLost(void* context, char* cause);
    static int OnMessage(void* context, char* topic, int topic_length, MQTTAsync_message* message);

    MQTTAsync handle_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    std::list<Outcome> outcomes_;
    bool connected_ = false;
};
