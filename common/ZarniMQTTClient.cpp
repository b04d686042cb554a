#include "ZarniMQTTClient.h"

#include <climits>
#include <cstring>

#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniTcpNoDelay.h"

namespace {

std::atomic<LPFuncOnMQTTEvent> g_mqtt_event_hook{nullptr};

// How long the sender waits before it looks again at a full in-flight
// window, in case a completion was never reported.
constexpr int kInFlightRecheckMs = 200;
// Pause before the sender retries a message the library refused because the
// link had just gone, before the client heard of it.
constexpr int kLinkGoneRetryMs = 100;
// How long a client being shut down waits for its disconnection.
constexpr int kShutdownWaitMs = 3000;

constexpr int kKeepAliveSec = 60;
constexpr int kMaxInFlightLibrary = 65535;
// Code of a connect failure that the library did not explain.
constexpr int kUnknownFailureCode = -2;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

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

// Keeps the client from being torn down while a Paho thread runs one of its
// hooks; a client already shutting down gets no more hooks.
class ZarniMQTTClient::HookScope {
public:
    explicit HookScope(void* context) : client_(static_cast<ZarniMQTTClient*>(context))
    {
        // Counted first, then the door checked: a shutdown that closes the
        // door after this count waits for it.
        client_->hooks_running_.fetch_add(1);
        if (client_->hooks_closed_.load()) {
            Leave();
            client_ = nullptr;
            return;
        }
        outer_ = current_;
        current_ = client_;
    }
    ~HookScope()
    {
        if (client_) {
            current_ = outer_;
            Leave();
        }
    }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

    ZarniMQTTClient* get() const { return client_; }
    // Runs hook(client) unless the client takes no more hooks.
    template <typename Hook>
    static void Run(void* context, Hook hook)
    {
        HookScope scope(context);
        if (scope.client_) {
            hook(*scope.client_);
        }
    }
    // The client whose hook the calling thread is running, if any.
    static const ZarniMQTTClient* Current() { return current_; }

private:
    void Leave()
    {
        if (client_->hooks_running_.fetch_sub(1) == 1 && client_->hooks_closed_.load()) {
            std::lock_guard<std::mutex> guard(client_->hook_mutex_);
            client_->hooks_idle_.notify_all();
        }
    }

    static thread_local const ZarniMQTTClient* current_;

    ZarniMQTTClient* client_;
    const ZarniMQTTClient* outer_ = nullptr;
};

thread_local const ZarniMQTTClient* ZarniMQTTClient::HookScope::current_ = nullptr;

ZarniMQTTClient::ZarniMQTTClient(int client_number, const std::string& server_address, const std::string& client_id,
                                 const std::string& user_name, const std::string& password, int queue_capacity)
    : ThreadClient("qhb-pubsend"),
      client_number_(client_number),
      server_address_(server_address),
      client_id_(client_id),
      user_name_(user_name),
      password_(password)
{
    if (queue_capacity > 0) {
        queue_ = std::make_unique<ZarniMQTTPublishQueue>(queue_capacity);
    }
}

ZarniMQTTClient::~ZarniMQTTClient() { ShutdownClient(); }

void ZarniMQTTClient::ShutdownClient()
{
    {
        std::lock_guard<std::mutex> guard(hook_mutex_);
        if (shut_down_) {
            return;
        }
        shut_down_ = true;
    }
    stopping_ = true;
    if (MQTTDisconnect() == 0) {
        WaitForDisconnect(kShutdownWaitMs);
    }
    StopThreadClient();
    StopSecondThreadClient();
    {
        hooks_closed_ = true;
        // A hook of this client on this very thread cannot be waited for.
        int own = HookScope::Current() == this ? 1 : 0;
        std::unique_lock<std::mutex> lock(hook_mutex_);
        hooks_idle_.wait(lock, [this, own] { return hooks_running_.load() <= own; });
    }
    MQTTAsync handle = handle_.exchange(nullptr);
    if (handle) {
        MQTTAsync_destroy(&handle);
    }
}

const char* ZarniMQTTClient::GetStateName(int state)
{
    switch (state) {
    case E_MQTT_NONE:
        return "E_MQTT_NONE";
    case E_MQTT_CONNECTING:
        return "E_MQTT_CONNECTING";
    case E_MQTT_CONNECTED:
        return "E_MQTT_CONNECTED";
    case E_MQTT_DISCONNECTING:
        return "E_MQTT_DISCONNECTING";
    case E_MQTT_DISCONNECTED:
        return "E_MQTT_DISCONNECTED";
    case E_MQTT_CONNECT_FAILURE:
        return "E_MQTT_CONNECT_FAILURE";
    case E_MQTT_CONNECT_LOST:
        return "E_MQTT_CONNECT_LOST";
    default:
        return "E_MQTT_STATE_UNKNOWN";
    }
}

void ZarniMQTTClient::SetMQTTEventHook(LPFuncOnMQTTEvent hook) { g_mqtt_event_hook = hook; }

void ZarniMQTTClient::SetMQTTClientCallback(IZarniMQTTClientCallback* callback) { callback_ = callback; }

void ZarniMQTTClient::SetMQTTClientID(const std::string& client_id)
{
    std::lock_guard<XLock> guard(*this);
    client_id_ = client_id;
}

std::string ZarniMQTTClient::GetMQTTClientID()
{
    std::lock_guard<XLock> guard(*this);
    return client_id_;
}

void ZarniMQTTClient::SetTlsSettings(const ZarniTlsSettings& tls)
{
    std::lock_guard<XLock> guard(*this);
    tls_ = std::make_unique<ZarniTlsSettings>(tls);
}

void ZarniMQTTClient::SetConnectTimeout(int seconds)
{
    std::lock_guard<XLock> guard(*this);
    connect_timeout_sec_ = seconds > 0 ? seconds : kDefaultConnectTimeoutSec;
}

uint16_t ZarniMQTTClient::GenMessageID()
{
    std::lock_guard<XLock> guard(*this);
    message_id_counter_ = static_cast<uint16_t>(message_id_counter_ + 1);
    if (message_id_counter_ > 0xFFFD || message_id_counter_ == 0) {
        message_id_counter_ = 1;
    }
    return message_id_counter_;
}

int ZarniMQTTClient::GetQueuedCount() const { return queue_ ? queue_->Size() : 0; }

int ZarniMQTTClient::ClientInitialize()
{
    XLOG_INFO("ZarniMQTTClient %d initialize", client_number_);
    start_time_ms_ = static_cast<uint64_t>(ZarniCore_Utils::GetMillisecondFrom1970());
    if (queue_) {
        StartThreadClient();
    }
    return 0;
}

int ZarniMQTTClient::ClientUninitialize()
{
    XLOG_INFO("ZarniMQTTClient %d uninitialize", client_number_);
    StopThreadClient();
    return 0;
}

void ZarniMQTTClient::SetState(int state)
{
    int before;
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        before = state_.exchange(state);
    }
    state_changed_.notify_all();
    if (before != state) {
        XLOG_DEBUG("ZarniMQTTClient %d state set to %s", client_number_, GetStateName(state));
    }
}

void ZarniMQTTClient::RaiseEvent(int event, int state, void* message)
{
    if (state >= 0) {
        SetState(state);
    }
    LPFuncOnMQTTEvent hook = g_mqtt_event_hook.load();
    if (hook) {
        hook(event, client_number_, message, nullptr);
    }
    IZarniMQTTClientCallback* callback = callback_.load();
    if (callback) {
        callback->OnInterfaceMQTTEvent(event, message, nullptr);
    }
}

int ZarniMQTTClient::EnsureHandle()
{
    if (handle_.load()) {
        return 0;
    }
    MQTTAsync handle = nullptr;
    int rc = MQTTAsync_create(&handle, server_address_.c_str(), client_id_.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                              nullptr);
    if (rc != MQTTASYNC_SUCCESS) {
        XLOG_ERROR("ZarniMQTTClient %d cannot create a client for %s, return code %d", client_number_,
                   server_address_.c_str(), rc);
        return rc;
    }
    rc = MQTTAsync_setCallbacks(handle, this, OnConnectionLostCallback, OnMessageArrivedCallback,
                                OnDeliveryCompleteCallback);
    if (rc != MQTTASYNC_SUCCESS) {
        MQTTAsync_destroy(&handle);
        return rc;
    }
    handle_ = handle;
    return 0;
}

void ZarniMQTTClient::FillTlsOptions(MQTTAsync_SSLOptions& ssl, const ZarniTlsSettings& tls)
{
    XLOG_INFO("Set SSL option");
    ssl.sslVersion = MQTT_SSL_VERSION_DEFAULT;
    if (!tls.verify) {
        XLOG_WARN("ZarniMQTTClient %d does not verify the server certificate: TLS verification is off by setting",
                  client_number_);
        ssl.enableServerCertAuth = 0;
        ssl.verify = 0;
        return;
    }
    // The configured CA file is the only trust: the system's default paths
    // stay out, so a setting that narrows the trust really narrows it.
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    ssl.trustStore = tls.ca_file.c_str();
    ssl.disableDefaultTrustStore = 1;
}

int ZarniMQTTClient::MQTTConnect(const std::string& user_name, const std::string& password, bool)
{
    if (stopping_) {
        return ZARNI_ERR_STOPPING;
    }
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    ZarniTlsSettings tls;
    {
        std::lock_guard<XLock> guard(*this);
        if (server_address_.empty() || client_id_.empty()) {
            return ZARNI_ERR_BAD_ARGUMENT;
        }
        int state = state_.load();
        if (state == E_MQTT_CONNECTING || state == E_MQTT_CONNECTED) {
            XLOG_WARN("ZarniMQTTClient %d already connected or connecting", client_number_);
            return 0;
        }
        user_name_ = user_name;
        password_ = password;
        if (EnsureHandle() != 0) {
            return ZARNI_ERR_CONNECT_REFUSED;
        }
        XLOG_DEBUG("MQTTConnect,addr:%s,clientid:%s", server_address_.c_str(), client_id_.c_str());
        options.MQTTVersion = MQTTVERSION_3_1_1;
        options.keepAliveInterval = kKeepAliveSec;
        options.cleansession = 1;
        options.maxInflight = kMaxInFlightLibrary;
        options.connectTimeout = connect_timeout_sec_;
        options.automaticReconnect = 0;
        options.username = OrNull(user_name_);
        options.password = OrNull(password_);
        options.onSuccess = OnConnectSuccessCallback;
        options.onFailure = OnConnectFailureCallback;
        options.context = this;
        if (StartsWith(server_address_, "ssl://")) {
            tls = tls_ ? *tls_ : ZarniTlsSettings::FromProperty();
            FillTlsOptions(ssl, tls);
            options.ssl = &ssl;
        } else {
            XLOG_INFO("Set NO SSL option");
        }
        disconnect_requested_ = false;
        // Claimed under the lock, so that a second caller sees it at once.
        SetState(E_MQTT_CONNECTING);
    }
    OnMQTTConnecting();
    int rc = MQTTAsync_connect(handle_.load(), &options);
    if (rc != MQTTASYNC_SUCCESS) {
        XLOG_ERROR("ZarniMQTTClient %d async connect failure! Code : %d", client_number_, rc);
        // A connect that never started must not leave the client looking
        // busy, or every later connect would be turned away.
        SetState(E_MQTT_CONNECT_FAILURE);
        return ZARNI_ERR_CONNECT_REFUSED;
    }
    return 0;
}

bool ZarniMQTTClient::CanWork(int* result)
{
    if (stopping_) {
        *result = ZARNI_ERR_STOPPING;
        return false;
    }
    if (!IsMQTTConnected() || !handle_.load()) {
        XLOG_WARN("ZarniMQTTClient %d not connect to block yet", client_number_);
        *result = ZARNI_ERR_NOT_CONNECTED;
        return false;
    }
    return true;
}

MQTTAsync_responseOptions ZarniMQTTClient::ResponseOptions(MQTTAsync_onSuccess* on_success,
                                                           MQTTAsync_onFailure* on_failure)
{
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = on_success;
    options.onFailure = on_failure;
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
    if (topics.empty() || topics.size() != qos.size() || topics.size() > static_cast<size_t>(INT_MAX)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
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
    int rc = queue_->Push(topic, qos, payload, length, &was_empty);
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

void ZarniMQTTClient::PublishDone()
{
    int before = in_flight_.load();
    while (before > 0 && !in_flight_.compare_exchange_weak(before, before - 1)) {
    }
    if (before == kResumeInFlight + 1) {
        Wake();
    }
}

int ZarniMQTTClient::MQTTDisconnect()
{
    int state = state_.load();
    if (state == E_MQTT_NONE) {
        return -1;
    }
    if (state == E_MQTT_DISCONNECTING || state == E_MQTT_DISCONNECTED) {
        return 2;
    }
    disconnect_requested_ = true;
    if (state == E_MQTT_CONNECT_FAILURE || state == E_MQTT_CONNECT_LOST) {
        // Nothing to take down: the link is gone already.
        SetState(E_MQTT_DISCONNECTED);
        return 2;
    }
    SetState(E_MQTT_DISCONNECTING);
    XLOG_INFO("ZarniMQTTClient %d disconnecting...", client_number_);
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 0;
    options.onSuccess = OnDisconnectSuccessCallback;
    options.onFailure = OnDisconnectFailureCallback;
    options.context = this;
    int rc = MQTTAsync_disconnect(handle_.load(), &options);
    if (rc != MQTTASYNC_SUCCESS) {
        XLOG_ERROR("ZarniMQTTClient %d disconnect failure! Code : %d", client_number_, rc);
        // Refused (for one, while the connect is still under way): no
        // disconnection will be reported, so none must be waited for. A
        // connect that completes later is taken down on arrival.
        SetState(E_MQTT_DISCONNECTED);
        return ZARNI_ERR_DISCONNECT_REFUSED;
    }
    return 0;
}

int ZarniMQTTClient::StopClient()
{
    stopping_ = true;
    return MQTTDisconnect();
}

int ZarniMQTTClient::WaitForDisconnect(int timeout_ms)
{
    if (state_.load() == E_MQTT_NONE) {
        return -1;
    }
    if (timeout_ms <= 0 || timeout_ms > kMaxDisconnectWaitMs) {
        timeout_ms = kMaxDisconnectWaitMs;
    }
    std::unique_lock<std::mutex> lock(state_mutex_);
    bool done = state_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                        [this] { return state_.load() == E_MQTT_DISCONNECTED; });
    if (!done) {
        XLOG_WARN("ZarniMQTTClient %d disconnect timeout.", client_number_);
        return ZARNI_ERR_DISCONNECT_TIMEOUT;
    }
    return 0;
}

void ZarniMQTTClient::DisableNagle()
{
    int set = ZarniTcpNoDelay::Apply(server_address_);
    if (set <= 0) {
        XLOG_WARN("ZarniMQTTClient %d found no socket to %s for TCP_NODELAY (%d)", client_number_,
                  server_address_.c_str(), set);
        return;
    }
    XLOG_DEBUG("ZarniMQTTClient %d TCP_NODELAY on %d socket(s) to %s", client_number_, set, server_address_.c_str());
}

void ZarniMQTTClient::OnMQTTConnecting() { RaiseEvent(ZARNI_MQTT_EVENT_CONNECTING, E_MQTT_CONNECTING, nullptr); }

void ZarniMQTTClient::OnMQTTConnect()
{
    SetState(E_MQTT_CONNECTED);
    XLOG_INFO("ZarniMQTTClient %d connected;", client_number_);
    RaiseEvent(ZARNI_MQTT_EVENT_CONNECTED, -1, nullptr);
}

void ZarniMQTTClient::OnMQTTConnectFailure(int code)
{
    SetState(E_MQTT_CONNECT_FAILURE);
    XLOG_ERROR("ZarniMQTTClient %d connect failure!retcode:%d", client_number_, code);
    RaiseEvent(ZARNI_MQTT_EVENT_CONNECT_FAILURE, -1, nullptr);
}

void ZarniMQTTClient::OnMQTTConnectLost(const char* cause)
{
    SetState(E_MQTT_CONNECT_LOST);
    XLOG_WARN("ZarniMQTTClient %d connection lost: %s", client_number_, cause ? cause : "unknown");
    RaiseEvent(ZARNI_MQTT_EVENT_CONNECT_LOST, -1, nullptr);
}

void ZarniMQTTClient::OnMQTTDisconnect()
{
    SetState(E_MQTT_DISCONNECTED);
    XLOG_INFO("ZarniMQTTClient %d disconnect.", client_number_);
    RaiseEvent(ZARNI_MQTT_EVENT_DISCONNECTED, -1, nullptr);
}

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

void ZarniMQTTClient::OnMQTTPublish() {}

void ZarniMQTTClient::OnMQTTPublishFailure()
{
    XLOG_ERROR("ZarniMQTTClient %d topic msg publish Failure!!!!! ", client_number_);
}

void ZarniMQTTClient::OnMQTTPublishDelivered() {}

void ZarniMQTTClient::OnMQTTDeliveryComplete() {}

void ZarniMQTTClient::OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message)
{
    XLOG_DEBUG("ZarniMQTTClient %d Message arrived from topic : %.*s, payload len: %d,mqttcount: %d", client_number_,
               message->topicLen, message->topicName, message->payloadLen, in_flight_.load());
    RaiseEvent(ZARNI_MQTT_EVENT_MESSAGE_ARRIVED, -1, message);
}

void ZarniMQTTClient::OnConnectSuccessCallback(void* context, MQTTAsync_successData*)
{
    HookScope scope(context);
    ZarniMQTTClient* client = scope.get();
    if (!client) {
        return;
    }
    // A clean session carries nothing over from the last link.
    client->in_flight_ = 0;
    client->DisableNagle();
    client->OnMQTTConnect();
    client->Wake();
    if (client->stopping_ || client->disconnect_requested_) {
        client->MQTTDisconnect();
    }
}

void ZarniMQTTClient::OnConnectFailureCallback(void* context, MQTTAsync_failureData* response)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) {
        client.OnMQTTConnectFailure(response ? response->code : kUnknownFailureCode);
    });
}

void ZarniMQTTClient::OnConnectionLostCallback(void* context, char* cause)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTConnectLost(cause); });
}

int ZarniMQTTClient::OnMessageArrivedCallback(void* context, char* topic, int topic_length, MQTTAsync_message* message)
{
    {
        HookScope scope(context);
        if (scope.get() && message) {
            ZarniCore_MQTTMessageArrived arrived = {topic, topic_length > 0 ? topic_length : static_cast<int>(strlen(topic)),
                                                    message->payload, message->payloadlen};
            scope.get()->OnMQTTMessageArrived(&arrived);
        }
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

void ZarniMQTTClient::OnDeliveryCompleteCallback(void* context, MQTTAsync_token)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTDeliveryComplete(); });
}

void ZarniMQTTClient::OnSubscribeSuccessCallback(void* context, MQTTAsync_successData*)
{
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

void ZarniMQTTClient::OnDisconnectSuccessCallback(void* context, MQTTAsync_successData*)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTDisconnect(); });
}

void ZarniMQTTClient::OnDisconnectFailureCallback(void* context, MQTTAsync_failureData* response)
{
    HookScope scope(context);
    ZarniMQTTClient* client = scope.get();
    if (!client) {
        return;
    }
    XLOG_ERROR("ZarniMQTTClient %d disconnect failure! Code : %d", client->client_number_,
               response ? response->code : kUnknownFailureCode);
    // The link is given up either way.
    client->OnMQTTDisconnect();
}
