/*
 * Starts subscribe, subscribe-many and unsubscribe requests on the client's async handle, and
 * turns their later results and incoming messages into log lines and client events. Each request
 * checks its arguments and CanWork first, then passes response options whose context is the client
 * itself. The static callbacks run on a library thread and reach the client only through
 * HookScope, so a client that takes no more hooks gets none. A return of 0 only means the request
 * was started; its outcome arrives later through the callbacks, and a refusing library code
 * becomes ZARNI_ERR_SUBSCRIBE_REFUSED.
 */
#include "ZarniMQTTClient.h"

#include <climits>
#include <cstring>

#include "XLog.h"
#include "ZarniMQTTClientHookScope.h"

namespace {

// Used only for logging: {"a", "b"} gives "a|b", and an empty list gives an empty string.
std::string JoinTopics(const std::vector<const char*>& topics)
{
    std::string joined;
    for (const char* topic : topics) {
        if (!joined.empty()) {
            joined += "|";
        }
        joined += topic;
    }
    return joined;
}

} // namespace

// Subscriptions, and the messages that arrive on them.

MQTTAsync_responseOptions ZarniMQTTClient::ResponseOptions(MQTTAsync_onSuccess* on_success,
                                                           MQTTAsync_onFailure* on_failure)
{
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = on_success;
    options.onFailure = on_failure;
    // Each callback gets this client back as its void* context, which HookScope casts back to the
    // client.
    options.context = this;
    return options;
}

int ZarniMQTTClient::MQTTSubscribe(const char* topic, int qos)
{
    if (!topic) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int result = 0;
    if (!CanWork(&result)) {
        return result;
    }
    MQTTAsync_responseOptions options = ResponseOptions(OnSubscribeSuccessCallback, OnSubscribeFailureCallback);
    int rc = MQTTAsync_subscribe(handle_.load(), topic, qos, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        XLOG_ERROR("ZarniMQTTClient %d failed to start subscribe, return code %d\n", client_number_, rc);
        return ZARNI_ERR_SUBSCRIBE_REFUSED;
    }
    XLOG_INFO("ZarniMQTTClient %d subscribing topic %s", client_number_, topic);
    return 0;
}

int ZarniMQTTClient::MQTTSubscribeManyTopics(const std::vector<const char*>& topics, const std::vector<int>& qos)
{
    // The count is passed to the library as int, hence the INT_MAX bound; qos must pair with
    // topics by index.
    if (topics.empty() || topics.size() != qos.size() || topics.size() > static_cast<size_t>(INT_MAX)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // One null topic rejects the whole call before anything reaches the library.
    for (const char* topic : topics) {
        if (!topic) {
            return ZARNI_ERR_BAD_ARGUMENT;
        }
    }
    int result = 0;
    if (!CanWork(&result)) {
        return result;
    }
    MQTTAsync_responseOptions options = ResponseOptions(OnSubscribeManySuccessCallback, OnSubscribeManyFailureCallback);
    // The library only reads the topics; its prototype lacks the const.
    std::vector<char*> names;
    names.reserve(topics.size());
    for (const char* topic : topics) {
        names.push_back(const_cast<char*>(topic));
    }
    // names and qos share indexes, so names[i] is subscribed with qos[i].
    int rc = MQTTAsync_subscribeMany(handle_.load(), static_cast<int>(names.size()), names.data(), qos.data(),
                                     &options);
    if (rc != MQTTASYNC_SUCCESS) {
        XLOG_ERROR("ZarniMQTTClient %d failed to start subscribe, return code %d\n", client_number_, rc);
        return ZARNI_ERR_SUBSCRIBE_REFUSED;
    }
    XLOG_INFO("ZarniMQTTClient %d subscribing many topics %s", client_number_, JoinTopics(topics).c_str());
    return 0;
}

int ZarniMQTTClient::SubscribeTopic(const char* topic, int qos) { return MQTTSubscribe(topic, qos); }

int ZarniMQTTClient::SubscribeManyTopics_(const std::vector<const char*>& topics, const std::vector<int>& qos)
{
    return MQTTSubscribeManyTopics(topics, qos);
}

// Topics go out in key order with no duplicates; the c_str pointers stay valid because the map is
// not changed during the call. An empty map ends as ZARNI_ERR_BAD_ARGUMENT.
int ZarniMQTTClient::SubscribeManyTopics(const std::map<std::string, int>& topics)
{
    std::vector<const char*> names;
    std::vector<int> qos;
    for (const auto& entry : topics) {
        names.push_back(entry.first.c_str());
        qos.push_back(entry.second);
    }
    return MQTTSubscribeManyTopics(names, qos);
}

int ZarniMQTTClient::MQTTUnsubscribe(const char* topic)
{
    if (!topic) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int result = 0;
    if (!CanWork(&result)) {
        return result;
    }
    MQTTAsync_responseOptions options = ResponseOptions(OnUnsubscribeSuccessCallback, OnUnsubscribeFailureCallback);
    int rc = MQTTAsync_unsubscribe(handle_.load(), topic, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        XLOG_ERROR("ZarniMQTTClient %d failed to start unsubscribe, return code %d\n", client_number_, rc);
        return ZARNI_ERR_SUBSCRIBE_REFUSED;
    }
    XLOG_INFO("ZarniMQTTClient %d unsubscribing topic %s", client_number_, topic);
    return 0;
}

// The argument is not used; the callbacks pass null for it.
void ZarniMQTTClient::OnMQTTSubscribe(ZarniMQTTClient_SubscribeTopicMsg*)
{
    XLOG_INFO("ZarniMQTTClient %d subscribe topic succeed.", client_number_);
    RaiseEvent(ZARNI_MQTT_EVENT_SUBSCRIBED, -1, nullptr);
}

void ZarniMQTTClient::OnMQTTSubscribeFailure(ZarniMQTTClient_SubscribeTopicMsg*)
{
    XLOG_ERROR("ZarniMQTTClient %d subscribe topic failure.", client_number_);
    RaiseEvent(ZARNI_MQTT_EVENT_SUBSCRIBE_FAILURE, -1, nullptr);
}

// Unlike single-topic results, the many-topic results are only logged and raise no event.
void ZarniMQTTClient::OnMQTTSubscribeMany(ZarniMQTTClient_SubscribeManyTopicsMsg*)
{
    XLOG_INFO("ZarniMQTTClient %d subscribe many topic succeed.", client_number_);
}

void ZarniMQTTClient::OnMQTTSubscribeManyFailure(ZarniMQTTClient_SubscribeManyTopicsMsg*)
{
    XLOG_ERROR("ZarniMQTTClient %d subscribe many topic failure.", client_number_);
}

void ZarniMQTTClient::OnMQTTUnsubscribe()
{
    XLOG_INFO("ZarniMQTTClient %d unsubscribe topic succeed.", client_number_);
    RaiseEvent(ZARNI_MQTT_EVENT_UNSUBSCRIBED, -1, nullptr);
}

void ZarniMQTTClient::OnMQTTUnsubscribeFailure()
{
    XLOG_ERROR("ZarniMQTTClient %d unsubscribe topic failure.", client_number_);
    RaiseEvent(ZARNI_MQTT_EVENT_UNSUBSCRIBE_FAILURE, -1, nullptr);
}

void ZarniMQTTClient::OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message)
{
    // The topic is printed with %.*s and topicLen as it may not end in a null at that length; the
    // count shown is the number of queued publishes still awaiting completion.
    XLOG_DEBUG("ZarniMQTTClient %d Message arrived from topic : %.*s, payload len: %d,mqttcount: %d", client_number_,
               message->topicLen, message->topicName, message->payloadLen, in_flight_.load());
    RaiseEvent(ZARNI_MQTT_EVENT_MESSAGE_ARRIVED, -1, message);
}

int ZarniMQTTClient::OnMessageArrivedCallback(void* context, char* topic, int topic_length, MQTTAsync_message* message)
{
    {
        // Kept in its own block so the hook count is released before the message is freed.
        HookScope scope(context);
        if (scope.get() && message) {
            // A length of 0 means the topic is null-terminated, so its length is measured with
            // strlen.
            ZarniCore_MQTTMessageArrived arrived = {topic, topic_length > 0 ? topic_length : static_cast<int>(strlen(topic)),
                                                    message->payload, message->payloadlen};
            scope.get()->OnMQTTMessageArrived(&arrived);
        }
    }
    // Freed here whether or not the hook ran; returning 1 tells the library the message was taken
    // and is not to be delivered again.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

void ZarniMQTTClient::OnSubscribeSuccessCallback(void* context, MQTTAsync_successData*)
{
    // The callbacks carry no topic, so each hook gets null.
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTSubscribe(nullptr); });
}

void ZarniMQTTClient::OnSubscribeFailureCallback(void* context, MQTTAsync_failureData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTSubscribeFailure(nullptr); });
}

void ZarniMQTTClient::OnSubscribeManySuccessCallback(void* context, MQTTAsync_successData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTSubscribeMany(nullptr); });
}

void ZarniMQTTClient::OnSubscribeManyFailureCallback(void* context, MQTTAsync_failureData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTSubscribeManyFailure(nullptr); });
}

void ZarniMQTTClient::OnUnsubscribeSuccessCallback(void* context, MQTTAsync_successData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTUnsubscribe(); });
}

void ZarniMQTTClient::OnUnsubscribeFailureCallback(void* context, MQTTAsync_failureData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTUnsubscribeFailure(); });
}
