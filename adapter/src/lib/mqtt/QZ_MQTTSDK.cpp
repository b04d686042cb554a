/*
 * Wraps one MQTTAsync client for the adapter. init or reinit creates the handle from the stored
 * identity, and con starts connecting and starts the keep-alive thread. subTopic and sendMsg use
 * the handle while connected, and shutdown stops the thread, disconnects and destroys the handle.
 * The library calls back on its own thread through static functions that get this object as
 * context; onConnected and onConnectionLost set working_, which gates sending. handleMutex_ is
 * held shared by every user of the handle and exclusively only to install or remove it. Subscribe
 * and disconnect results reach waiting callers through waitMutex_ and waitCv_.
 */
#include "QZ_MQTTSDK.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <thread>
#include <vector>

#include "LSC_Logger.h"
#include "NoDelaySockets.h"

namespace {

// The broker publishes this text on willTopic if the connection drops without a disconnect.
constexpr char kWillMessage[] = "offline";
constexpr char kKeepAlivePayload[] = "{\"interval\":30}";
constexpr char kCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr int kDisconnectTimeoutMs = 1000;
// The MQTT 3.1.1 SUBACK code for a refused subscription, as found in the granted QoS list.
constexpr int kSubscribeFailure = 0x80;
// How long a publish waits for room in the library's buffer before it is dropped.
constexpr int kBufferFullWaitMs = 5000;

const char* const kBaseSuffixes[] = {"/device/delete", "/device/set", "/devices_public", "/cg_custom_msg",
                                     "/firmware/check/result", "/device/search", "/device/stopsearch"};
const char* const kPtpoSuffixes[] = {"/switch", "/optcall", "/gwevent"};
// Ten topics: seven under the base given to subTopic and three under identity_.ptpoBase.
// onSubscribeSuccess reads this many grants.
constexpr size_t kTopicCount = std::size(kBaseSuffixes) + std::size(kPtpoSuffixes);

// Recovers the object that was passed as context to every library callback.
QZ_MQTTSDK* Self(void* context) { return static_cast<QZ_MQTTSDK*>(context); }

// Between 60 and 179 seconds, so that many boxes do not ping in step.
int RandomKeepAlive()
{
    // Seeded anew from the current second on each call. The modulo gives 0 to 119, and 60 is
    // added: a draw of 250 gives 250 % 120 + 60 = 70.
    unsigned int seed = static_cast<unsigned int>(time(nullptr));
    return rand_r(&seed) % 120 + 60;
}

} // namespace

QZ_MQTTSDK::QZ_MQTTSDK() = default;

// Destruction always runs shutdown, so the keep-alive thread is joined and the handle freed before
// the members go.
QZ_MQTTSDK::~QZ_MQTTSDK() { shutdown(); }

int QZ_MQTTSDK::init(const MqttIdentity& identity)
{
    // The handler must be set before init, because the library callbacks call it without a check.
    if (handler_ == nullptr) {
        LSC_ERROR("callbackHandler not set.\n");
        return -1;
    }
    // Stored before create, which reads brokerAddr and clientId from identity_.
    identity_ = identity;
    return create();
}

int QZ_MQTTSDK::reinit(const std::string& brokerAddr)
{
    if (handler_ == nullptr) {
        LSC_ERROR("callbackHandler not set.\n");
        return -1;
    }
    {
        // A shared lock is enough for this early check; create checks again under the exclusive
        // lock, because a handle could be installed in between.
        std::shared_lock<std::shared_mutex> lock(handleMutex_);
        if (client_ != nullptr) {
            LSC_ERROR("MQTTAsync handle not NULL.\n");
            return -1;
        }
    }
    // An empty address keeps the previous broker.
    if (!brokerAddr.empty()) {
        identity_.brokerAddr = brokerAddr;
    }
    return create();
}

// Both creations ask for MQTT 3.1.1, the version the gateway's broker speaks.
int QZ_MQTTSDK::create()
{
    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    // With sendWhileDisconnected off, sends fail while disconnected instead of queueing. At most
    // 100 messages are buffered, and sendMsg retries when that buffer is full.
    options.sendWhileDisconnected = 0;
    options.maxBufferedMessages = 100;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    MQTTAsync handle = nullptr;
    int rc = MQTTAsync_createWithOptions(&handle, identity_.brokerAddr.c_str(), identity_.clientId.c_str(),
                                         MQTTCLIENT_PERSISTENCE_NONE, nullptr, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        LSC_WARN("Failed to create mqtt sdk client, return code %d\n", rc);
        return -1;
    }
    // The callbacks are registered before the handle is published in client_, so no connect can
    // start on a handle without them.
    MQTTAsync_setCallbacks(handle, this, &QZ_MQTTSDK::onConnectionLost, &QZ_MQTTSDK::onMessageArrived,
                           &QZ_MQTTSDK::onDeliveryComplete);
    MQTTAsync_setConnected(handle, this, &QZ_MQTTSDK::onConnected);
    std::unique_lock<std::shared_mutex> lock(handleMutex_);
    // Another create installed its handle first: the new handle is destroyed outside the lock and
    // the existing one is kept.
    if (client_ != nullptr) {
        lock.unlock();
        MQTTAsync_destroy(&handle);
        LSC_ERROR("MQTTAsync handle not NULL.\n");
        return -1;
    }
    client_ = handle;
    return 0;
}

int QZ_MQTTSDK::con(int autoReconnect, int connectTimeoutSeconds)
{
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = identity_.willTopic.c_str();
    will.message = kWillMessage;
    will.qos = 0;
    will.retained = 0;
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    ssl.trustStore = kCaBundle;

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    // The interval of the protocol's own pings changes with each connect. It is separate from the
    // 30-second keep-alive publish.
    options.keepAliveInterval = RandomKeepAlive();
    options.cleansession = 1;
    options.connectTimeout = connectTimeoutSeconds;
    options.automaticReconnect = autoReconnect;
    // Automatic reconnection retries at intervals between 1 and 32 seconds.
    options.minRetryInterval = 1;
    options.maxRetryInterval = 32;
    options.username = identity_.userName.c_str();
    options.password = identity_.password.c_str();
    options.will = &will;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.onSuccess = &QZ_MQTTSDK::onConnectSuccess;
    options.onFailure = &QZ_MQTTSDK::onConnectFailure;
    options.context = this;
    // Only an address that starts with "ssl" gets the TLS options, which check the server
    // certificate against the CA bundle.
    if (identity_.brokerAddr.compare(0, 3, "ssl") == 0) {
        options.ssl = &ssl;
    }

    std::shared_lock<std::shared_mutex> lock(handleMutex_);
    if (client_ == nullptr) {
        return -1;
    }
    // Success here means only that the request was queued; the outcome comes through
    // onConnectSuccess or onConnectFailure and, once up, onConnected.
    int rc = MQTTAsync_connect(client_, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        LSC_WARN("Failed to start connect, return code %d\n", rc);
        return -1;
    }
    // The handle lock is released before startKeepAlive, which starts the thread on the first
    // successful con only; later calls find it running.
    lock.unlock();
    startKeepAlive();
    return 0;
}

int QZ_MQTTSDK::subTopic(const std::string& base, int qos, int waitMs)
{
    if (!working()) {
        LSC_WARN("No Connection build to MQ Server.\n");
        return -1;
    }
    std::vector<std::string> topics;
    for (const char* suffix : kBaseSuffixes) {
        topics.push_back(base + suffix);
    }
    for (const char* suffix : kPtpoSuffixes) {
        topics.push_back(identity_.ptpoBase + suffix);
    }
    // The names point into the strings in topics, so topics must not grow or be destroyed until
    // subscribeMany has returned.
    std::vector<char*> names;
    std::vector<int> qoss(topics.size(), qos);
    for (std::string& topic : topics) {
        names.push_back(&topic[0]);
    }
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = &QZ_MQTTSDK::onSubscribeSuccess;
    options.onFailure = &QZ_MQTTSDK::onSubscribeFailure;
    options.context = this;

    // waitMutex_ is held from the reset until wait_for releases it. finishSubscribe takes the same
    // lock, so an early answer waits until subToken_ holds this request's token.
    std::unique_lock<std::mutex> wait(waitMutex_);
    subDone_ = false;
    subResult_ = -1;
    {
        std::shared_lock<std::shared_mutex> lock(handleMutex_);
        if (client_ == nullptr) {
            return -1;
        }
        int rc = MQTTAsync_subscribeMany(client_, static_cast<int>(names.size()), names.data(), qoss.data(), &options);
        if (rc != MQTTASYNC_SUCCESS) {
            LSC_WARN("Failed to start subscribe Many, return code:%d.\n", rc);
            return -1;
        }
        subToken_ = options.token;
    }
    // On a timeout the result is -1, even if the broker accepts the subscription later.
    waitCv_.wait_for(wait, std::chrono::milliseconds(waitMs), [this] { return subDone_; });
    return subDone_ ? subResult_ : -1;
}

// Answers with any token other than the latest request's are dropped, such as a late reply to a
// subscribe that timed out.
void QZ_MQTTSDK::finishSubscribe(MQTTAsync_token token, int result)
{
    std::lock_guard<std::mutex> lock(waitMutex_);
    if (token != subToken_) {
        return;
    }
    subDone_ = true;
    subResult_ = result;
    waitCv_.notify_all();
}

int QZ_MQTTSDK::sendMsg(const std::string& topic, const std::string& payload, int qos)
{
    if (!working()) {
        LSC_WARN("No Connection build to MQ Server.\n");
        return -1;
    }
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onFailure = &QZ_MQTTSDK::onSendFailure;
    options.context = this;
    int rc = MQTTASYNC_FAILURE;
    // waitedMs counts attempts, each followed by a sleep of at least 1 ms, so 5000 attempts take
    // five seconds or more.
    for (int waitedMs = 0;; ++waitedMs) {
        {
            std::shared_lock<std::shared_mutex> lock(handleMutex_);
            if (client_ == nullptr) {
                return -1;
            }
            // Not retained. The call only queues the message; a later failure reaches
            // onSendFailure, which only logs it.
            rc = MQTTAsync_send(client_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, 0,
                                &options);
        }
        // The library buffers only 100 messages even while connected: a burst
        // of status changes (a whole-house scene, a resync) waits for it to
        // drain instead of losing the reports beyond it.
        if (rc != MQTTASYNC_MAX_BUFFERED_MESSAGES || waitedMs >= kBufferFullWaitMs || !working()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rc != MQTTASYNC_SUCCESS) {
        LSC_WARN("Failed to start sendMessage, return code:%d.\n", rc);
        return -1;
    }
    return 0;
}

int QZ_MQTTSDK::discon()
{
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = kDisconnectTimeoutMs;
    options.onSuccess = &QZ_MQTTSDK::onDisconnectDone;
    options.onFailure = &QZ_MQTTSDK::onDisconnectFailed;
    options.context = this;
    {
        std::lock_guard<std::mutex> wait(waitMutex_);
        // Cleared before the request, so shutdown waits for this disconnect's callback and not an
        // earlier one.
        disconnectDone_ = false;
    }
    std::shared_lock<std::shared_mutex> lock(handleMutex_);
    if (client_ == nullptr) {
        return -1;
    }
    // Cleared first, so sendMsg and the keep-alive stop before the disconnect starts.
    working_ = 0;
    return MQTTAsync_disconnect(client_, &options) == MQTTASYNC_SUCCESS ? 0 : -1;
}

void QZ_MQTTSDK::destroy()
{
    MQTTAsync handle = nullptr;
    {
        // Once the exclusive lock is ours no other thread still uses the handle.
        std::unique_lock<std::shared_mutex> lock(handleMutex_);
        handle = client_;
        client_ = nullptr;
    }
    working_ = 0;
    if (handle != nullptr) {
        // Destroyed outside the lock, once client_ is null and no caller can reach the handle.
        MQTTAsync_destroy(&handle);
    }
}

// The keep-alive thread is stopped and joined first so that it cannot send during teardown. The
// disconnect then waits up to 1500 ms (1000 + 500) for onDisconnectDone. keepAliveStop_ stays
// true, so no new thread starts later, even after reinit and con.
void QZ_MQTTSDK::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(keepAliveMutex_);
        keepAliveStop_ = true;
        keepAliveCv_.notify_all();
    }
    if (keepAliveThread_.joinable()) {
        keepAliveThread_.join();
    }
    if (discon() == 0) {
        std::unique_lock<std::mutex> wait(waitMutex_);
        waitCv_.wait_for(wait, std::chrono::milliseconds(kDisconnectTimeoutMs + 500), [this] { return disconnectDone_; });
    }
    destroy();
}

void QZ_MQTTSDK::startKeepAlive()
{
    std::lock_guard<std::mutex> lock(keepAliveMutex_);
    if (keepAliveThread_.joinable() || keepAliveStop_) {
        return;
    }
    // Runs until shutdown sets keepAliveStop_.
    keepAliveThread_ = std::thread(&QZ_MQTTSDK::keepAliveLoop, this);
}

void QZ_MQTTSDK::keepAliveLoop()
{
    // The name shows in thread listings; Linux allows 15 characters, and this one has 13.
    pthread_setname_np(pthread_self(), "tvm-keepalive");
    std::unique_lock<std::mutex> lock(keepAliveMutex_);
    // The first one is sent once the plug-in's topics are subscribed (keepAliveNow).
    auto due = std::chrono::steady_clock::now() + std::chrono::seconds(kKeepAliveSeconds);
    while (!keepAliveStop_) {
        // A request from keepAliveNow sends at once and restarts the period from that send: a
        // request at 5 s sends then, and the next keep-alive goes at 35 s.
        if (keepAliveNow_ || std::chrono::steady_clock::now() >= due) {
            keepAliveNow_ = false;
            due = std::chrono::steady_clock::now() + std::chrono::seconds(kKeepAliveSeconds);
            // The mutex is released while sending, because sendMsg may wait seconds for buffer
            // room while keepAliveNow and shutdown need the lock.
            lock.unlock();
            sendKeepAlive();
            lock.lock();
            continue;
        }
        // Wakes at the due time or on a stop or send-now request; the predicate and the loop
        // absorb spurious wake-ups.
        keepAliveCv_.wait_until(lock, due, [this] { return keepAliveStop_ || keepAliveNow_; });
    }
}

void QZ_MQTTSDK::keepAliveNow()
{
    std::lock_guard<std::mutex> lock(keepAliveMutex_);
    keepAliveNow_ = true;
    keepAliveCv_.notify_all();
}

void QZ_MQTTSDK::sendKeepAlive()
{
    if (!working()) {
        return;
    }
    // Two publishes with the same payload. Their results are ignored here, and sendMsg logs
    // failures.
    sendMsg(identity_.heartbeatTopic, kKeepAlivePayload, 0);
    sendMsg(identity_.ptpoBase + "/ptpo_keepalive", kKeepAlivePayload, 0);
}

void QZ_MQTTSDK::onConnected(void* context, char* /*cause*/)
{
    QZ_MQTTSDK* self = Self(context);
    // Each connection, an automatic reconnection too, is a new socket; set
    // before the plug-in is told, so that its first publishes go out at once.
    int set = NoDelaySockets::apply(self->identity_.brokerAddr);
    // -1 means the address did not resolve, and 0 means no socket matched. The warning is logged
    // and the connection carries on.
    if (set <= 0) {
        LSC_WARN("no socket to %s for TCP_NODELAY (%d).\n", self->identity_.brokerAddr.c_str(), set);
    }
    // Set before the handler is told, because its onCloudConnect may call subTopic or sendMsg,
    // which both need working().
    self->working_ = 1;
    self->handler_->onCloudConnect();
}

void QZ_MQTTSDK::onConnectionLost(void* context, char* cause)
{
    QZ_MQTTSDK* self = Self(context);
    LSC_WARN("mqtt connection lost, cause:%s.\n", cause != nullptr ? cause : "unknown");
    // Cleared before the handler is told, so its sends from then on fail at once.
    self->working_ = 0;
    self->handler_->onCloudDisConnect();
}

int QZ_MQTTSDK::onMessageArrived(void* context, char* topicName, int topicLen, MQTTAsync_message* message)
{
    QZ_MQTTSDK* self = Self(context);
    // topicLen is 0 when the library hands over a NUL-terminated name, so the length is then found
    // from the terminator.
    std::string topic = topicLen > 0 ? std::string(topicName, static_cast<size_t>(topicLen)) : std::string(topicName);
    // A negative length or more than 256 KiB is logged and dropped; the message is still freed and
    // reported as handled.
    if (message->payloadlen < 0 || static_cast<size_t>(message->payloadlen) > kMaxPayloadBytes) {
        LSC_WARN("MQTT topic:%s, payload of %d bytes dropped.\n", topic.c_str(), message->payloadlen);
    } else {
        std::string payload(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen));
        LSC_INFO("MQTT topic:%s,   payload:%s.\n", topic.c_str(), payload.c_str());
        self->handler_->onCloudMsgRecv(payload, topic);
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    // Returning 1 tells the library the message was taken; both buffers are freed just above.
    return 1;
}

void QZ_MQTTSDK::onDeliveryComplete(void* /*context*/, MQTTAsync_token token)
{
    LSC_DEBUG("mqtt delivery complete, token:%d.\n", token);
}

void QZ_MQTTSDK::onConnectSuccess(void* /*context*/, MQTTAsync_successData* /*response*/)
{
    LSC_INFO("mqtt connect success.\n");
}

void QZ_MQTTSDK::onConnectFailure(void* /*context*/, MQTTAsync_failureData* response)
{
    LSC_WARN("onConnectFailure, return: %d\n", response != nullptr ? response->code : 0);
}

void QZ_MQTTSDK::onSubscribeSuccess(void* context, MQTTAsync_successData* response)
{
    // More than one topic: the broker's grants come as a list, one per topic.
    int result = 0;
    // Any refused grant among the ten fails the whole call; a null list leaves the result 0.
    for (size_t i = 0; i < kTopicCount && response->alt.qosList != nullptr; ++i) {
        if (response->alt.qosList[i] == kSubscribeFailure) {
            result = -1;
        }
    }
    Self(context)->finishSubscribe(response->token, result);
}

void QZ_MQTTSDK::onSubscribeFailure(void* context, MQTTAsync_failureData* response)
{
    LSC_WARN("mqtt subscribe failed, return: %d\n", response->code);
    Self(context)->finishSubscribe(response->token, -1);
}

void QZ_MQTTSDK::onSendFailure(void* /*context*/, MQTTAsync_failureData* response)
{
    LSC_WARN("mqtt publish failed, return: %d\n", response != nullptr ? response->code : 0);
}

// Success and failure both end the wait in shutdown; onDisconnectFailed reuses this with a null
// response.
void QZ_MQTTSDK::onDisconnectDone(void* context, MQTTAsync_successData* /*response*/)
{
    QZ_MQTTSDK* self = Self(context);
    std::lock_guard<std::mutex> lock(self->waitMutex_);
    self->disconnectDone_ = true;
    self->waitCv_.notify_all();
}

void QZ_MQTTSDK::onDisconnectFailed(void* context, MQTTAsync_failureData* /*response*/)
{
    onDisconnectDone(context, nullptr);
}
