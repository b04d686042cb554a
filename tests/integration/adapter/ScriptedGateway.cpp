/*
 * Implements the test's gateway client over Paho's asynchronous MQTT API. Connect and its
 * follow-up subscription are made blocking by WaitStep. The OnSuccess and OnFailure callbacks,
 * which the library calls on its own thread, set stepResult_ under mutex_ and wake cv_. OnMessage
 * copies each arriving message, parses its payload as JSON and appends it to messages_ with a seq
 * equal to its index. Mark, Received and WaitFor then select messages by that position under the
 * same lock and condition variable.
 */
#include "ScriptedGateway.h"

#include "JsonText.h"

namespace {

// Each blocking step, connect or subscribe, gives up after 5 s and counts as failed.
constexpr int kStepTimeoutMs = 5000;

// Every Paho callback gets back the context pointer set in the constructor and in the option
// structs, which is this object.
ScriptedGateway* Self(void* context) { return static_cast<ScriptedGateway*>(context); }

} // namespace

ScriptedGateway::ScriptedGateway(const std::string& brokerUri)
{
    MQTTAsync_create(&client_, brokerUri.c_str(), "scripted-gateway", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    // Messages go to OnMessage with this object as context; the connection-lost and
    // delivery-complete callbacks are left empty.
    MQTTAsync_setCallbacks(client_, this, nullptr, &ScriptedGateway::OnMessage, nullptr);
}

ScriptedGateway::~ScriptedGateway()
{
    // Disconnects only a live link, allowing up to 500 ms, before the handle is destroyed.
    if (MQTTAsync_isConnected(client_)) {
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.timeout = 500;
        MQTTAsync_disconnect(client_, &options);
    }
    MQTTAsync_destroy(&client_);
}

bool ScriptedGateway::WaitStep()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout leaves stepResult_ at 0, which reads as failure; resetting it to 0 afterwards lets
    // the next step start waiting from a clean state.
    cv_.wait_for(lock, std::chrono::milliseconds(kStepTimeoutMs), [this] { return stepResult_ != 0; });
    bool ok = stepResult_ == 1;
    stepResult_ = 0;
    return ok;
}

bool ScriptedGateway::Connect()
{
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = 30;
    options.cleansession = 1;
    options.onSuccess = &ScriptedGateway::OnSuccess;
    options.onFailure = &ScriptedGateway::OnFailure;
    options.context = this;
    // The subscription is sent only after the connect step has succeeded, since Paho refuses a
    // subscribe on a client that is not connected.
    if (MQTTAsync_connect(client_, &options) != MQTTASYNC_SUCCESS || !WaitStep()) {
        return false;
    }
    // Both filters go in one request at QoS 0; the const_cast is needed only because Paho's
    // signature takes char**.
    char* topics[] = {const_cast<char*>("$zarni/#"), const_cast<char*>("qTbmWn730842/#")};
    int qos[] = {0, 0};
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &ScriptedGateway::OnSuccess;
    response.onFailure = &ScriptedGateway::OnFailure;
    response.context = this;
    return MQTTAsync_subscribeMany(client_, 2, topics, qos, &response) == MQTTASYNC_SUCCESS && WaitStep();
}

bool ScriptedGateway::Publish(const std::string& topic, const std::string& payload)
{
    // QoS 0, not retained, with no response options: success only means the library accepted the
    // message for sending.
    return MQTTAsync_send(client_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, 0, nullptr) ==
           MQTTASYNC_SUCCESS;
}

std::optional<ScriptedGateway::Message> ScriptedGateway::WaitFor(const std::string& topic, const Match& match,
                                                                 int timeoutMs, size_t since)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Message> found;
    // The predicate rescans all of messages_ on each wake, so a message recorded before the call
    // still counts if its seq is at least since. Example: after Mark returned 3, a message at seq
    // 2 is skipped and the next one, seq 3, can match. A null match accepts any message on the
    // topic.
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Message& message : messages_) {
            if (message.seq >= since && message.topic == topic && (!match || match(message.json))) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<ScriptedGateway::Message> ScriptedGateway::Received(const std::string& topic, size_t since)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Message> matching;
    for (const Message& message : messages_) {
        if (message.seq >= since && message.topic == topic) {
            matching.push_back(message);
        }
    }
    return matching;
}

size_t ScriptedGateway::Mark()
{
    // The count so far is also the seq the next message will get, so passing it as since limits
    // later lookups to newer messages.
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
}

int ScriptedGateway::OnMessage(void* context, char* topicName, int topicLen, MQTTAsync_message* message)
{
    ScriptedGateway* self = Self(context);
    Message received;
    // Paho gives topicLen 0 when the topic is NUL-terminated, so in that case the length comes
    // from the string itself.
    received.topic = topicLen > 0 ? std::string(topicName, static_cast<size_t>(topicLen)) : std::string(topicName);
    received.payload.assign(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
    received.at = std::chrono::steady_clock::now();
    // A payload that is not JSON leaves json null; the raw payload is kept either way.
    received.json = ParseJson(received.payload);
    // The message and topic are handed to this callback and are freed here once copied.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // seq is assigned under the lock, so it always equals the message's index in messages_.
    received.seq = self->messages_.size();
    self->messages_.push_back(std::move(received));
    self->cv_.notify_all();
    // Returning 1 tells Paho the message was handled and need not be delivered again.
    return 1;
}

void ScriptedGateway::OnSuccess(void* context, MQTTAsync_successData* /*response*/)
{
    ScriptedGateway* self = Self(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->stepResult_ = 1;
    self->cv_.notify_all();
}

void ScriptedGateway::OnFailure(void* context, MQTTAsync_failureData* /*response*/)
{
    ScriptedGateway* self = Self(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Wakes WaitStep, which treats -1 like a timeout: the step failed.
    self->stepResult_ = -1;
    self->cv_.notify_all();
}
