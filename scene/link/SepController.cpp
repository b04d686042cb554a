/*
 * Links the scene controller to an MQTT broker through one process-wide instance. InitController
 * loads the stored scenes, starts the client's second thread and posts a delayed connect; a
 * successful connect subscribes five fixed topics and posts a config request, while a failure or a
 * loss posts a reconnect. Arriving messages are size-checked, routed by exact topic, parsed as
 * JSON and passed to one handler each. The config result stores an API host and a token and
 * fetches the scene list; updates refetch the config or single scenes with that token; thing,
 * execute and status messages go to the controller. Device actions come back out through
 * sendSEPDeviceThingSet, because the constructor registers this object as the controller's action
 * sink, and access_token_ is read and written under mutex_.
 */
#include "SepController.h"

#include <chrono>
#include <cstdlib>

#include "HttpBodyMask.h"
#include "InstanceHolder.h"
#include "JsonText.h"
#include "LinkerConfig.h"
#include "SceneEvents.h"
#include "SceneJsonReader.h"
#include "SceneLinkTopics.h"
#include "XGatewaySceneCtrl.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniProductManager.h"

namespace {

InstanceHolder<SepController> g_instance;

// Larger payloads are no message of the link and are dropped unread.
constexpr int kMaxLinkPayload = 256 * 1024;

std::string ConnectionString(const std::string& host, int port)
{
    return "tcp://" + host + ":" + std::to_string(port);
}

// The device id of an action as the gateway takes it: the whole text as a
// decimal number, else 0.
int64_t ThingNumber(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    char* end = nullptr;
    long long value = strtoll(text.c_str(), &end, 10);
    // The value counts only when strtoll consumed every character: "123" gives 123, while "12a"
    // gives 0.
    return end == text.c_str() + text.size() ? value : 0;
}

int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }

}  // namespace

SepController* SepController::GetInstance()
{
    // The lambda builds the controller from g_conf; an empty configured client id falls back to
    // "rilo_sep".
    return g_instance.Get([] {
        std::string client_id = g_conf.client_id.empty() ? "rilo_sep" : g_conf.client_id;
        return new SepController(g_conf.broker_host, g_conf.broker_port, client_id, g_conf.user_name,
                                 g_conf.password, XGatewaySceneCtrl::GetInstance(),
                                 ZarniProductManager::GetInstance());
    });
}

SepController* SepController::GetInstanceOnly()
{
    return g_instance.GetOnly();
}

void SepController::FreeInstance()
{
    g_instance.Free();
}

// The MQTT client receives the broker address and credentials. The user name and password are also
// kept here, because every connect and reconnect passes them again.
SepController::SepController(const std::string& host, int port, const std::string& client_id,
                             const std::string& user_name, const std::string& password, XGatewaySceneCtrl* ctrl,
                             ZarniProductManager* store)
    : BaseMessenger(SEP_MESSENGER_CONTROLLER),
      ZarniMQTTClient(kClientNumber, ConnectionString(host, port), client_id, user_name, password, kPublishQueue),
      user_name_(user_name),
      password_(password),
      ctrl_(ctrl),
      store_(store)
{
    std::string connect = host + ":" + std::to_string(port);
    XLOG_INFO("mqtt_connectstr: %s \n", connect.c_str());
    SetSecondLoopName("rilo-link");
    SetQueueMaxAge(kThingSetMaxAgeMs);
    // From here on the controller hands device actions to this object and records runs in the
    // store; the destructor clears both.
    ctrl_->SetActionSink(this);
    ctrl_->SetRunRecorder(store_);
    ZarniEventCenter* events = ZarniEventCenter::GetInstance();
    listener_ = events->QueryZarniEventListener();
    // The event center may hand out no listener, and then no scene-info events arrive.
    if (listener_) {
        listener_->SetListenerCallback(this);
        listener_->SubscribeEvent(E_EVENT_GOT_PRODUCT_SCENE_INFO);
    }
}

SepController::~SepController()
{
    // The client is shut down before the controller drops this sink and recorder. The listener is
    // freed only if the event center still exists.
    Shutdown();
    ctrl_->SetActionSink(nullptr);
    ctrl_->SetRunRecorder(nullptr);
    ZarniEventCenter* events = ZarniEventCenter::GetInstanceOnly();
    if (events && listener_) {
        events->FreeZarniEventListener(listener_);
    }
}

void SepController::Shutdown()
{
    ShutdownClient();
    Uninit();
}

void SepController::InitController()
{
    // The database and tables are set up before the scenes are loaded from them.
    ZarniProductManager::InitDBAndTables(store_->GetPath());
    store_->LoadScenesFromDB();
    // The stored scenes run at once, before the gateway is reached.
    ClientInitialize();
    StartSecondThreadClient();
    ctrl_->EnableSceneCheckProcess();
    InitConnection();
}

void SepController::InitConnection()
{
    // The connect itself runs later, when OnPostMessage receives SEP_MSG_CONNECT.
    PostMessageDelay(SEP_MSG_CONNECT, kClientNumber * 200 - 24400);
}

void SepController::ConnectParkingCloud()
{
    XLOG_INFO("SepController::ConnectParkingCloud user %s", user_name_.c_str());
    MQTTConnect(user_name_, password_, false);
}

void SepController::ReconnectParkingCloud()
{
    XLOG_INFO("SepController::ReconnectParkingCloud with thread %lu", static_cast<unsigned long>(pthread_self()));
    // Differs from the first connect only in its log line; both reuse the stored credentials.
    MQTTConnect(user_name_, password_, false);
}

void SepController::SubscribeFixedTopics()
{
    XLOG_INFO("Subscribe ParkingCloud Topics");
    // These five topics are exactly the routes of OnRecvQHBMessage, so every subscribed message
    // has a handler.
    SubscribeManyTopics_({SceneLinkTopics::kConfigResult, SceneLinkTopics::kUpdate, SceneLinkTopics::kThingUpdate, SceneLinkTopics::kExecute, SceneLinkTopics::kQhbStatus},
                         {0, 0, 0, 0, 0});
}

int SepController::Publish(const char* topic, const std::string& text)
{
    // The length comes from the string, so the text goes out without a terminating zero.
    ZarniCore_MQTTMessagePublish message{topic, 1, text.data(), static_cast<unsigned int>(text.size()), 0};
    return MQTTPublish(&message);
}

void SepController::sendSEPConfigGet()
{
    // Nothing is sent while offline; OnMQTTConnect posts the request again after the next
    // successful connect.
    if (!IsMQTTConnected()) {
        return;
    }
    Json::Value request;
    request["code"] = 1;
    std::string text = JsonText::Compact(request);
    XLOG_INFO("send message: %s", text.c_str());
    Publish(SceneLinkTopics::kConfigGet, text);
    XLOG_DEBUG("Lock");
    // Scene checking is enabled again after every config request, not only at start-up.
    ctrl_->EnableSceneCheckProcess();
    XLOG_DEBUG("Unlock");
}

void SepController::sendSEPDeviceThingSet(const _XActionsListStuction& action)
{
    Json::Value message;
    // A thing id that is not a whole decimal number is sent as 0; the time is milliseconds since
    // 1970.
    message["thing_id"] = static_cast<Json::Int64>(ThingNumber(action.thing_id));
    message["product_id"] = action.product_id;
    message["time"] = static_cast<Json::Int64>(NowMs());
    // Starting from an empty object keeps "attribute" an object ({} when there are no inputs)
    // rather than null.
    Json::Value attribute(Json::objectValue);
    for (const auto& input : action.input) {
        XLOG_DEBUG("action.input_field %s: %s", input.first.c_str(), input.second.c_str());
        attribute[input.first] = input.second;
    }
    message["attribute"] = attribute;
    std::string text = JsonText::Compact(message);
    int result = MQTTPublishBuffer(SceneLinkTopics::kThingSet, 1, text.data(), static_cast<int>(text.size()), true);
    XLOG_INFO("PublishMessage: %s (%d)", text.c_str(), result);
}

int SepController::OnPostMessage(int message, void*, void*)
{
    // Handles the messages this class posts with PostMessageDelay. SEP_MSG_CHECK_CONNECTION and
    // unknown messages do nothing.
    switch (message) {
    case SEP_MSG_CONNECT:
        ConnectParkingCloud();
        break;
    case SEP_MSG_RECONNECT:
        ReconnectParkingCloud();
        break;
    case SEP_MSG_CHECK_CONNECTION:
        break;
    case SEP_MSG_CONFIG_GET:
        XLOG_INFO("获取网关信息");
        sendSEPConfigGet();
        break;
    default:
        break;
    }
    return 0;
}

void SepController::OnZarniEvent(int event, void*, void*, void*)
{
    if (event == E_EVENT_GOT_PRODUCT_SCENE_INFO) {
        XLOG_DEBUG("E_EVENT_GOT_PRODUCT_SCENE_INFO");
    }
}

int SepController::OnThreadRunSecond()
{
    auto now = std::chrono::steady_clock::now();
    // The first call sets the deadline one interval ahead, so the first status line comes after
    // kStatusLogMs rather than at once.
    if (next_status_log_ == std::chrono::steady_clock::time_point{}) {
        next_status_log_ = now + std::chrono::milliseconds(kStatusLogMs);
    }
    if (now >= next_status_log_) {
        XLOG_INFO("IsGatewayOnline: %d", ctrl_->IsGatewayOnline() ? 1 : 0);
        next_status_log_ = now + std::chrono::milliseconds(kStatusLogMs);
    }
    // The publish sender's wake-ups reach this loop too; it sleeps on.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_status_log_ - now).count();
    // Waiting the time left plus 1 ms means a full wait ends just past the deadline: with 2500 ms
    // left it waits 2501 ms, so the next call logs instead of waiting zero time.
    return WaitFor(static_cast<int>(left) + 1) ? 0 : -1;
}

void SepController::OnMQTTConnect()
{
    // The base handler runs first. Subscribing and the delayed config request then happen on every
    // connect, reconnects included.
    ZarniMQTTClient::OnMQTTConnect();
    XLOG_INFO("SepController::OnMQTTConnect in thread %lu", static_cast<unsigned long>(pthread_self()));
    SubscribeFixedTopics();
    PostMessageDelay(SEP_MSG_CONFIG_GET, kConfigDelayMs);
}

void SepController::OnMQTTConnecting()
{
    ZarniMQTTClient::OnMQTTConnecting();
    XLOG_INFO("SepController OnMQTTConnecting");
}

void SepController::OnMQTTConnectFailure(int code)
{
    ZarniMQTTClient::OnMQTTConnectFailure(code);
    XLOG_ERROR("SepController OnMQTTConnectFailure!code:%d", code);
    XLOG_INFO("SepController will reconnect after 5000 ms");
    // Each failure posts one reconnect after kReconnectDelayMs. A reconnect that fails again posts
    // the next one, so attempts repeat until one succeeds.
    PostMessageDelay(SEP_MSG_RECONNECT, kReconnectDelayMs);
}

void SepController::OnMQTTConnectLost(const char* cause)
{
    ZarniMQTTClient::OnMQTTConnectLost(cause);
    XLOG_ERROR("SepController OnMQTTConnectLost");
    XLOG_INFO("SepController will reconnect after 5000 ms");
    // A lost connection is retried in the same way as a failed connect.
    PostMessageDelay(SEP_MSG_RECONNECT, kReconnectDelayMs);
}

void SepController::OnMQTTSubscribeMany(ZarniMQTTClient_SubscribeManyTopicsMsg* msg)
{
    ZarniMQTTClient::OnMQTTSubscribeMany(msg);
    XLOG_INFO("SepController Topic subscribed ");
}

void SepController::OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message)
{
    ZarniMQTTClient::OnMQTTMessageArrived(message);
    // A message with a null topic, a negative length, or a non-empty payload without data is
    // dropped before anything is read.
    if (!message || !message->topicName || message->topicLen < 0 || message->payloadLen < 0 ||
        (message->payloadLen > 0 && !message->payload)) {
        return;
    }
    if (message->payloadLen > kMaxLinkPayload) {
        XLOG_ERROR("SEP message of %d bytes dropped", message->payloadLen);
        return;
    }
    // A topicLen of 0 is read as a zero-terminated topic name.
    std::string topic = message->topicLen > 0 ? std::string(message->topicName, message->topicLen)
                                              : std::string(message->topicName);
    OnRecvQHBMessage(topic, static_cast<const char*>(message->payload), message->payloadLen);
}

void SepController::OnRecvQHBMessage(const std::string& topic, const char* payload, int length)
{
    // Topics that do not contain "$zarni/" are ignored.
    if (topic.find("$zarni/") == std::string::npos || length < 0) {
        return;
    }
    // The text is built from exactly length bytes, so the payload need not end in a zero.
    std::string text(payload ? payload : "", payload ? static_cast<size_t>(length) : 0);
    using Handler = void (SepController::*)(const Json::Value&);
    struct Route {
        const char* topic;
        const char* log;
        Handler handler;
    };
    static const Route kRoutes[] = {
        {SceneLinkTopics::kConfigResult, "SEP recv get config result message:%s", &SepController::OnRecvSEPConfigResult},
        {SceneLinkTopics::kUpdate, "SEP recv update message:%s", &SepController::OnRecvSEPUpdate},
        {SceneLinkTopics::kThingUpdate, "SEP recv device thing update message:%s", &SepController::OnRecvSEPDeviceThingUpdate},
        {SceneLinkTopics::kExecute, "SEP recv execute message:%s", &SepController::OnRecvSEPExecute},
        {SceneLinkTopics::kQhbStatus, "SEP recv QHB status:%s", &SepController::OnRecvSEPQhbStatus},
    };
    // Only an exact topic match runs a handler, and only the first such match. An unmatched topic
    // is dropped without being parsed or logged.
    for (const Route& route : kRoutes) {
        if (topic != route.topic) {
            continue;
        }
        Json::Value json;
        bool parsed = JsonText::ParseObject(text, json);
        // Tokens and keys are masked; a text that does not parse is logged
        // only by its size, since it may hold one.
        XLOG_INFO(route.log, parsed ? HttpBodyMask::ForLog(json).c_str() : HttpBodyMask::ForLog(text).c_str());
        // A payload that does not parse is logged and then dropped without reaching a handler.
        if (parsed) {
            (this->*route.handler)(json);
        }
        return;
    }
}

std::string SepController::GetAccessToken()
{
    // The token is copied under the lock, so a reader never sees it half replaced by
    // OnRecvSEPConfigResult.
    std::lock_guard<std::mutex> guard(mutex_);
    return access_token_;
}

void SepController::OnRecvSEPConfigResult(const Json::Value& json)
{
    std::string api_host, token;
    // Both members must be text. If either is wrong the whole result is dropped, and the host and
    // token stay as they were.
    if (!SceneJsonReader::TextOf(json["api_host"], api_host) || !SceneJsonReader::TextOf(json["token"], token)) {
        XLOG_ERROR("config result with a member of the wrong type dropped");
        return;
    }
    // A host that is refused leaves the current one: the list is still
    // fetched, from there, with the new token.
    store_->SetGatewayApiHost(api_host);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        access_token_ = token;
    }
    // Config results come only on the delivery thread, so the request id is
    // this thread's alone.
    store_->HTTPGetSceneList(ZarniProductManager::kScopeAll, token, scene_list_request_);
}

void SepController::OnRecvSEPUpdate(const Json::Value& json)
{
    const Json::Value& code = json["code"];
    // Only an unsigned code is read. Code 1 requests the config again after 10 ms, whose result
    // refreshes the host, the token and the scene list. Code 2 names scenes to fetch, and any
    // other code is ignored.
    if (!code.isUInt()) {
        return;
    }
    if (code.asUInt() == 1) {
        PostMessageDelay(SEP_MSG_CONFIG_GET, 10);
        return;
    }
    if (code.asUInt() != 2 || !json["scene_ids"].isArray()) {
        return;
    }
    const Json::Value& ids = json["scene_ids"];
    XLOG_INFO("scene scene_ids size:%d", static_cast<int>(ids.size()));
    if (ids.size() > kMaxSceneIdsPerUpdate) {
        XLOG_WARN("scene update names %u scenes; the first %zu are fetched", ids.size(), kMaxSceneIdsPerUpdate);
    }
    // The token is read once, so every fetch for this update uses the same one.
    std::string token = GetAccessToken();
    // Each id costs one HTTP request. An id that is not text, is empty or is longer than
    // kMaxSceneIdLength is skipped without stopping the rest.
    for (Json::ArrayIndex i = 0; i < ids.size() && i < kMaxSceneIdsPerUpdate; ++i) {
        std::string id;
        if (!SceneJsonReader::TextOf(ids[i], id) || id.empty() || id.size() > kMaxSceneIdLength) {
            XLOG_WARN("scene update: unusable scene id at %u skipped", i);
            continue;
        }
        store_->HTTPGetSceneBySceneid(id, token);
    }
}

void SepController::OnRecvSEPDeviceThingUpdate(const Json::Value& json)
{
    _XDeviceThingStatus report;
    const Json::Value& time = json["time"];
    const Json::Value& attribute = json["attribute"];
    // mac, thing_id and product_id must be text, time missing or an unsigned 64-bit number, and
    // attribute missing or an object; otherwise the whole report is dropped.
    if (!SceneJsonReader::TextOf(json["mac"], report.mac) ||
        !SceneJsonReader::TextOf(json["thing_id"], report.thing_id) ||
        !SceneJsonReader::TextOf(json["product_id"], report.product_id) ||
        !(time.isNull() || time.isUInt64()) || !(attribute.isNull() || attribute.isObject())) {
        XLOG_ERROR("device thing update with a member of the wrong type dropped");
        return;
    }
    report.time = time.isNull() ? 0 : time.asUInt64();
    // A null attribute has no member names, so a report without attributes still reaches the
    // controller. Empty names are skipped, and every value is turned into text.
    for (const std::string& name : attribute.getMemberNames()) {
        if (!name.empty()) {
            report.attributes[name] = SceneJsonReader::AnyText(attribute[name]);
        }
    }
    ctrl_->ThingStatusUpdate(report);
}

void SepController::OnRecvSEPExecute(const Json::Value& json)
{
    std::string id;
    // A missing, non-text or empty scene_id drops the request.
    if (!SceneJsonReader::TextOf(json["scene_id"], id) || id.empty()) {
        XLOG_ERROR("execute without a usable scene id dropped");
        return;
    }
    ctrl_->ExecuteSceneActionBySceneID(id);
}

void SepController::OnRecvSEPQhbStatus(const Json::Value& json)
{
    const Json::Value& online = json["gateway_online"];
    // Takes true/false or an integer, where non-zero means online. Any other value leaves the
    // online state as it was.
    if (online.isBool()) {
        ctrl_->SetGatewayOnline(online.asBool());
    } else if (online.isInt64()) {
        ctrl_->SetGatewayOnline(online.asInt64() != 0);
    } else {
        XLOG_ERROR("status without a usable gateway_online dropped");
    }
}
