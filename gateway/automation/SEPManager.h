#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "BaseMessenger.h"
#include "IIPCClientCallback.h"
#include "IPCClientBinding.h"
#include "ISEPClientNotifyCallback.h"
#include "IZarniEventListenerCallback.h"
#include "SEPTokenKeeper.h"

class XDeviceDataPoint;
class ZarniEventListener;
class ZarniSubDevice;

// The gateway's end of the link to the scene engine on the local broker.
// It answers the engine's configuration request with the hub's identity,
// the API host and a scene access token that it obtains and keeps fresh
// through the product manager; it forwards every datapoint change (event 2)
// to the engine, tells it whether the hub is online and when the cloud's
// scenes changed, and applies the engine's sets to sub-devices by
// datapoint name.
//
// Threads: messages arrive on the IPC layer's delivery thread, events 2
// and 6 on their publishers' threads, the token timer runs on the core's
// second loop, and the Send operations may be called from any thread. The
// token state lives in SEPTokenKeeper under its own lock; the IPC binding
// has a lock of its own, held while a message is handed to the connection
// so that the client cannot be freed meanwhile; request_mutex_
// serialises the starts of token requests and guards their task ids. None
// of them is held while the core, a sub-device or the event centre is
// called. The object must not be destroyed from inside one of its own
// callbacks.
class SEPManager : public IIPCClientCallback, public IZarniEventListenerCallback, public BaseMessenger {
public:
    using Clock = SEPTokenKeeper::Clock;

    static constexpr const char* kIPCClientName = "ZarniGatewaySEPClient";
    static constexpr int kQos = 0;

    // Subscribes events 2 and 6; the token times start at clock's now
    // (seconds since 1970; the system clock when empty).
    explicit SEPManager(ISEPClientNotifyCallback* core, Clock clock = Clock());
    ~SEPManager() override;
    SEPManager(const SEPManager&) = delete;
    SEPManager& operator=(const SEPManager&) = delete;

    // Binds to the shared local broker connection: 0, or -1 when no client
    // could be had.
    int InitIPCInterface();
    void UninitIPCInterface();
    int SubscribeSEPFixedTopics();
    // QoS 0; ZARNI_ERR_NOT_CONNECTED while no client is bound.
    int PublishMessage(const std::string& topic, const std::string& payload, bool retain);

    // Retained; "token" and "expire_in" only when ok is 1.
    int SendConfigResult(int ok, const std::string& token, const std::string& expire_in);
    // Retained.
    int SendSEPQhbStatus(int online);
    int SendSEPUpdate(unsigned code);
    int SendSEPDeviceThingUpdate(ZarniSubDevice& device, const std::vector<int>& indexes);
    int SendSEPExecute(int scene_id);

    // The token timer; the core calls it on every pass of its second loop.
    void SEPAccessTokenManager();

    // A message of the shared connection; topics not of this link are
    // ignored.
    void OnRecvSEPMessage(const char* topic, const char* payload, int length);
    void OnRecvSEPConfigGet(const std::string& text);
    void OnRecvSEPDeviceThingSet(const std::string& text);

    SEPTokenKeeper::Token GetSEPToken() const { return token_.Current(); }

    // IIPCClientCallback
    void OnIPCConnect() override;
    void OnIPCConnecting() override;
    void OnIPCDisconnect() override;
    void OnIPCRecvMessage(const char* topic, const char* payload, int length) override;
    void OnIPCRelease() override;
    // IZarniEventListenerCallback
    void OnZarniEvent(int event, void* p1, void* p2, void* p3) override;
    // BaseMessenger
    int OnPostMessage(int message, void* p1, void* p2) override;

private:
    int Publish(const char* topic, const Json::Value& message, bool retain, const char* log_format);
    int SendThingUpdate(const std::string& mac_hex, int device_id, const std::string& product_id,
                        const XDeviceDataPoint& points, const std::vector<int>& indexes);
    void SendOnlineStatus();
    void StartTokenRequest();
    void StartTokenRefresh(const std::string& refresh_token);
    void OnTokenEvent(const char* access, const char* refresh, const int* expire_in);
    void OnDataPointsEvent(void* p1, const std::vector<int>* indexes, void* p3);
    // The set of copies with the member values; false when a value does not
    // fit its datapoint, which refuses the whole set.
    static bool BuildSet(ZarniSubDevice& device, const Json::Value& attribute, XDeviceDataPoint& set);
    static bool IsSlaveGateway();

    ISEPClientNotifyCallback* core_;
    SEPTokenKeeper token_;
    ZarniEventListener* listener_ = nullptr;

    IPCClientBinding client_{"SEPManager", kIPCClientName};

    std::mutex request_mutex_;
    uint16_t token_request_id_ = 0;
    uint16_t refresh_request_id_ = 0;
};
