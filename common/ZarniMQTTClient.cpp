/*
 * Drives one MQTT connection over the asynchronous Paho library. MQTTConnect and MQTTDisconnect
 * start operations and set the state at once; Paho's static callbacks, entered through HookScope
 * with the client as context, finish them by setting state_ and raising events to the global hook
 * and the client's callback. state_ changes under state_mutex_ and wake WaitForDisconnect, while
 * disconnect_requested_ and stopping_ let a connect that completes late be taken down.
 * ShutdownClient ends everything in a fixed order: disconnect, stop the threads, wait for running
 * hooks, destroy the handle.
 */
#include "ZarniMQTTClient.h"

#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniMQTTClientHookScope.h"
#include "ZarniTcpNoDelay.h"

namespace {

// Read by every client at each event; set for all of them at once through SetMQTTEventHook.
std::atomic<LPFuncOnMQTTEvent> g_mqtt_event_hook{nullptr};

// How long a client being shut down waits for its disconnection.
constexpr int kShutdownWaitMs = 3000;

constexpr int kKeepAliveSec = 60;
constexpr int kMaxInFlightLibrary = 65535;
// Code of a connect failure that the library did not explain.
constexpr int kUnknownFailureCode = -2;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Empty credentials go to Paho as null, so no user name or password is sent.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

} // namespace

// Which client's hook, if any, the current thread is inside; ShutdownClient compares it with this.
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
    // Without a queue, ClientInitialize starts no sender thread either.
    if (queue_capacity > 0) {
        queue_ = std::make_unique<ZarniMQTTPublishQueue>(queue_capacity);
    }
}

ZarniMQTTClient::~ZarniMQTTClient() { ShutdownClient(); }

void ZarniMQTTClient::ShutdownClient()
{
    {
        std::lock_guard<std::mutex> guard(hook_mutex_);
        // Testing shut_down_ under hook_mutex_ makes the destructor's call after an explicit one
        // return at once.
        if (shut_down_) {
            return;
        }
        shut_down_ = true;
    }
    stopping_ = true;
    // Only 0 means a disconnection was started and will be reported; the other results have
    // already set the state or have nothing to wait for.
    if (MQTTDisconnect() == 0) {
        WaitForDisconnect(kShutdownWaitMs);
    }
    StopThreadClient();
    StopSecondThreadClient();
    {
        // Set before waiting for hooks_running_ to drop to own. A hook on this same thread cannot
        // end while this waits, so it may remain: own is then 1 and the wait ends with one hook
        // still running.
        hooks_closed_ = true;
        // A hook of this client on this very thread cannot be waited for.
        int own = HookScope::Current() == this ? 1 : 0;
        std::unique_lock<std::mutex> lock(hook_mutex_);
        hooks_idle_.wait(lock, [this, own] { return hooks_running_.load() <= own; });
    }
    // The handle goes last, once no hook can use it; exchange leaves null behind so nothing
    // destroys it twice.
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
    // Ids run from 1 to 0xFFFD: after 0xFFFD the next step gives 0xFFFE, which resets to 1, and a
    // wrapped 0 would too.
    if (message_id_counter_ > 0xFFFD || message_id_counter_ == 0) {
        message_id_counter_ = 1;
    }
    return message_id_counter_;
}

int ZarniMQTTClient::GetQueuedCount() const { return queue_ ? queue_->Size() : 0; }

int ZarniMQTTClient::ClientInitialize()
{
    XLOG_INFO("ZarniMQTTClient %d initialize", client_number_);
    // Milliseconds since 1970, kept for GetStartTimeMs.
    start_time_ms_ = static_cast<uint64_t>(ZarniCore_Utils::GetMillisecondFrom1970());
    if (queue_) {
        // The sender thread drains the queue, so it runs only when a queue exists.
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
        // Changing the value under state_mutex_ means WaitForDisconnect, which checks its
        // predicate under the same mutex, cannot miss a change between its check and its wait.
        before = state_.exchange(state);
    }
    state_changed_.notify_all();
    // Every call notifies, but only a real change is logged.
    if (before != state) {
        XLOG_DEBUG("ZarniMQTTClient %d state set to %s", client_number_, GetStateName(state));
    }
}

void ZarniMQTTClient::RaiseEvent(int event, int state, void* message)
{
    // A negative state leaves state_ as it is; the On* handlers pass -1 after setting it
    // themselves.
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
    // The handle is made once and kept across reconnects; MQTTConnect calls this under the XLock,
    // so two connects cannot both create one.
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
        // On failure nothing is stored, so the next connect tries again from scratch.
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
    // trustStore points into tls.ca_file, so the settings passed in must outlive the connect call
    // that uses ssl.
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
    // Declared outside the locked block because ssl keeps a pointer into it until
    // MQTTAsync_connect has run.
    ZarniTlsSettings tls;
    {
        std::lock_guard<XLock> guard(*this);
        if (server_address_.empty() || client_id_.empty()) {
            return ZARNI_ERR_BAD_ARGUMENT;
        }
        int state = state_.load();
        // A second connect while one is under way or up is not an error.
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
            // Settings given through SetTlsSettings win; otherwise they are read afresh for this
            // connect.
            tls = tls_ ? *tls_ : ZarniTlsSettings::FromProperty();
            FillTlsOptions(ssl, tls);
            options.ssl = &ssl;
        } else {
            XLOG_INFO("Set NO SSL option");
        }
        // A new connect withdraws any earlier disconnect request, so the success callback does not
        // take this link down.
        disconnect_requested_ = false;
        // Claimed under the lock, so that a second caller sees it at once.
        SetState(E_MQTT_CONNECTING);
    }
    // The connect itself starts without the XLock; OnMQTTConnecting sets the same state again,
    // which logs nothing, and raises the connecting event.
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
    // result must point to writable storage: it is written on every refusal.
    if (stopping_) {
        *result = ZARNI_ERR_STOPPING;
        return false;
    }
    // Work needs both a connected state and a handle; the handle is null before the first connect
    // and after shutdown.
    if (!IsMQTTConnected() || !handle_.load()) {
        XLOG_WARN("ZarniMQTTClient %d not connect to block yet", client_number_);
        *result = ZARNI_ERR_NOT_CONNECTED;
        return false;
    }
    return true;
}

int ZarniMQTTClient::MQTTDisconnect()
{
    int state = state_.load();
    // No connect ever got as far as setting a state.
    if (state == E_MQTT_NONE) {
        return -1;
    }
    if (state == E_MQTT_DISCONNECTING || state == E_MQTT_DISCONNECTED) {
        return 2;
    }
    // Recorded before anything else, so that a connect completing later is taken down by the
    // success callback.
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
    // The outcome arrives later in OnDisconnectSuccessCallback or OnDisconnectFailureCallback, and
    // both set the state to disconnected.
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
    // Set first, so CanWork and MQTTConnect refuse work from here on even when the disconnect has
    // nothing to do.
    stopping_ = true;
    return MQTTDisconnect();
}

int ZarniMQTTClient::WaitForDisconnect(int timeout_ms)
{
    if (state_.load() == E_MQTT_NONE) {
        return -1;
    }
    // Clamping: 0 or 20000 both become 10000, while 3000 stays 3000.
    if (timeout_ms <= 0 || timeout_ms > kMaxDisconnectWaitMs) {
        timeout_ms = kMaxDisconnectWaitMs;
    }
    std::unique_lock<std::mutex> lock(state_mutex_);
    // The predicate is checked under state_mutex_ before any waiting, so a state set before the
    // wait began ends it at once.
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
    // Apply returns how many sockets to the address it changed; 0 or a negative value means none,
    // and the connection goes on without the option.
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
    // The state is set before the event, so a callback that asks IsMQTTConnected sees the link up.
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

void ZarniMQTTClient::OnConnectSuccessCallback(void* context, MQTTAsync_successData*)
{
    // When the scope yields no client, the callback does nothing.
    HookScope scope(context);
    ZarniMQTTClient* client = scope.get();
    if (!client) {
        return;
    }
    // A clean session carries nothing over from the last link.
    client->in_flight_ = 0;
    client->DisableNagle();
    client->OnMQTTConnect();
    // Wake() comes after the state is connected, so whatever it wakes sees the link up.
    client->Wake();
    // A disconnect asked for while connecting, or a stop, takes this new link down at once.
    if (client->stopping_ || client->disconnect_requested_) {
        client->MQTTDisconnect();
    }
}

void ZarniMQTTClient::OnConnectFailureCallback(void* context, MQTTAsync_failureData* response)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) {
        // Without a response Paho gave no code, so -2 is reported.
        client.OnMQTTConnectFailure(response ? response->code : kUnknownFailureCode);
    });
}

void ZarniMQTTClient::OnConnectionLostCallback(void* context, char* cause)
{
    HookScope::Run(context, [&](ZarniMQTTClient& client) { client.OnMQTTConnectLost(cause); });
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
    // Logged, then handled as a disconnection so that WaitForDisconnect and ShutdownClient stop
    // waiting.
    XLOG_ERROR("ZarniMQTTClient %d disconnect failure! Code : %d", client->client_number_,
               response ? response->code : kUnknownFailureCode);
    // The link is given up either way.
    client->OnMQTTDisconnect();
}
