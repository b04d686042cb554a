#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BaseMessenger.h"
#include "IAutomationHost.h"
#include "IPTPClientNotifyCallback.h"
#include "ISEPClientNotifyCallback.h"
#include "IPairingInfoReceiver.h"
#include "IZarniLocalDeviceCallback.h"
#include "ISubDeviceHost.h"
#include "IZarniDeviceCallback.h"
#include "IZarniEventListenerCallback.h"
#include "IZarniGateway.h"
#include "ThreadClient.h"
#include "ZarniBaseDevice.h"
#include "ZarniLocalTopic.h"
#include "ZarniResult.h"
#include "ZarniSubDeviceManager.h"

class PTPManager;
class IZarniLocalApp;
class ZarniAutomation;
class SEPManager;
class XByteBuf;
class XDeviceDataPoint;
class ZarniEventListener;
class ZarniSNDeviceClient;

// The gateway's own cloud device and the centre of the working process: it
// activates the gateway and brings it online, keeps its datapoints in step,
// runs the reconnect check and the online follow-up, and reports the
// gateway's state to the application and the plug-ins. It owns the
// sub-devices: plug-in devices become sub-devices activated and online at
// the platform, and the cloud's results and requests for them are routed to
// them. It owns the link to the scene engine too (not in slave mode).
//
// Calls arrive from the message centre, the two worker loops, the cloud
// client's callbacks, the plug-in IPC thread and the HTTP pool's events.
// entry_mutex_ guards the gateway's own state; it is never held while
// waiting on another thread (joining loops, destroying the cloud client or
// the plug-in manager) nor while publishing, since the MQTT library's
// callback thread may be waiting for it. Sub-devices and their manager keep
// locks of their own and never take it.
class ZarniGatewayCore : public ZarniBaseDevice,
                         public BaseMessenger,
                         public IZarniEventListenerCallback,
                         public IZarniDeviceCallback,
                         public IPTPClientNotifyCallback,
                         public ISEPClientNotifyCallback,
                         public ISubDeviceHost,
                         public IZarniGateway,
                         public IAutomationHost,
                         public IZarniLocalDeviceCallback,
                         public IPairingInfoReceiver,
                         public ThreadClient {
public:
    static constexpr int kMessengerId = 0x1000;
    enum Message {
        kMsgStartDevice = 0x10003,
        kMsgConnecting = 0x10008,
        kMsgOnline = 0x10009,
        kMsgDisconnected = 0x10010,
        kMsgPrepareSubDeviceTopic = 0x10011,
        kMsgStartAppMode = 0x10013,
        kMsgOptEvent = 0x10014,
        kMsgActivateAgain = 0x10015,
        kMsgSubDeviceActivateAgain = ZarniSubDeviceManager::kMsgActivateRetry,
        kMsgStartDeviceAgain = 0x10017,
        kMsgOnlineAgain = 0x10018,
        kMsgSubDeviceOnlineAgain = ZarniSubDeviceManager::kMsgOnlineRetry,
    };
    // What the core does with a sub-device the platform does not know.
    enum NoDeviceHandling {
        kNoDeviceDelete = 0,
        kNoDeviceReset = 1,
    };
    // "/device/delete" codes.
    enum PluginDeleteCode {
        kDeleteUnknownAtActivation = 1,
        kDeleteUnknownAtOnline = 2,
    };
    enum GatewayEvent {
        kGwEventOnline = 1,
        kGwEventDisconnected = 2,
        kGwEventConnecting = 3,
        kGwEventStopping = 4,
        kGwEventCloudTime = 5,
        kGwEventTemplate = 8,
    };
    static constexpr int kActivationRetryMs = 30000;
    static constexpr int kStartRetryMs = 1000;
    static constexpr int kOnlineRetryMs = 5000;
    static constexpr int kReconnectCheckMs = 10000;
    static constexpr int kFollowUpMs = 500;
    // Answer to a cloud set for a sub-device whose entry types do not fit.
    static constexpr int kSetTypeMismatch = 4;
    static constexpr int kSubDeviceOffline = 0;
    // A ticket row given up for newer ones (0 open, 2 used).
    static constexpr int kTicketWithdrawn = 3;
    static constexpr const char* kQrCodeDataPoint = "$1002";

    // Creates the instance from the property store on first use; with
    // reinit, refreshes the run-mode members of an existing one.
    static ZarniGatewayCore* GetInstance(bool reinit);
    static ZarniGatewayCore* GetInstanceOnly();
    static void FreeInstance();

    ZarniGatewayCore();
    ~ZarniGatewayCore() override;

    int InitGateway(const std::string& product_id, const std::string& product_key, const std::string& mac,
                    const std::string& serial_number, const std::string& certification_id,
                    const std::string& certification_key, const std::string& platform_token);
    int StartGateway();
    // Stops the loops, the cloud client and the posted messages before the
    // plug-in manager and the IPC connection they use are freed; then saves
    // and frees the sub-devices, which nothing uses any more.
    void StopGateway();

    bool IsGatewayOnline() const override { return online_; }
    void SetGatewayOnline(bool online);
    void SetReportVersionUpgrade(bool report, int old_version, int new_version);
    bool IsReportVersionUpgrade() const { return report_upgrade_; }
    void SetUnpairDelDevice(int value) { unpair_del_device_ = value; }
    void SetSoftwareVersion(int version) { software_version_ = version; }
    void ReSetGatewayDeviceId();
    int SendGWEventToPTPO(int code);
    std::string toString() const;
    bool IsGatewaySelf(const std::string& product_id, const std::string& mac) const;
    std::string GetCurServerTimeString() const;
    const std::string& GetApiPlatformToken() const { return platform_token_; }

    // Gateway datapoints.
    int SetGatewayDataPoint(const XDeviceDataPoint& points, bool report, int64_t time_ms);
    int OnGatewayDataPointUpdate(const std::vector<int>& indexes, const std::string& timestamp);
    int GatewayDataPointUpdate(int index, const std::string& value_text);
    int ReportQRcodeOnOff(int on);
    int OnRecvGatewayDataPointSet(const unsigned char* payload, int length);
    int OnRecvGatewayDataPointGet(ZarniCore_Device* device);
    int OnRecvGatewayProbe(ZarniCore_Device* device);
    int ReportSoftwareUpgrade();
    int GetServerTimetoUpdata();
    int QueryProductInfo(bool force);

    // ZarniBaseDevice
    void OnDeviceConnecting() override;
    void OnMQTTServerConnect() override;
    void OnDeviceDisconnect() override;
    int OnDeviceTicketEvent(int event, void* p, void* q) override;

    // ThreadClient
    int OnThreadRun() override;
    int OnThreadRunSecond() override;

    // IZarniEventListenerCallback
    void OnZarniEvent(int event, void* p1, void* p2, void* p3) override;
    // BaseMessenger
    int OnPostMessage(int message, void* p1, void* p2) override;

    // IZarniDeviceCallback
    int OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result) override;
    int OnInterfaceDeviceOnline(int result, int device_id) override;
    int OnInterfaceDeviceOffline(int result, int device_id) override;
    int OnInterfaceDeviceDataPointSet(int device_id, const unsigned char* payload, int length) override;
    int OnInterfaceDeviceDataPointSet(bool gateway, const _tagZarniCore_DataPoint* points) override;
    int OnInterfaceDeviceDataPointGet(ZarniCore_Device* device) override;
    int OnInterfaceDeviceProbe(ZarniCore_Device* device) override;
    int OnInterfaceDeviceTicketEvent(int device_id, int event, void* p, void* q) override;
    int OnInterfaceDeviceRecvUnknownTopic(const char* topic, int payload_type, const unsigned char* body,
                                          int length) override;
    int OnInterfaceDeviceSysEvent(ZarniCore_SysEvent* event) override;
    int OnInterfaceDeviceUpgradeEvent(int device_type) override;

    // IPTPClientNotifyCallback
    void OnPTPNotifyDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices) override;
    void OnPTPNotifyDeviceNew(const std::string& ptp_id, const PTPDeviceRecord& device) override;
    void OnPTPNotifyDeviceSync(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices) override;
    void OnPTPNotifyDeviceLeft(const std::string& ptp_id, const std::string& product_id,
                               const std::string& mac) override;
    void OnPTPNotifyDeviceOffline(const std::string& ptp_id, const std::string& mac) override;
    void OnPTPNotifyDeviceOptResult(const std::string& ptp_id, const PTPOptResult& result) override;
    void OnPTPNotifyFirmwareCheck(const std::string& ptp_id, const PTPFirmwareCheck& check) override;
    void OnPTPNotifyFirmwareReport(const std::string& ptp_id, const PTPFirmwareReport& report) override;
    void OnPTPNotifyCustomMsg(const std::string& ptp_id, const PTPCustomMessage& message) override;
    void OnPTPNotifyOptEvent(int event_code, const std::string* param1) override;
    void OnPTPNotifyPluginRemoved(const std::string& ptp_id) override;
    void OnPTPRequestServerTime() override;
    PTPGatewayStatus GetPTPGatewayStatus() override;

    // ISEPClientNotifyCallback
    SEPGatewayIdentity GetSEPGatewayIdentity() const override;
    bool IsSEPGatewayOnline() const override { return online_; }
    bool IsSEPGatewaySelf(const void* device) const override { return device == static_cast<const void*>(this); }
    XDeviceDataPoint CopySEPGatewayDataPoints() const override;
    ZarniSubDeviceManager* GetSEPSubDeviceManager() override { return &sub_devices_; }
    ZarniProductManager* GetSEPProductManager() override;
    // The scene engine link's token timer, on every pass of the second loop.
    void QHBSceneAccessTokenManager();

    // ISubDeviceHost
    int GetGatewayDeviceID() const override { return GetDeviceID(); }
    std::string GetGatewayDeviceClientID() const override { return GetDeviceClientID(); }
    ZarniDeviceClient* GetCloudDeviceClient() const override { return GetDeviceClient(); }
    ZarniProductManager* GetProductManager() const override;
    int GetSNuseMAC() const override { return sn_use_mac_; }
    int GetDevNoBndPTP() const override { return dev_nobind_ptp_; }
    bool IsSubDeviceBelongToCategory(int category_id, const std::string& product_id,
                                     const std::string& mac_hex) override;
    void PostSubDeviceMessage(int message, const std::shared_ptr<ZarniSubDevice>& device, int delay_ms) override;
    // 0 once the plug-in manager sent the set; -138 without a plug-in
    // manager, or its refusal.
    int SetSubDeviceDataPoint(ZarniSubDevice& device, const XDeviceDataPoint& points) override;
    int OnSubDeviceFirmwareCheckResult(ZarniSubDevice& device, uint16_t message_id, const char* text) override;
    int OnSubDeviceFirmwareReportResult(ZarniSubDevice& device, uint16_t message_id, const char* text) override;
    // Local apps by their raw session id. An app that is gone is skipped.
    bool IsLocalAppConnected(const std::string& app_session_id) override;
    int GetLocalAppProtocolVersion(const std::string& app_session_id) override;
    // Events of kinds 6 and 7: to that app and "$v", or "$v" alone without one.
    void OnSyncDeviceState(const std::string* app_session_id, const std::string& mac_hex,
                           const std::string& product_id, int state) override;
    void OnSyncOptResult(const std::string* app_session_id, const std::string& mac_hex,
                         const std::string& product_id, int type, int code, const std::string& text) override;
    // -126 when the app is gone.
    int PublishToLocalApp(const std::string& app_session_id, const std::vector<unsigned char>& payload) override;

    // IZarniLocalDeviceCallback: the local apps of the gateway's own device
    // side. Their requests are served on the SN receive thread, which calls
    // in without holding a lock of the SN layer; an app pointer is used only
    // during the call it came with.
    void OnInterfaceLocalDeviceEvent(const ZarniLocalDeviceEvent& event) override;
    void OnInterfaceLocalAppConnect(IZarniLocalApp* app) override;
    void OnInterfaceLocalAppDisconnect(IZarniLocalApp* app, int code) override;
    void OnInterfaceLocalAppSessionOpen(IZarniLocalApp* app) override;
    void OnInterfaceLocalAppSessionClose(IZarniLocalApp*, int) override {}
    void OnInterfaceTopicRegister(IZarniLocalApp*, const char*, int) override {}
    void OnInterfaceTopicPublish(IZarniLocalApp*, const char*, int) override {}
    void OnInterfaceRecvMessage(IZarniLocalApp* app, const char* topic, const unsigned char* data,
                                int length) override;
    // 0: the last pairing id; 1: the next one (-1 above 65534); 2: store it
    // as "gateway.pairingid.last" (-3 when that failed); others -2.
    int OnLocalGetPairIdEvent(int event) override;
    int OnLocalPairEvent(int event, const ZarniPairingInfo& info) override;
    int OnLocalTicketEvent(int event, ZarniCore_DeviceTicket& record) override;
    int OnLocalDataPointSet(const unsigned char* data, int length) override;
    int OnLocalDataPointGet(const std::vector<int>& indexes, std::vector<unsigned char>& out) override;
    int GetLocalDeviceCloudID() override { return GetDeviceID(); }
    using ZarniBaseDevice::OnLocalGetPairIdEvent;
    using ZarniBaseDevice::OnLocalPairEvent;

    // IPairingInfoReceiver: a stored pairing, into the device side's table.
    int AddPairingInfo(unsigned short pairing_id, const unsigned char* signature, unsigned short length) override;
    int DelPairingInfo(unsigned short pairing_id);
    int ResetPairingInfo();
    // Null in slave mode or without the local UDP service.
    ZarniSNDeviceClient* GetLocalDevice() const { return local_device_.get(); }
    // The slave's app client number; 0 before app mode started.
    int GetAppClientNumber() const { return app_client_number_; }

    ZarniSubDeviceManager& GetSubDeviceManager() { return sub_devices_; }
    // Asks the application for its sync-without-push choice; null product
    // and MAC ask about every sub-device.
    void GetSubDeviceSyncNoPush(const char* product_id, const char* mac);

    // IZarniGateway
    void SetZarniGatewayCallback(IZarniGatewayCallback* callback) override { app_callback_ = callback; }
    int SetZarniGatewayDatapoint(const _tagZarniCore_DataPoint* points, bool applied, int64_t time_ms) override;
    // Hands the values to the device's plug-in and reports them: 0, -101 for
    // a missing device or list, 1 for a device not known, or the plug-in
    // manager's refusal.
    int SetZarniGatewaySubDeviceDatapoint(const ZarniCore_Device* device,
                                          const _tagZarniCore_DataPoint* points) override;
    int SetZarniGatewaySubDevicesSyncNoPush(bool on, const char* product_id, const char* mac) override;
    // A "/device/sync" or "/devices" document from the application: taken
    // as from a plug-in, with no plug-in recorded. 0, or -101 for a text
    // that is not a usable document.
    int SetZarniGatewayPTPSyncString(const std::string& text) override;
    int SetZarniGatewayPTPDevicesString(const std::string& text) override;

    // IAutomationHost
    int ExecuteDeviceDataPoints(const std::string& product_id, const std::string& mac,
                                const XDeviceDataPoint& points) override;
    int ExecuteCategoryProductDataPoints(unsigned category_id,
                                         const std::map<std::string, XDeviceDataPoint>& products) override;
    bool HasSubDevice(const std::string& product_id, const std::string& mac) override;
    std::vector<DeviceId> ListSubDevices() override;
    bool DescribeEventDevice(void* first, void* third, EventDevice& device, XDeviceDataPoint& points) override;

    // Relayed app requests: "$q/{id}" and "$r/{id}" once online; the answers
    // go to "$s/{id}".
    void SubscribeGatewayCloudTopics();
    // A module or sub-device request; app is null for one the cloud relayed.
    void OnRecvTopicModule(IZarniLocalApp* app, int payload_type, const unsigned char* payload, int length);
    void OnRecvTopicSubDevice(IZarniLocalApp* app, int payload_type, const unsigned char* payload, int length);
    // The answer framed with its type and length: to the app's result
    // topic, or without one wrapped as outer type 28 to "$s/{id}".
    int PublishResponse(IZarniLocalApp* app, const XByteBuf& body, int type);
    // An event to the app's event topic (with an app) and, wrapped as outer
    // type 31, to "$v/{id}".
    int PublishSubDeviceEvent(IZarniLocalApp* app, const XByteBuf& body, int type);
    // The template filled with the app's session id, encrypted with its
    // session key; -126 when the app has no session or no key.
    int PublishTopicToLocalApp(IZarniLocalApp* app, const char* topic_template, int qos, const char* data,
                               unsigned length);
    int PublishTopicToCloud(const char* topic, int qos, const char* data, unsigned length);
    // A plug-in's custom message as type 102 to one app, or the cloud.
    int OnSendTransparentToApp(IZarniLocalApp* app, int message_type, const std::string& text);
    // The app's raw session id; empty without a session.
    static std::string LocalAppSessionId(IZarniLocalApp* app);
    ZarniAutomation* GetAutomation() const { return automation_ptr_.load(); }

    int GetRunMode() const { return run_mode_; }
    // How long the activation retry waits; tests shorten it.
    void SetActivationRetryMs(int ms) { activation_retry_ms_ = ms; }
    void SetNoDeviceHandleMode(int mode) { nodevice_handle_mode_ = mode; }

private:
    using Guard = std::lock_guard<std::recursive_mutex>;
    using DevicePtr = ZarniSubDeviceManager::DevicePtr;

    void ReadModeProperties();
    // The device side for local apps: made once the identity is known,
    // with the stored pairings; freed after it was stopped.
    void InitLocalDevice();
    void FreeLocalDevice();
    // A slave's start: the app client with the local gateway side, which
    // advertises until it finds its master; freed before the plug-in
    // manager it uses.
    void StartAppMode();
    void FreeAppClient();
    bool IsSlave() const { return run_mode_ == kRunModeSlave; }
    void SendGatewayEvent(int code, const std::string& text, bool to_plugins);
    void OnActivationSucceeded(int device_id, const std::string& key);
    void OnGatewayOnlineResult(int code);
    void OnCloudTime(XByteBuf& in);
    void OnSceneUpdates(XByteBuf& in);
    void OnTemplate(const char* product_id, const char* json);
    void OnFirmwareCheckResult(const char* mac, const uint16_t* message_id, const char* text);
    void OnFirmwareReportResult(const char* mac, const uint16_t* message_id, const char* date);
    void SendUpgradeInfoToPlugins(int callcode);
    void ScheduleActivationRetry();
    void RunReconnectCheck();
    void RunOnlineFollowUp();
    // The scene engine link: created and bound at start (not in slave mode),
    // destroyed at stop once nothing can call it any more.
    void StartSceneLink();
    void StopSceneLink();
    void SendSceneStatus(int online);
    void SendSceneUpdate();
    void StoreQrSwitch(bool on);
    int FillGatewayDataPoints(ZarniCore_Device* device);
    // The plug-in that asked for the gateway's last firmware check or report.
    std::string FirmwarePtp() const;

    // Local apps.
    std::shared_ptr<ZarniSNDeviceClient> LocalDeviceHeld() const;
    std::shared_ptr<IZarniLocalApp> LocalAppBySession(const std::string& app_session_id);
    std::vector<std::shared_ptr<IZarniLocalApp>> LocalAppsWithSession();
    static XByteBuf OptResultBody(const std::string& mac_hex, const std::string& product_id, int type, int code,
                                  const std::string& text);
    void SendDeviceEvent(const std::string* app_session_id, const XByteBuf& event);
    void SendCustomMessageToApps(int message_type, const std::string& text);
    void SendOptResultToApps(int type, int code, const std::string& text);
    void DropSessionsOfAppsGone();
    // Local app requests.
    void SubscribeLocalAppTopics(IZarniLocalApp* app);
    void RegisterLocalAppTopics(IZarniLocalApp* app, std::initializer_list<int> types);
    // A message on a device topic that names a sub-device, by its client id
    // or by one of its sessions, goes to that sub-device.
    bool RouteToSubDevice(const char* topic, const unsigned char* data, int length);
    // The sub-device a topic of type 1 or 8 names by its client id; true
    // when found. The type is stored either way.
    bool FindSubDeviceByTopicClient(const char* topic, eLocalTopicType& type, DevicePtr& device);
    // The sub-device one of whose sessions a session topic names, with that
    // session id; true when found.
    bool FindSubDeviceByTopicSession(const char* topic, eLocalTopicType& type, DevicePtr& device,
                                     std::string& sub_session_hex);
    void OnRecvTransparentToGW(IZarniLocalApp* app, const unsigned char* payload, int length);
    void OnRecvTransparentToAppResult(const unsigned char* payload, int length);
    // The answer's type with the answer built; 0 for no answer.
    int ProcessSubDeviceRequest(IZarniLocalApp* app, int payload_type, const unsigned char* payload, int length,
                                XByteBuf& answer);
    // MAC and product id; false when unreadable or no such sub-device.
    bool ReadDeviceReference(XByteBuf& in, DevicePtr& device);
    void ProcessTopicDevicePair(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out);
    void ProcessTopicDevicesGet(uint32_t message_id, uint16_t sequence, XByteBuf& out);
    void ProcessTopicDeviceSearch(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out);
    void RetryActivationOnSearch(const DevicePtr& device);
    void ProcessTopicDeviceUnpair(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out);
    void ProcessTopicAttributeGet(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out);
    void ProcessTopicAttributeSet(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out);
    void ProcessTopicDeviceTicketGet(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out);
    // One answered ticket item (false: left out of the answer).
    bool AnswerTicketItem(const unsigned char* item, int length, XByteBuf& out);
    // The handshake's result; on 0 the session id and key are written.
    uint8_t ProcessLocalTopicDeviceHandshake(IZarniLocalApp* app, XByteBuf& in, XByteBuf& out);
    void TakeSessionTopicRange(IZarniLocalApp* app, XByteBuf& in, const std::string& sub_session_hex);
    void PostTopicPreparation(const DevicePtr& device, const std::string& app_session,
                              const std::string& sub_session_hex);
    void OnPrepareSubDeviceTopic(void* token);
    void OnRecvTopicSubDeviceOperation(int payload_type, const unsigned char* payload, int length);

    // Sub-devices.
    DevicePtr SubDevice(int device_id);
    void OnSubDeviceActivationFailed(int code, const std::string& mac);
    void OnSubDeviceOnlineResult(int code, int device_id);
    // The platform does not know the device: the plug-ins are told to
    // delete it, and it is deleted here.
    void ForgetSubDevice(const DevicePtr& device, int delete_code);
    void OnSubDeviceMessage(int message, void* token);
    DevicePtr TakeRetry(void* token);
    void OnSubDeviceDataPointEvent(ZarniSubDevice* device, const std::vector<int>& indexes);
    // A plug-in changes only the devices it brought in; a device that no
    // plug-in holds becomes the sender's. An empty ptp_id is the
    // application, which may change any.
    bool ClaimSubDevice(ZarniSubDevice& device, const std::string& ptp_id);
    DevicePtr AddPluginDevice(const std::string& ptp_id, const PTPDeviceRecord& record, bool full_list);
    void AddListedDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices);
    // The device once added; null when it was refused.
    DevicePtr AddNewDevice(const std::string& ptp_id, const PTPDeviceRecord& record);
    void SyncDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices);
    void SyncGatewaySelf(const PTPDeviceRecord& record);
    void SyncSubDevice(ZarniSubDevice& device, const PTPDeviceRecord& record);
    std::vector<int> ApplyPluginDataPoints(ZarniSubDevice& device, const std::vector<PTPDataPointUpdate>& points);
    void ChangeSubDeviceState(ZarniSubDevice& device, int state, bool only_when_changed);
    static void SetPushFlag(ZarniSubDevice& device, const std::optional<bool>& push);
    // A plug-in document handed in by the application; refused in slave
    // mode, which keeps no sub-devices.
    bool ReadApplicationDocument(const std::string& text, Json::Value& document) const;
    // 0 when every entry of an application's device document was read;
    // ZARNI_ERR_MALFORMED, with each skipped entry logged, when some were
    // left out (the others were handled).
    int ApplicationEntriesResult(const char* what, const std::vector<std::string>& skipped) const;

    // Loads the categories and triggers and links the trigger engine; not in
    // slave mode.
    void InitAutomation();
    void StopAutomation();

    mutable std::recursive_mutex entry_mutex_;
    std::unique_ptr<ZarniAutomation> automation_;
    std::atomic<ZarniAutomation*> automation_ptr_{nullptr};
    std::atomic<IZarniGatewayCallback*> app_callback_{nullptr};
    std::unique_ptr<PTPManager> ptp_manager_;
    std::atomic<PTPManager*> ptp_{nullptr};
    std::unique_ptr<SEPManager> sep_manager_;
    std::atomic<SEPManager*> sep_{nullptr};
    ZarniEventListener* listener_ = nullptr;

    std::atomic<bool> online_{false};
    std::atomic<bool> reconnect_pending_{false};
    std::atomic<bool> follow_up_pending_{false};
    std::atomic<bool> stopping_{false};
    int64_t first_loop_ms_ = 0;
    int64_t second_loop_ms_ = 0;

    std::atomic<bool> report_upgrade_{false};
    int old_version_ = 0;
    int new_version_ = 0;
    int software_version_ = 0;
    int unpair_del_device_ = 0;
    std::string cloud_time_;
    uint16_t product_query_ = 0;
    std::string platform_token_;
    std::string firmware_ptp_;
    std::vector<unsigned> tickets_pending_;
    std::atomic<int> activation_retry_ms_{kActivationRetryMs};
    std::atomic<bool> activation_retry_pending_{false};

    int run_mode_ = 0;
    int slave_allow_ = 0;
    int detected_mode_ = kDefaultDetectedMode;
    std::atomic<int> nodevice_handle_mode_{0};
    int sn_use_mac_ = 0;
    int dev_nobind_ptp_ = 0;
    int use_qrcode_ = 0;

    // Shared so that a plug-in or message-centre call that found it keeps it
    // while the stop frees it.
    std::shared_ptr<ZarniSNDeviceClient> local_device_;
    std::atomic<int> pairing_id_last_{1};
    std::atomic<int> app_client_number_{0};

    ZarniSubDeviceManager sub_devices_{this};
    // Sub-devices posted for a retry, by the token the message carries: a
    // device deleted meanwhile is skipped rather than used after it went.
    std::mutex retry_mutex_;
    uintptr_t next_retry_ = 0;
    std::map<uintptr_t, std::weak_ptr<ZarniSubDevice>> retries_;
    struct TopicPreparation {
        std::string app_session;
        std::string sub_session_hex;
    };
    std::map<uintptr_t, TopicPreparation> preparations_;
};
