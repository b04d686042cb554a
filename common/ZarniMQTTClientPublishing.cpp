#include "ZarniMQTTClient.h"

#include <chrono>
#include <climits>

#include "XLog.h"
#include "ZarniMQTTClientHookScope.h"

namespace {

// How long the sender waits before it looks again at a full in-flight
// window, in case a completion was never reported.
constexpr int kInFlightRecheckMs = 200;
// Pause before the sender retries a message the library refused because the
// link had just gone, before the client heard of it.
constexpr int kLinkGoneRetryMs = 100;

} // namespace

// Publishing: direct, or through the queue and its sender thread.

int ZarniMQTTClient::SendPublish(const ZarniCore_MQTTMessagePublish* message, bool from_queue, int* library_code)
{
    *library_code = MQTTASYNC_SUCCESS;
    if (stopping_) {
        return ZARNI_ERR_STOPPING;
    }
    if (!message || !message->topicName || (!message->payload && message->payloadLen > 0)) {
        return ZARNI_ERR_NULL_MESSAGE;
    }
    if (message->payloadLen > static_cast<unsigned int>(INT_MAX)) {
        return ZARNI_ERR_PAYLOAD_TOO_LARGE;
    }
    int result = 0;
    if (!CanWork(&result)) {
        return result;
    }
    MQTTAsync_message outgoing = MQTTAsync_message_initializer;
    // The library copies the payload before it returns.
    outgoing.payload = const_cast<void*>(message->payload);
    outgoing.payloadlen = static_cast<int>(message->payloadLen);
    outgoing.qos = message->qos;
    outgoing.retained = message->retained;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.context = this;
    if (from_queue) {
        // The sender's window: counted before the call, as the completion
        // may come before it returns.
        options.onSuccess = OnPublishSuccessCallback;
        options.onFailure = OnPublishFailureCallback;
        in_flight_.fetch_add(1);
    } else {
        // Nothing waits for a direct message: only a failure is worth a call.
        options.onFailure = OnDirectPublishFailureCallback;
    }
    int rc = MQTTAsync_sendMessage(handle_.load(), message->topicName, &outgoing, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        if (from_queue) {
            PublishDone();
        }
        *library_code = rc;
        XLOG_ERROR("ZarniMQTTClient %d failed to send payload to topic %s, return code %d\n", client_number_,
                   message->topicName, rc);
        return ZARNI_ERR_PUBLISH_REFUSED;
    }
    XLOG_DEBUG("ZarniMQTTClient %d send msg to topic %s, msg len: %d", client_number_, message->topicName,
               outgoing.payloadlen);
    return 0;
}

int ZarniMQTTClient::MQTTPublish(const ZarniCore_MQTTMessagePublish* message)
{
    int library_code = 0;
    return SendPublish(message, false, &library_code);
}

int ZarniMQTTClient::MQTTPublishBuffer(const char* topic, int qos, const void* payload, int length, bool queued)
{
    if (length > kMaxPayloadLength) {
        XLOG_ERROR("MQTTPublishBuffer to topic %s, payload too large! %d ", topic ? topic : "", length);
        return ZARNI_ERR_PAYLOAD_TOO_LARGE;
    }
    if (length < 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    if (!queued || !queue_) {
        ZarniCore_MQTTMessagePublish message = {topic, qos, payload, static_cast<unsigned int>(length), 0};
        return MQTTPublish(&message);
    }
    if (stopping_) {
        return ZARNI_ERR_STOPPING;
    }
    bool was_empty = false;
    int rc = queue_->Push(topic, qos, payload, length, &was_empty, QueueNowMs());
    if (rc != 0) {
        XLOG_WARN("MQTTPublishBuffer Push to queue error!topic:%s, len:%d ", topic ? topic : "", length);
        return rc;
    }
    // The sender only sleeps on an empty queue when nothing else holds it.
    if (was_empty) {
        Wake();
    }
    return 0;
}

int ZarniMQTTClient::PublishTopic(const char* topic, int qos, const void* payload, int length)
{
    if (!payload || length < 2) {
        XLOG_ERROR("payload code error![%d]", 0);
        return ZARNI_ERR_NULL_MESSAGE;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(payload);
    int code = (bytes[0] << 8) | bytes[1];
    if (code == 0) {
        XLOG_ERROR("payload code error![%d]", code);
        return ZARNI_ERR_NULL_MESSAGE;
    }
    return MQTTPublishBuffer(topic, qos, payload, length, true);
}

int ZarniMQTTClient::PublishMessage(const char* topic, const void* payload, int length)
{
    return MQTTPublishBuffer(topic, 1, payload, length, false);
}

int ZarniMQTTClient::SendQueued(const stPubMsg& slot)
{
    ZarniCore_MQTTMessagePublish message = {slot.topic, slot.qos, slot.payload, slot.length, 0};
    int library_code = 0;
    int rc = SendPublish(&message, true, &library_code);
    if (rc == ZARNI_ERR_NOT_CONNECTED || library_code == MQTTASYNC_DISCONNECTED) {
        return rc;
    }
    queue_->Pop();
    return 0;
}

int ZarniMQTTClient::OnThreadRun()
{
    if (!queue_ || stopping_) {
        WaitFor(-1);
        return 0;
    }
    // Each reason to wait has its own wake-up: the link coming up, a push
    // into an empty queue, a completion freeing the in-flight window.
    if (!IsMQTTConnected()) {
        WaitFor(-1);
        return 0;
    }
    // A full window is let drain to half before sending again: messages
    // then go out in bursts instead of one per completion.
    int in_flight = in_flight_.load();
    if (in_flight >= kMaxInFlight) {
        window_draining_ = true;
    }
    if (window_draining_ && in_flight > kResumeInFlight) {
        WaitFor(kInFlightRecheckMs);
        return 0;
    }
    window_draining_ = false;
    DropExpiredQueued();
    const stPubMsg* slot = queue_->Front();
    if (!slot) {
        WaitFor(-1);
        return 0;
    }
    if (SendQueued(*slot) != 0) {
        // Kept for after the reconnection.
        WaitFor(kLinkGoneRetryMs);
    }
    return 0;
}

int ZarniMQTTClient::OnThreadRunSecond() { return -1; }

int64_t ZarniMQTTClient::QueueNowMs() const
{
    if (queue_clock_) {
        return queue_clock_();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ZarniMQTTClient::DropExpiredQueued()
{
    if (queue_max_age_ms_ <= 0) {
        return;
    }
    int64_t now = QueueNowMs();
    int dropped = 0;
    int64_t oldest_age = 0;
    std::string topic;
    for (const stPubMsg* slot = queue_->Front(); slot && now - slot->queued_ms > queue_max_age_ms_;
         slot = queue_->Front()) {
        if (dropped++ == 0) {
            oldest_age = now - slot->queued_ms;
            topic = slot->topic;
        }
        queue_->Pop();
    }
    if (dropped > 0) {
        XLOG_WARN("ZarniMQTTClient %d dropped %d queued message(s) older than %d ms, the oldest to %s queued %lld ms ago",
                  client_number_, dropped, queue_max_age_ms_, topic.c_str(), static_cast<long long>(oldest_age));
    }
}

void ZarniMQTTClient::PublishDone()
{
    int before = in_flight_.load();
    while (before > 0 && !in_flight_.compare_exchange_weak(before, before - 1)) {
    }
    if (before == kResumeInFlight + 1) {
        Wake();
    }
}

void ZarniMQTTClient::OnMQTTPublish() {}

void ZarniMQTTClient::OnMQTTPublishFailure()
{
    XLOG_ERROR("ZarniMQTTClient %d topic msg publish Failure!!!!! ", client_number_);
}

void ZarniMQTTClient::OnMQTTPublishDelivered() {}

void ZarniMQTTClient::OnMQTTDeliveryComplete() {}

void ZarniMQTTClient::OnDeliveryCompleteCallback(void* context, MQTTAsync_token)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTDeliveryComplete(); });
}

void ZarniMQTTClient::OnPublishSuccessCallback(void* context, MQTTAsync_successData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.PublishDone(); client.OnMQTTPublish(); });
}

void ZarniMQTTClient::OnPublishFailureCallback(void* context, MQTTAsync_failureData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.PublishDone(); client.OnMQTTPublishFailure(); });
}

void ZarniMQTTClient::OnDirectPublishFailureCallback(void* context, MQTTAsync_failureData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTPublishFailure(); });
}
