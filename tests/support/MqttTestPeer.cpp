/*
 * Wraps a Paho MQTTAsync client as a test-side MQTT peer whose calls block until the broker
 * answers. Connect, Subscribe, Publish and the destructor's disconnect each make an Outcome, add
 * it to outcomes_ and pass its address as the callback context. A success or failure callback then
 * records 1 or -1 through Finish, which wakes Await. Outcomes are not removed while the peer
 * lives. Arrived messages and connection loss come in through callbacks whose context is the peer
 * itself, and everything uses one mutex.
 */
#include "MqttTestPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

std::string NextClientId()
{
    // The counter is atomic, so peers made on several threads get distinct ids: test-peer-0,
    // test-peer-1, and so on.
    static std::atomic<int> counter{0};
    return "test-peer-" + std::to_string(counter.fetch_add(1));
}

} // namespace

MqttTestPeer::MqttTestPeer(const std::string& address, const std::string& client_id)
{
    std::string id = client_id.empty() ? NextClientId() : client_id;
    if (MQTTAsync_create(&handle_, address.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
        MQTTASYNC_SUCCESS) {
        // A null handle_ marks a peer that could not be created: Connect then returns false and
        // the destructor does nothing.
        handle_ = nullptr;
        return;
    }
    // The peer itself is the context for the connection-lost and message callbacks.
    MQTTAsync_setCallbacks(handle_, this, OnConnectionLost, OnMessage, nullptr);
}

MqttTestPeer::~MqttTestPeer()
{
    if (!handle_) {
        return;
    }
    // Only a peer still believed connected disconnects, waiting at most 3 s; destroy follows
    // either way.
    if (IsConnected()) {
        Outcome* outcome = NewOutcome();
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
        options.onSuccess = OnSuccess;
        options.onFailure = OnFailure;
        options.context = outcome;
        if (MQTTAsync_disconnect(handle_, &options) == MQTTASYNC_SUCCESS) {
            Await(outcome, 3000);
        }
    }
    MQTTAsync_destroy(&handle_);
}

MqttTestPeer::Outcome* MqttTestPeer::NewOutcome()
{
    std::lock_guard<std::mutex> guard(mutex_);
    outcomes_.push_back(Outcome{this});
    return &outcomes_.back();
}

bool MqttTestPeer::Await(Outcome* outcome, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout leaves state at 0, and Await then returns false, the same as a failure.
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [outcome] { return outcome->state != 0; });
    return outcome->state == 1;
}

void MqttTestPeer::Finish(void* context, int state)
{
    Outcome* outcome = static_cast<Outcome*>(context);
    MqttTestPeer* peer = outcome->peer;
    {
        std::lock_guard<std::mutex> guard(peer->mutex_);
        // The first result wins; a later callback for the same outcome is ignored.
        if (outcome->state != 0) {
            return;
        }
        outcome->state = state;
    }
    peer->changed_.notify_all();
}

void MqttTestPeer::OnSuccess(void* context, MQTTAsync_successData*) { Finish(context, 1); }

void MqttTestPeer::OnSubscribed(void* context, MQTTAsync_successData* response)
{
    // A refused subscription comes back as a grant of 0x80.
    bool refused = response && response->alt.qos == 0x80;
    // A grant of 0x80 gives -1, so Await returns false even though the broker did answer.
    Finish(context, refused ? -1 : 1);
}

void MqttTestPeer::OnFailure(void* context, MQTTAsync_failureData*) { Finish(context, -1); }

void MqttTestPeer::OnConnectionLost(void* context, char*)
{
    MqttTestPeer* peer = static_cast<MqttTestPeer*>(context);
    {
        std::lock_guard<std::mutex> guard(peer->mutex_);
        // Clearing connected_ lets the destructor skip the disconnect.
        peer->connected_ = false;
    }
    peer->changed_.notify_all();
}

int MqttTestPeer::OnMessage(void* context, char* topic, int topic_length, MQTTAsync_message* message)
{
    MqttTestPeer* peer = static_cast<MqttTestPeer*>(context);
    // Paho passes a topic length of 0 when the topic is null-terminated, so strlen measures it in
    // that case.
    size_t length = topic_length > 0 ? static_cast<size_t>(topic_length) : strlen(topic);
    Message received{std::string(topic, length),
                     std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen))};
    {
        std::lock_guard<std::mutex> guard(peer->mutex_);
        peer->messages_.push_back(std::move(received));
    }
    peer->changed_.notify_all();
    // Returning 1 tells Paho the message was handled, which leaves the callback to free both the
    // message and the topic.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

bool MqttTestPeer::Connect(int timeout_ms)
{
    if (!handle_) {
        return false;
    }
    Outcome* outcome = NewOutcome();
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    // This is a clean session with a 3-second connect timeout inside the library; timeout_ms
    // separately bounds how long Await waits.
    options.cleansession = 1;
    options.connectTimeout = 3;
    options.onSuccess = OnSuccess;
    options.onFailure = OnFailure;
    options.context = outcome;
    if (MQTTAsync_connect(handle_, &options) != MQTTASYNC_SUCCESS || !Await(outcome, timeout_ms)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // connected_ is set only after the broker has confirmed the connect.
    connected_ = true;
    return true;
}

bool MqttTestPeer::Subscribe(const std::string& topic, int qos, int timeout_ms)
{
    Outcome* outcome = NewOutcome();
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = OnSubscribed;
    options.onFailure = OnFailure;
    options.context = outcome;
    // A call the library refuses up front returns false without waiting.
    return MQTTAsync_subscribe(handle_, topic.c_str(), qos, &options) == MQTTASYNC_SUCCESS &&
           Await(outcome, timeout_ms);
}

bool MqttTestPeer::Publish(const std::string& topic, const std::string& payload, int qos, int timeout_ms)
{
    Outcome* outcome = NewOutcome();
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = OnSuccess;
    options.onFailure = OnFailure;
    options.context = outcome;
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = qos;
    return MQTTAsync_sendMessage(handle_, topic.c_str(), &message, &options) == MQTTASYNC_SUCCESS &&
           Await(outcome, timeout_ms);
}

bool MqttTestPeer::WaitForMessages(size_t count, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this, count] { return messages_.size() >= count; });
}

std::vector<MqttTestPeer::Message> MqttTestPeer::Messages()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

bool MqttTestPeer::IsConnected()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return connected_;
}

std::unique_ptr<MqttTestPeer> MqttTestPeer::Connected(const std::string& address, const std::string& subscribe_to)
{
    // Failed expectations are reported, but the peer is still returned, so the test goes on with a
    // peer that may be unconnected.
    auto peer = std::make_unique<MqttTestPeer>(address);
    EXPECT_TRUE(peer->Connect());
    if (!subscribe_to.empty()) {
        EXPECT_TRUE(peer->Subscribe(subscribe_to));
    }
    return peer;
}
