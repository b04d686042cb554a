/*
 * Connects the gateway to the scene engine over the local broker. The constructor subscribes to
 * datapoint and token events. OnZarniEvent turns datapoint updates into thing-update messages, and
 * turns a token's arrival into a config result. Incoming config-get and thing-set messages arrive
 * through OnIPCRecvMessage. A thing-set message is parsed into a datapoint set that the target
 * sub-device applies. Each SEPAccessTokenManager call asks the token keeper whether to request or
 * refresh a token. An HTTP call that fails to start is reported back to the keeper, and a token
 * that arrives or fails is reported through the token event.
 */
#include "SEPManager.h"

#include <cstring>
#include <memory>

#include "CoreDatabase.h"
#include "HttpBodyMask.h"
#include "IIPCClient.h"
#include "JsonText.h"
#include "Property.h"
#include "SEPMessages.h"
#include "SceneLinkTopics.h"
#include "SettingKeys.h"
#include "XDataPoint.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniIdentifiers.h"
#include "ZarniProductManager.h"
#include "ZarniSubDevice.h"
#include "ZarniSubDeviceManager.h"

namespace {

// The destructor unsubscribes from this same list, so subscription and release stay in step.
constexpr int kListenedEvents[] = {ZARNI_EVENT_DATAPOINTS_UPDATED, ZARNI_EVENT_SCENE_TOKEN};
// A config-get whose code is missing or equals this value is answered without a token.
constexpr int kConfigWithoutToken = 0;

std::string ApiHost()
{
    std::string host;
    // Falls back to the core database's official API host when the property is unset.
    Property::GetInstance()->GetProperty(PropertyKey::kApiHost, host, CoreDatabase::kOfficialApiHost);
    return host;
}

} // namespace

SEPManager::SEPManager(ISEPClientNotifyCallback* core, Clock clock)
    : BaseMessenger(ZARNI_MESSENGER_SEP_MANAGER), core_(core), token_(std::move(clock))
{
    listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
    // Without a listener, no datapoint or token events arrive. No thing updates are sent, and a
    // started token request never reports back here.
    if (!listener_) {
        return;
    }
    listener_->SetListenerCallback(this);
    for (int event : kListenedEvents) {
        listener_->SubscribeEvent(event);
    }
}

SEPManager::~SEPManager()
{
    // Events are stopped and the listener freed before the broker client is unbound. This way no
    // delivery in progress publishes through a client being torn down.
    if (listener_) {
        for (int event : kListenedEvents) {
            listener_->UnsubscribeEvent(event);
        }
        // Waits for a delivery under way on another thread.
        if (ZarniEventCenter* centre = ZarniEventCenter::GetInstanceOnly()) {
            centre->FreeZarniEventListener(listener_);
        }
        listener_ = nullptr;
    }
    UninitIPCInterface();
    Uninit();
}

bool SEPManager::IsSlaveGateway()
{
    int run_mode = 0;
    // Only a run mode of exactly 1 counts. A missing property reads as 0.
    Property::GetInstance()->GetProperty(PropertyKey::kRunMode, run_mode, 0);
    return run_mode == 1;
}

// Binding

int SEPManager::InitIPCInterface() { return client_.Bind(this); }

void SEPManager::UninitIPCInterface() { client_.Unbind(); }

int SEPManager::SubscribeSEPFixedTopics()
{
    // Both fixed topics are subscribed in one call, each at kQos.
    return client_.With([](IIPCClient& client) {
        return client.SubscribeManyTopics_({SceneLinkTopics::kConfigGet, SceneLinkTopics::kThingSet}, {kQos, kQos});
    });
}

int SEPManager::PublishMessage(const std::string& topic, const std::string& payload, bool retain)
{
    return client_.Publish(topic, payload, kQos, retain);
}

void SEPManager::OnIPCConnect()
{
    XLOG_INFO("SEPManager::%s", "OnIPCConnect");
    // When the client is not bound, nothing is sent. A slave gateway skips the subscriptions but
    // still reports its online status on every connect.
    if (!client_.IsBound()) {
        return;
    }
    if (!IsSlaveGateway()) {
        SubscribeSEPFixedTopics();
    }
    SendOnlineStatus();
}

void SEPManager::OnIPCConnecting() {}

void SEPManager::OnIPCDisconnect() {}

void SEPManager::OnIPCRecvMessage(const char* topic, const char* payload, int length)
{
    OnRecvSEPMessage(topic, payload, length);
}

// Release drops the client without unbinding it, unlike UninitIPCInterface.
void SEPManager::OnIPCRelease() { client_.Forget(); }

int SEPManager::OnPostMessage(int, void*, void*) { return 0; }

// Outgoing messages

int SEPManager::Publish(const char* topic, const Json::Value& message, bool retain, const char* log_format)
{
    // Logs the compact form and publishes the line form of the same message.
    XLOG_INFO(log_format, JsonText::Compact(message).c_str());
    return PublishMessage(topic, JsonText::Line(message), retain);
}

int SEPManager::SendConfigResult(int ok, const std::string& token, const std::string& expire_in)
{
    // Only ok == 1 puts the token into the message; any other value sends it without one. The
    // expiry text is passed either way.
    const Json::Value message =
        SEPMessages::ConfigResult(core_->GetSEPGatewayIdentity(), ApiHost(), ok == 1 ? &token : nullptr, expire_in);
    // The device key and the token stay out of the log.
    XLOG_INFO("Send QHB config message:%s", HttpBodyMask::ForLog(message).c_str());
    return PublishMessage(SceneLinkTopics::kConfigResult, JsonText::Line(message), true);
}

int SEPManager::SendSEPQhbStatus(int online)
{
    // Status and config results are retained, so a scene engine that subscribes later still gets
    // the last one. Update, execute and thing updates are not retained.
    return Publish(SceneLinkTopics::kQhbStatus, SEPMessages::Status(online), true, "Send SEP qhb status message:%s");
}

int SEPManager::SendSEPUpdate(unsigned code)
{
    return Publish(SceneLinkTopics::kUpdate, SEPMessages::Code(code), false, "Send SEP update message:%s");
}

int SEPManager::SendSEPExecute(int scene_id)
{
    return Publish(SceneLinkTopics::kExecute, SEPMessages::Execute(scene_id), false, "Send SEP execute message:%s");
}

int SEPManager::SendSEPDeviceThingUpdate(ZarniSubDevice& device, const std::vector<int>& indexes)
{
    return SendThingUpdate(device.GetMacHex(), device.GetDeviceID(), device.GetProductID(), device.CopyDataPoints(),
                           indexes);
}

int SEPManager::SendThingUpdate(const std::string& mac_hex, int device_id, const std::string& product_id,
                                const XDeviceDataPoint& points, const std::vector<int>& indexes)
{
    // The update is stamped with the current time in milliseconds since 1970.
    const uint64_t now_ms = static_cast<uint64_t>(ZarniCore_Utils::GetMillisecondFrom1970());
    return Publish(SceneLinkTopics::kThingUpdate,
                   SEPMessages::ThingUpdate(mac_hex, device_id, product_id, now_ms, points, indexes), false,
                   "Send SEP decice thing update message:%s");
}

void SEPManager::SendOnlineStatus() { SendSEPQhbStatus(core_->IsSEPGatewayOnline() ? 1 : 0); }

// The token

void SEPManager::SEPAccessTokenManager()
{
    // Each call advances the keeper once and starts at most one request or refresh.
    const SEPTokenKeeper::Step step = token_.Tick();
    switch (step.start) {
    case SEPTokenKeeper::Start::kRequest:
        StartTokenRequest();
        return;
    case SEPTokenKeeper::Start::kRefresh:
        StartTokenRefresh(step.refresh_token);
        return;
    case SEPTokenKeeper::Start::kNone:
        return;
    }
}

void SEPManager::StartTokenRequest()
{
    const SEPGatewayIdentity gateway = core_->GetSEPGatewayIdentity();
    ZarniProductManager* products = core_->GetSEPProductManager();
    // With no product manager, the result stays at not-supported and the keeper is told that
    // nothing started.
    int rc = ZARNI_ERR_NOT_SUPPORTED;
    if (products) {
        // The mutex covers the HTTP call while it writes the request id member.
        std::lock_guard<std::mutex> guard(request_mutex_);
        rc = products->HTTPGetSEPAccessToken(gateway.product_id, gateway.mac_hex, gateway.certification_id,
                                             gateway.certification_key, token_request_id_);
    }
    if (rc != 0) {
        XLOG_ERROR("SEPManager could not ask for a scene token: %d %s", rc, ZarniResultText(rc));
        token_.OnNotStarted();
    }
}

void SEPManager::StartTokenRefresh(const std::string& refresh_token)
{
    ZarniProductManager* products = core_->GetSEPProductManager();
    int rc = ZARNI_ERR_NOT_SUPPORTED;
    if (products) {
        std::lock_guard<std::mutex> guard(request_mutex_);
        rc = products->HTTPRefreshSEPToken(refresh_token, refresh_request_id_);
    }
    if (rc != 0) {
        XLOG_ERROR("SEPManager could not refresh the scene token: %d %s", rc, ZarniResultText(rc));
        token_.OnNotStarted();
    }
}

void SEPManager::OnTokenEvent(const char* access, const char* refresh, const int* expire_in)
{
    // Any missing piece counts as a failed token. The logged code comes from expire_in when it is
    // present, otherwise -1.
    if (!access || !refresh || !expire_in) {
        const int code = expire_in ? *expire_in : -1;
        XLOG_ERROR("SEP E_EVENT_GOT_PRODUCT_SCENE_ACCESS_TOKEN failed %d", code);
        token_.OnFailed();
        return;
    }
    token_.OnArrived(access, refresh, *expire_in);
    XLOG_INFO("SEP E_EVENT_GOT_PRODUCT_SCENE_ACCESS_TOKEN");
    // The config result is published as soon as the token arrives, without waiting for a new
    // config-get.
    SendConfigResult(1, access, std::to_string(*expire_in));
}

// Events

void SEPManager::OnZarniEvent(int event, void* p1, void* p2, void* p3)
{
    switch (event) {
    case ZARNI_EVENT_SCENE_TOKEN:
        OnTokenEvent(static_cast<const char*>(p1), static_cast<const char*>(p2), static_cast<const int*>(p3));
        return;
    case ZARNI_EVENT_DATAPOINTS_UPDATED:
        OnDataPointsEvent(p1, static_cast<const std::vector<int>*>(p2), p3);
        return;
    default:
        return;
    }
}

void SEPManager::OnDataPointsEvent(void* p1, const std::vector<int>* indexes, void* p3)
{
    // An update without an index list is ignored.
    if (!indexes) {
        return;
    }
    if (p1) {
        // A non-null first argument is taken as the sub-device whose datapoints changed.
        SendSEPDeviceThingUpdate(*static_cast<ZarniSubDevice*>(p1), *indexes);
        return;
    }
    // Without a sub-device the third argument can only be the core; any
    // other pointer there is of no type this link could read.
    if (!p3 || !core_->IsSEPGatewaySelf(p3)) {
        return;
    }
    const SEPGatewayIdentity gateway = core_->GetSEPGatewayIdentity();
    SendThingUpdate(gateway.mac_hex, gateway.device_id, gateway.product_id, core_->CopySEPGatewayDataPoints(),
                    *indexes);
}

// Incoming messages

void SEPManager::OnRecvSEPMessage(const char* topic, const char* payload, int length)
{
    // Drops messages with a null topic, a negative length, a positive length without a payload, or
    // a topic without the scene link prefix. A zero length with a null payload passes as empty
    // text.
    if (!topic || length < 0 || (length > 0 && !payload) || !strstr(topic, SceneLinkTopics::kPrefix)) {
        return;
    }
    // The text is built from the length, so the payload does not need a terminating zero.
    const std::string text(payload ? payload : "", static_cast<size_t>(length));
    if (strcmp(topic, SceneLinkTopics::kConfigGet) == 0) {
        OnRecvSEPConfigGet(text);
    } else if (strcmp(topic, SceneLinkTopics::kThingSet) == 0) {
        OnRecvSEPDeviceThingSet(text);
    }
}

void SEPManager::OnRecvSEPConfigGet(const std::string& text)
{
    XLOG_INFO("SEP recv config get message:%s", text.c_str());
    Json::Value message;
    if (!JsonText::ParseObject(text, message)) {
        return;
    }
    // Every parsed config-get is answered with the online status first.
    SendOnlineStatus();
    const Json::Value& code = message["code"];
    // A code that is not an integer, such as the string "0", takes the token path.
    if (code.isNull() || (code.isIntegral() && code.asLargestInt() == kConfigWithoutToken)) {
        SendConfigResult(0, "", "");
        return;
    }
    SEPTokenKeeper::Token token;
    bool start_request = false;
    // With a token at hand, the result is sent now. Otherwise the keeper sets start_request to say
    // whether this call starts the request.
    if (token_.TokenForConfig(token, start_request)) {
        SendConfigResult(1, token.access, std::to_string(token.validity));
        return;
    }
    // The result follows with the token (event 6).
    if (start_request) {
        StartTokenRequest();
    }
}

void SEPManager::OnRecvSEPDeviceThingSet(const std::string& text)
{
    XLOG_INFO("SEP scene device thing set message:%s", text.c_str());
    Json::Value message;
    if (!JsonText::ParseObject(text, message)) {
        return;
    }
    int device_id = 0;
    if (!SEPMessages::ThingIdOf(message, device_id)) {
        XLOG_WARN("SEP set refused: \"thing_id\" is no positive integer");
        return;
    }
    ZarniSubDeviceManager* devices = core_->GetSEPSubDeviceManager();
    ZarniSubDeviceManager::DevicePtr device;
    // Both a missing sub-device manager and an unknown device id drop the message.
    if (!devices || !devices->FindSubDeviceByDeviceID(device_id, &device) || !device) {
        XLOG_WARN("SEP set for unknown device %d", device_id);
        return;
    }
    const Json::Value& attribute = message["attribute"];
    if (!attribute.isObject()) {
        return;
    }
    XDeviceDataPoint set;
    // One value that does not fit refuses the whole message, so no datapoint of it is set.
    if (!BuildSet(*device, attribute, set)) {
        return;
    }
    // Reached when every named attribute was empty or unknown to the device.
    if (set.GetDataPointCount() == 0) {
        XLOG_WARN("SEP set for %s names no datapoint of it", device->toString().c_str());
        return;
    }
    // The plug-in takes the values first; only then are they stored and
    // reported, once.
    int rc = device->OnDeviceDataPointSet(set);
    // A refusal is only logged. No answer goes back to the scene engine.
    if (rc != 0) {
        XLOG_WARN("SEP set for %s refused: %d %s", device->toString().c_str(), rc, ZarniResultText(rc));
    }
}

bool SEPManager::BuildSet(ZarniSubDevice& device, const Json::Value& attribute, XDeviceDataPoint& set)
{
    // Works on a copy, so each value is parsed by its datapoint's own definition without touching
    // the device's live points.
    XDeviceDataPoint current = device.CopyDataPoints();
    for (const std::string& name : attribute.getMemberNames()) {
        // Empty and unknown names are skipped, but a bad value aborts. For example,
        // {"a":1,"bogus":2} sets only a.
        if (name.empty()) {
            continue;
        }
        const XDataPoint* model = current.GetDataPointByDPName(name);
        if (!model) {
            XLOG_WARN("SEP set: %s has no datapoint %s", device.toString().c_str(), name.c_str());
            continue;
        }
        // The copy keeps the model's definition, and SetValue parses the text against it. A
        // non-zero result fails the build.
        auto copy = std::make_unique<XDataPoint>(*model);
        const std::string value = SEPMessages::ValueText(attribute[name]);
        if (copy->SetValue(value.c_str()) != 0) {
            XLOG_WARN("SEP set refused: %.64s does not fit datapoint %s of %s", value.c_str(), name.c_str(),
                      device.toString().c_str());
            return false;
        }
        set.AddDataPoint(std::move(copy));
    }
    return true;
}
