#pragma once

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "BaseMessenger.h"
#include "ISceneActionSink.h"
#include "IZarniEventListenerCallback.h"
#include "ZarniMQTTClient.h"

class XGatewaySceneCtrl;
class ZarniEventListener;
class ZarniProductManager;

// The scene engine's link to the gateway over the local broker: connects
// (again 5 s after every failure or loss), subscribes the five topics of
// the link, asks for the gateway's configuration one second after each
// connection, hands device reports, execute requests and the online state
// to the scene controller, starts scene fetches, and publishes the device
// attribute sets of the scenes that run ("thing/set").
//
// Threading: messages arrive on Paho's delivery thread; the posted
// connect, reconnect and configuration messages run on the message centre's
// thread; thing/set is published from whichever thread ran the scene, never
// under a lock of the controller. The scene controller serialises the calls
// into it with its own lock; this class keeps no lock around them, so it
// never publishes while holding one. mutex_ guards the access token. The
// first loop of the thread base sends the queued datapoint sets
// ("rilo-pubsend"), the second ("rilo-link") logs the online state every
// 30 s.
class SepController : public BaseMessenger, public ZarniMQTTClient, public IZarniEventListenerCallback,
                      public ISceneActionSink {
public:
    static constexpr int kClientNumber = 123;
    static constexpr int kReconnectDelayMs = 5000;
    static constexpr int kConfigDelayMs = 1000;
    static constexpr int kStatusLogMs = 30000;
    // Datapoint sets wait here while the broker is away (at start, before
    // the first connection, too) and go out once it is back; more are
    // refused with a log line.
    static constexpr int kPublishQueue = 256;
    // A queued set older than this when the broker is back is dropped (and
    // logged), not sent: it belongs to a scene run the home has moved past,
    // a heater set for 08:00 or a light for a button press that must not
    // come hours late. A minute is the cron's own grain and covers a restart
    // of the gateway (its supervisor restarts it in 2 s, the link retries
    // every 5 s), after which the sets still go out.
    static constexpr int kThingSetMaxAgeMs = 60 * 1000;
    // Scene ids taken from one update; more are ignored.
    static constexpr size_t kMaxSceneIdsPerUpdate = 64;
    static constexpr size_t kMaxSceneIdLength = 256;


    static SepController* GetInstance();
    static SepController* GetInstanceOnly();
    static void FreeInstance();

    SepController(const std::string& host, int port, const std::string& client_id, const std::string& user_name,
                  const std::string& password, XGatewaySceneCtrl* ctrl, ZarniProductManager* store);
    ~SepController() override;

    // Creates the store's table, loads the stored scenes and runs them,
    // then connects 200 ms later.
    void InitController();
    void InitConnection();
    void ConnectParkingCloud();
    void ReconnectParkingCloud();
    void SubscribeFixedTopics();
    void sendSEPConfigGet();
    void sendSEPDeviceThingSet(const _XActionsListStuction& action) override;
    void OnRecvQHBMessage(const std::string& topic, const char* payload, int length);

    std::string GetAccessToken();
    // Ends the connection and the posted messages: afterwards nothing of
    // the link calls into the scene controller or the store. The object
    // stays, a sink for scenes still running; later calls do nothing.
    void Shutdown();

    int OnPostMessage(int message, void* p1, void* p2) override;
    void OnZarniEvent(int event, void* p1, void* p2, void* p3) override;
    int OnThreadRunSecond() override;

protected:
    void OnMQTTConnect() override;
    void OnMQTTConnecting() override;
    void OnMQTTConnectFailure(int code) override;
    void OnMQTTConnectLost(const char* cause) override;
    void OnMQTTSubscribeMany(ZarniMQTTClient_SubscribeManyTopicsMsg* msg) override;
    void OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message) override;

private:
    void OnRecvSEPConfigResult(const Json::Value& json);
    void OnRecvSEPUpdate(const Json::Value& json);
    void OnRecvSEPDeviceThingUpdate(const Json::Value& json);
    void OnRecvSEPExecute(const Json::Value& json);
    void OnRecvSEPQhbStatus(const Json::Value& json);
    int Publish(const char* topic, const std::string& text);

    std::string user_name_;
    std::string password_;
    XGatewaySceneCtrl* ctrl_;
    ZarniProductManager* store_;
    ZarniEventListener* listener_ = nullptr;

    std::mutex mutex_;
    std::string access_token_;
    uint16_t scene_list_request_ = 0;
    // The status loop's own.
    std::chrono::steady_clock::time_point next_status_log_{};
};
