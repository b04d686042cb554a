#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "BaseMessenger.h"
#include "IIPCClientCallback.h"
#include "IPCClientBinding.h"
#include "IPTPClientNotifyCallback.h"
#include "IPTPOAppNotifyCallback.h"
#include "PTPClientTable.h"
#include "PTPTopic.h"
#include "ZarniCore_DataPoint.h"
#include "ZarniResult.h"

class IIPCClient;
class XDeviceDataPoint;

// The gateway's end of the plug-in protocol on the local broker. It keeps
// the table of live plug-ins from their keep-alives, checks every plug-in
// message whole and hands it to the gateway core (IPTPClientNotifyCallback)
// or the local-network client (IPTPOAppNotifyCallback), and publishes the
// gateway's commands, answers and events to the plug-ins.
//
// Plug-in messages are handled on the IPC layer's callback thread; the
// keep-alive check runs every 300 ms on the message centre's thread; the
// operations below may be called from any thread, but not from inside a
// callback of this manager when they unbind it.
class PTPManager : public IIPCClientCallback, public BaseMessenger {
public:
    // Seconds on a clock that only moves forward.
    using Clock = std::function<int64_t()>;

    static constexpr int kErrInvalidCheckInfo = -1;
    static constexpr int kLastMessageId = 65533;
    static constexpr int kMessageIdRestart = 200;
    // Operation events from 0 to this go to the core; larger ones are ignored.
    static constexpr int kLastOptEvent = 4;
    static constexpr const char* kIPCClientName = "ZarniGatewayPTPClient";

    // Gateway event codes ("gwcode").
    enum GatewayEvent {
        kGwOnline = 1,
        kGwOffline = 2,
        kGwConnecting = 3,
        kGwStopping = 4,
        kGwCloudTime = 5,
        kGwPTPTimeout = 6,
        kGwPTPOTimeout = 7,
        kGwProductDatapoints = 8,
    };

    PTPManager();
    ~PTPManager() override;
    PTPManager(const PTPManager&) = delete;
    PTPManager& operator=(const PTPManager&) = delete;

    // Replaces the monotonic clock; for tests, before InitIPCInterface.
    void SetClock(Clock clock);
    void SetPTPClientNotifyCallback(IPTPClientNotifyCallback* callback) { notify_ = callback; }
    void SetPTPOAppNotifyCallback(IPTPOAppNotifyCallback* callback) { ptpo_notify_ = callback; }

    // Binds to the shared connection as "ZarniGatewayPTPClient" and starts
    // the keep-alive check. 0, or -1 when no IPC client could be had (the
    // check runs all the same).
    int InitIPCInterface();
    void UninitIPCInterface();

    // To every PTP plug-in; the caller's JSON (at most len bytes), or "{}"
    // when none is given. ZARNI_ERR_BAD_ARGUMENT for text that is not JSON.
    int StartSearchDevice(int len, const char* json);
    int StopSearchDevice(int len, const char* json);
    // To every PTP plug-in; the message id.
    int DeleteDevice(const std::string& product_id, const std::string& mac, int code);
    // To the named plug-in when it is live, to none when it is not, to every
    // PTP plug-in when ptp_id is null or empty. The message id, or
    // ZARNI_ERR_BAD_ARGUMENT for a missing product id or MAC or an unusable list.
    int SetDevice(const char* ptp_id, const std::string& product_id, const std::string& mac,
                  const _tagZarniCore_DataPoint* points);
    int SetDevice(const char* ptp_id, const std::string& product_id, const std::string& mac,
                  const XDeviceDataPoint& points);
    // To every PTP plug-in; type 0 text, 1 json, 2 base64, other none.
    int SendCustomMsg(int type, const std::string& body);
    // Answers go to the plug-in that asked only: a plug-in takes any check
    // result it receives as its own. check_info null: no information.
    // kErrInvalidCheckInfo for information that is not usable JSON.
    int SendDeviceFirmwareCheckResult(const std::string& ptp_id, const std::string& product_id,
                                      const std::string& mac, int msg_id, const char* check_info);
    int SendDeviceFirmwareReportResult(const std::string& ptp_id, const std::string& product_id,
                                       const std::string& mac, int msg_id, const char* start_date);
    // To every PTPO plug-in.
    int SendGWEventToPTPO(int gwcode, const char* param1);
    // "/optcall" to every PTPO plug-in; the message id.
    int SendUpgradeInfoPTPO(const std::string& product_id, const std::string& mac, const std::string& device_key,
                            int device_id, int version, int callcode);
    // "/switch" to every PTPO plug-in, whose owner client becomes
    // owner_client; the message id.
    int SwitchPTPO(const std::string& owner_client, const std::string& product_id, const std::string& mac,
                   const std::string& ip, int port);
    // "/devices_public" to every PTP plug-in.
    int PublishDevices(bool code);

    // One keep-alive check, as the message centre runs it every 300 ms.
    void RunKeepAliveCheck();
    std::vector<_tagPTPClient> GetPTPClients() const { return table_.Snapshot(); }

    void OnIPCConnect() override;
    void OnIPCConnecting() override;
    void OnIPCDisconnect() override;
    void OnIPCRecvMessage(const char* topic, const char* payload, int length) override;
    void OnIPCRelease() override;

    int OnPostMessage(int message, void* p1, void* p2) override;

private:
    using Handler = void (PTPManager::*)(const std::string& ptp_id, const Json::Value& document,
                                         const std::string& text);
    struct Route {
        const char* suffix;
        Handler handler;
        // Logged, when set, for a payload that is not a JSON object.
        const char* parse_error;
    };

    static const Route kPTPRoutes[];
    static const Route kPTPORoutes[];

    void Dispatch(const PTPTopic& topic, const char* payload, int length);
    static const Route* FindRoute(const PTPTopic& topic);
    void Drop(const std::string& ptp_id, const char* suffix, const std::string& error);
    // The entries of a device list that could not be read; the others go on.
    static void Skip(const std::string& ptp_id, const char* suffix, const std::vector<std::string>& faults);

    void OnPTPKeepAlive(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnDevices(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnDeviceNew(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnDeviceSync(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnDeviceStateChange(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnDeviceLeft(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnDeviceOffline(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnDeviceOptResult(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnFirmwareCheck(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnFirmwareReport(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnCustomMessage(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnPTPOKeepAlive(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnPTPOOptResult(const std::string& ptp_id, const Json::Value& document, const std::string& text);
    void OnPTPOOptEvent(const std::string& ptp_id, const Json::Value& document, const std::string& text);

    static void Subscribe(IIPCClient& client, PTPTopic::Kind kind, const std::vector<const char*>& suffixes);
    int Publish(const std::string& topic, const std::string& text);
    int Publish(PTPTopic::Kind kind, const std::string& ptp_id, const char* suffix, const Json::Value& message);
    void PublishToAll(PTPTopic::Kind kind, const char* suffix, const std::string& text);
    void PublishToAll(PTPTopic::Kind kind, const char* suffix, const Json::Value& message);
    int SendSearch(const char* suffix, int len, const char* json);
    void SendRemovalEvent(const _tagPTPClient& removed);
    int NextMessageId();
    int64_t Now() const;
    static bool IsSlaveGateway();

    PTPClientTable table_;
    Clock clock_;

    IPCClientBinding client_{"PTPManager", kIPCClientName};
    std::atomic<IPTPClientNotifyCallback*> notify_{nullptr};
    std::atomic<IPTPOAppNotifyCallback*> ptpo_notify_{nullptr};
    std::atomic<bool> slave_{false};

    std::mutex id_mutex_;
    int message_id_ = 0;

    // Each start of the check loop has its own number, so that a check
    // message left from an earlier start ends rather than running twice.
    std::atomic<uintptr_t> check_generation_{0};
    std::atomic<bool> checking_{false};
};
