#pragma once

#include <MQTTAsync.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The gateway's side of the plug-in protocol, played by the test: a client
// on the local broker that records everything under "$zarni/" and the
// plug-in's will topic, and publishes what the gateway would.
class ScriptedGateway {
public:
    struct Message {
        size_t seq;
        std::string topic;
        std::string payload;
        Json::Value json;
        std::chrono::steady_clock::time_point at;
    };
    using Match = std::function<bool(const Json::Value&)>;

    explicit ScriptedGateway(const std::string& brokerUri);
    ~ScriptedGateway();
    ScriptedGateway(const ScriptedGateway&) = delete;
    ScriptedGateway& operator=(const ScriptedGateway&) = delete;

    bool Connect();
    bool Publish(const std::string& topic, const std::string& payload);
    // The first message on topic after seq since that matches; none when it
    // does not come within timeoutMs.
    std::optional<Message> WaitFor(const std::string& topic, const Match& match = nullptr, int timeoutMs = 8000,
                                   size_t since = 0);
    std::vector<Message> Received(const std::string& topic, size_t since = 0);
    size_t Mark();

private:
    static int OnMessage(void* context, char* topicName, int topicLen, MQTTAsync_message* message);
    static void OnSuccess(void* context, MQTTAsync_successData* response);
    static void OnFailure(void* context, MQTTAsync_failureData* response);
    bool WaitStep();

    MQTTAsync client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Message> messages_;
    int stepResult_ = 0; // 0 waiting, 1 done, -1 failed
};
