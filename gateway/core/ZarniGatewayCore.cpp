#include "SettingKeys.h"
#include "ZarniGatewayCore.h"

#include <algorithm>
#include <ctime>

#include <json/json.h>

#include "CoreDatabase.h"
#include "IPCManager.h"
#include "PTPManager.h"
#include "PTPMessageParser.h"
#include "Property.h"
#include "XByteBuf.h"
#include "XDataPoint.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"
#include "ZarniCoreApi.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniIdentifiers.h"
#include "ZarniNetwork.h"
#include "ZarniProductManager.h"
#include "ZarniSubDevice.h"

namespace {

constexpr int kEventTemplate = 1;
constexpr int kEventDataPoints = 2;
constexpr int kEventFirmwareCheck = 3;
constexpr int kEventFirmwareReport = 4;
constexpr int kListenedEvents[] = {kEventTemplate, kEventFirmwareCheck, kEventFirmwareReport, kEventDataPoints};

constexpr int kSysEventCloudTime = 4;
constexpr int kSysEventKickOff = 5;
constexpr int kSysEventScenes = 7;
constexpr int kMaxSceneIdLength = 98;

constexpr int kUpgradeInfoAvailable = 1;
constexpr int kUpgradeInfoCurrent = 2;

std::mutex g_instance_mutex;
std::unique_ptr<ZarniGatewayCore> g_instance;

int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }

std::string Today()
{
    std::string date;
    ZarniCore_Utils::GetCurrentDateString(date);
    return date;
}

CoreDatabase* Database() { return CoreDatabase::GetInstance(); }

} // namespace

ZarniGatewayCore* g_gateway_instance_ = nullptr;

ZarniGatewayCore* ZarniGatewayCore::GetInstance(bool reinit)
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    if (!g_instance || reinit) {
        ZarniCore_Config config;
        Property* property = Property::GetInstance();
        property->GetProperty(PropertyKey::kRunMode, config.run_mode, 0);
        property->GetProperty(PropertyKey::kUseInner, config.use_inner, 1);
        property->GetProperty(PropertyKey::kCmSsl, config.use_tls, false);
        property->GetProperty(PropertyKey::kLogLevel, config.log_level, 100);
        ZarniCore_Init(&config);
    }
    if (!g_instance) {
        g_instance = std::make_unique<ZarniGatewayCore>();
        g_gateway_instance_ = g_instance.get();
        return g_instance.get();
    }
    if (reinit) {
        g_instance->ReadModeProperties();
    }
    return g_instance.get();
}

ZarniGatewayCore* ZarniGatewayCore::GetInstanceOnly()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    return g_instance.get();
}

void ZarniGatewayCore::FreeInstance()
{
    std::unique_ptr<ZarniGatewayCore> instance;
    {
        std::lock_guard<std::mutex> guard(g_instance_mutex);
        instance = std::move(g_instance);
        g_gateway_instance_ = nullptr;
    }
    if (instance) {
        instance->StopGateway();
    }
    instance.reset();
    ZarniEventCenter::FreeInstance();
}

ZarniGatewayCore::ZarniGatewayCore() : ZarniBaseDevice(E_DEVICE_TYPE_GATEWAY), BaseMessenger(kMessengerId)
{
    ReadModeProperties();
}

ZarniGatewayCore::~ZarniGatewayCore()
{
    StopGateway();
    CloseCloudClient();
}

void ZarniGatewayCore::ReadModeProperties()
{
    Property* property = Property::GetInstance();
    property->GetProperty(PropertyKey::kRunMode, run_mode_, 0);
    property->GetProperty(PropertyKey::kSlaveAllow, slave_allow_, 0);
    property->GetProperty(PropertyKey::kDetectedMode, detected_mode_, kDefaultDetectedMode);
    int nodevice_handle_mode = 0;
    property->GetProperty(PropertyKey::kNoDeviceHandleMode, nodevice_handle_mode, 0);
    nodevice_handle_mode_ = nodevice_handle_mode;
    property->GetProperty(PropertyKey::kSnUseMac, sn_use_mac_, 0);
    property->GetProperty(PropertyKey::kUseQrCode, use_qrcode_, 0);
    property->GetProperty(PropertyKey::kDevNoBindPtp, dev_nobind_ptp_, 0);
}

int ZarniGatewayCore::InitGateway(const std::string& product_id, const std::string& product_key,
                                  const std::string& mac, const std::string& serial_number,
                                  const std::string& certification_id, const std::string& certification_key,
                                  const std::string& platform_token)
{
    Guard guard(entry_mutex_);
    InitDevice(product_id, product_key, mac, serial_number, software_version_, certification_id, certification_key);
    if (IsSlave()) {
        return 0;
    }
    CoreDatabase* db = Database();
    db->LoadTicketsFromDB(tickets_pending_);
    GetTickets().SetTickets(std::vector<uint32_t>(tickets_pending_.begin(), tickets_pending_.end()));
    platform_token_ = platform_token;
    ZarniProductManager::GetInstance()->SetPlatformToken(platform_token);
    if (ZarniDeviceClient* client = GetDeviceClient()) {
        client->SetZarniDeviceCallback(this);
    }
    int device_id = 0;
    std::string device_key;
    db->GetGatewayProperty(PropertyKey::kDeviceId, device_id, 0);
    db->GetGatewayProperty(PropertyKey::kDeviceKey, device_key, "");
    if (device_id > 0 && !device_key.empty()) {
        SetDeviceConnectInfo(device_id, device_key);
    }
    return 0;
}

int ZarniGatewayCore::StartGateway()
{
    Guard guard(entry_mutex_);
    stopping_ = false;
    auto ptp = std::make_unique<PTPManager>();
    ptp->SetPTPClientNotifyCallback(this);
    ptp->InitIPCInterface();
    ptp_ = ptp.get();
    ptp_manager_ = std::move(ptp);
    if (!IsSlave()) {
        // Before any cloud or plug-in message can name one of them.
        int rc = sub_devices_.LoadSubDevices();
        XLOG_INFO("ZarniGatewayCore loaded %d sub-devices (%d %s)", sub_devices_.GetSubDeviceCount(), rc,
                  ZarniResultText(rc));
        listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
        if (listener_) {
            listener_->SetListenerCallback(this);
            for (int event : kListenedEvents) {
                listener_->SubscribeEvent(event);
            }
        }
        GetSubDeviceSyncNoPush(nullptr, nullptr);
    }
    QueryProductInfo(false);
    Database()->SetGatewayProperty(PropertyKey::kApplicationStart, static_cast<int64_t>(NowMs()));
    if (IsSlave()) {
        XLOG_INFO("ZarniGatewayCore slave mode: local side only");
        return 0;
    }
    first_loop_ms_ = NowMs();
    second_loop_ms_ = first_loop_ms_;
    StartThreadClient();
    StartSecondThreadClient();
    PostMessage(kMsgStartDevice);
    return 0;
}

void ZarniGatewayCore::StopGateway()
{
    if (stopping_.exchange(true)) {
        return;
    }
    // Nothing below may wait while holding the entry lock: the threads being
    // stopped may be waiting for it.
    ZarniEventListener* listener = nullptr;
    {
        Guard guard(entry_mutex_);
        listener = listener_;
        listener_ = nullptr;
    }
    if (listener) {
        for (int event : kListenedEvents) {
            listener->UnsubscribeEvent(event);
        }
        if (ZarniEventCenter* centre = ZarniEventCenter::GetInstanceOnly()) {
            centre->FreeZarniEventListener(listener);
        }
    }
    StopThreadClient();
    StopSecondThreadClient();
    StopDevice();
    CloseCloudClient();
    BaseMessenger::Uninit();
    ptp_ = nullptr;
    std::unique_ptr<PTPManager> ptp;
    {
        Guard guard(entry_mutex_);
        ptp = std::move(ptp_manager_);
    }
    if (ptp) {
        ptp->UninitIPCInterface();
    }
    ptp.reset();
    IPCManager::FreeInstance();
    online_ = false;
    // Every thread that could reach a sub-device has ended.
    sub_devices_.SaveSubDevices(true);
    std::lock_guard<std::mutex> guard(retry_mutex_);
    retries_.clear();
}

void ZarniGatewayCore::SetGatewayOnline(bool online)
{
    online_ = online;
    if (online) {
        SendUpgradeInfoToPlugins(kUpgradeInfoCurrent);
    }
}

void ZarniGatewayCore::SetReportVersionUpgrade(bool report, int old_version, int new_version)
{
    Guard guard(entry_mutex_);
    report_upgrade_ = report;
    old_version_ = old_version;
    new_version_ = new_version;
    software_version_ = new_version;
}

void ZarniGatewayCore::SendUpgradeInfoToPlugins(int callcode)
{
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        return;
    }
    ptp->SendUpgradeInfoPTPO(GetProductID(), GetMacHex(), GetDeviceKey(), GetDeviceID(), software_version_,
                             callcode);
}

int ZarniGatewayCore::SendGWEventToPTPO(int code)
{
    PTPManager* ptp = ptp_.load();
    return ptp ? ptp->SendGWEventToPTPO(code, GetMacHex().c_str()) : ZARNI_ERR_PTP_NOT_READY;
}

void ZarniGatewayCore::SendGatewayEvent(int code, const std::string& text, bool to_plugins)
{
    if (IZarniGatewayCallback* app = app_callback_.load()) {
        app->OnGatewayEvent(code, text.c_str());
    }
    if (!to_plugins) {
        return;
    }
    if (PTPManager* ptp = ptp_.load()) {
        ptp->SendGWEventToPTPO(code, text.c_str());
    }
}

std::string ZarniGatewayCore::toString() const
{
    return ZarniCore_Utils::string_format("ZarniGatewayCore %s", GetMacHex().c_str());
}

bool ZarniGatewayCore::IsGatewaySelf(const std::string& product_id, const std::string& mac) const
{
    return product_id == GetProductID() && EqualToMac(mac);
}

std::string ZarniGatewayCore::GetCurServerTimeString() const
{
    Guard guard(entry_mutex_);
    return cloud_time_;
}

void ZarniGatewayCore::ReSetGatewayDeviceId()
{
    Guard guard(entry_mutex_);
    SetDeviceConnectInfo(0, "");
    CoreDatabase* db = Database();
    db->SetGatewayProperty(PropertyKey::kDeviceId, 0);
    db->SetGatewayProperty(PropertyKey::kDeviceKey, "");
    db->SetGatewayProperty(PropertyKey::kDeviceActivationDate, "");
    db->SetGatewayProperty(PropertyKey::kDeviceLastResetDate, Today());
    DeviceActivation();
    ScheduleActivationRetry();
}

void ZarniGatewayCore::ScheduleActivationRetry()
{
    // One retry chain at a time, however often the connection comes back.
    if (!activation_retry_pending_.exchange(true)) {
        PostMessageDelay(kMsgActivateAgain, activation_retry_ms_);
    }
}

int ZarniGatewayCore::QueryProductInfo(bool force)
{
    return ZarniProductManager::GetInstance()->QueryDeviceProductDatapoints(*this, product_query_, force);
}

// Connection notifications, on the cloud client's thread.

void ZarniGatewayCore::OnDeviceConnecting()
{
    XLOG_INFO("ZarniGatewayCore connecting...");
    PostMessageDelay(kMsgConnecting, 200);
}

void ZarniGatewayCore::OnMQTTServerConnect()
{
    Guard guard(entry_mutex_);
    XLOG_INFO("ZarniGatewayCore tcp connected to server");
    if (GetDeviceID() > 0) {
        XLOG_INFO("ZarniGatewayCore activated, id: %d, connecting...", GetDeviceID());
        DeviceConnectCM();
        return;
    }
    XLOG_INFO("ZarniGatewayCore not activated, activate device...");
    DeviceActivation();
    ScheduleActivationRetry();
}

void ZarniGatewayCore::OnDeviceDisconnect()
{
    XLOG_INFO("ZarniGatewayCore disconnect from cloud server");
    online_ = false;
    reconnect_pending_ = true;
    PostMessageDelay(kMsgDisconnected, 200);
}

int ZarniGatewayCore::OnDeviceTicketEvent(int event, void* p, void*)
{
    if (!p) {
        return -1;
    }
    auto* record = static_cast<ZarniCore_DeviceTicket*>(p);
    // Kept in the database too, so that a ticket outlives a restart.
    if (event == E_DEVICE_TICKET_NEW) {
        Database()->InsertTicket(IssueTicket(*record), 0);
        return 0;
    }
    uint32_t used = VerifyAndUseTicket(*record);
    if (used != 0) {
        Database()->UpdateTicketState(used, 2);
    }
    return 0;
}

// Worker loops.

int ZarniGatewayCore::OnThreadRun()
{
    if (NowMs() - first_loop_ms_ >= kReconnectCheckMs) {
        first_loop_ms_ = NowMs();
        RunReconnectCheck();
    }
    WaitFor(kReconnectCheckMs);
    return 0;
}

void ZarniGatewayCore::RunReconnectCheck()
{
    if (!reconnect_pending_.exchange(false)) {
        return;
    }
    // The TCP probe waits on the network: no lock around it.
    std::string host = GetCmHost();
    XLOG_INFO("check connect to cloud...[%s]", host.c_str());
    int rc = ZarniNetwork::CheckMqttCanConnect(host.c_str(), static_cast<int>(host.size()), GetCmPort());
    if (rc != 0) {
        reconnect_pending_ = true;
        XLOG_WARN("qhb check connect to cloud fail[%d]!", rc);
        return;
    }
    XLOG_INFO("qhb check connect to cloud suc[%d]!", rc);
    XLOG_INFO("ZarniGatewayCore reconnect to server with thread %lu", static_cast<unsigned long>(pthread_self()));
    if (ReconnectToServer() != 0) {
        reconnect_pending_ = true;
    }
}

int ZarniGatewayCore::OnThreadRunSecond()
{
    if (NowMs() - second_loop_ms_ >= kFollowUpMs) {
        second_loop_ms_ = NowMs();
        RunOnlineFollowUp();
    }
    WaitFor(kFollowUpMs);
    return 0;
}

void ZarniGatewayCore::RunOnlineFollowUp()
{
    if (!follow_up_pending_.exchange(false) || !online_) {
        return;
    }
    {
        Guard guard(entry_mutex_);
        QueryProductInfo(true);
    }
    // Publishing waits for the MQTT library, whose callback thread may be
    // waiting for the entry lock: none of this holds it.
    GetServerTimetoUpdata();
    ReportSoftwareUpgrade();
    int failed = sub_devices_.BringSubDevicesOnline();
    if (failed > 0) {
        XLOG_WARN("ZarniGatewayCore %d sub-devices wait for a retry", failed);
    }
}

// Posted messages, on the message centre's thread.

int ZarniGatewayCore::OnPostMessage(int message, void* p1, void*)
{
    // No entry lock: posted messages never overlap, and most of them
    // publish, which waits for the MQTT library, whose callback thread may
    // be waiting for that lock.
    switch (message) {
    case kMsgStartDevice:
        XLOG_INFO("ZarniGatewayCore start connect to server with thread %lu",
                  static_cast<unsigned long>(pthread_self()));
        [[fallthrough]];
    case kMsgStartDeviceAgain:
        if (StartDevice() != 0) {
            PostMessageDelay(kMsgStartDeviceAgain, kStartRetryMs);
        }
        return 0;
    case kMsgConnecting:
        if (!online_) {
            SendGatewayEvent(kGwEventConnecting, GetMacHex(), true);
        }
        return 0;
    case kMsgOnline:
        SendGatewayEvent(kGwEventOnline, GetMacHex(), true);
        ReportQRcodeOnOff(-1);
        return 0;
    case kMsgDisconnected:
        SendGatewayEvent(kGwEventDisconnected, GetMacHex(), true);
        return 0;
    case kMsgOptEvent:
        XLOG_INFO("ZarniGatewayCore optevent with thread %lu", static_cast<unsigned long>(pthread_self()));
        if (IZarniGatewayCallback* app = app_callback_.load()) {
            app->OnGatewayOptEvent(static_cast<int>(reinterpret_cast<intptr_t>(p1)));
        }
        return 0;
    case kMsgActivateAgain:
        activation_retry_pending_ = false;
        if (GetDeviceID() > 0) {
            return 0;
        }
        XLOG_INFO("ZarniGatewayCore not activated, activate device again...");
        DeviceActivation();
        // Until an identifier arrives, whatever became of this attempt.
        ScheduleActivationRetry();
        return 0;
    case kMsgOnlineAgain:
        if (online_) {
            return 0;
        }
        XLOG_INFO("ZarniGatewayCore online fail, device try online again...");
        DeviceConnectCM();
        return 0;
    case kMsgSubDeviceActivateAgain:
    case kMsgSubDeviceOnlineAgain:
        OnSubDeviceMessage(message, p1);
        return 0;
    default:
        return 0;
    }
}

// Events, on the publisher's thread.

void ZarniGatewayCore::OnZarniEvent(int event, void* p1, void* p2, void* p3)
{
    switch (event) {
    case kEventTemplate:
        OnTemplate(static_cast<const char*>(p1), static_cast<const char*>(p2));
        return;
    case kEventFirmwareCheck:
        OnFirmwareCheckResult(static_cast<const char*>(p1), static_cast<const uint16_t*>(p2),
                              static_cast<const char*>(p3));
        return;
    case kEventFirmwareReport:
        OnFirmwareReportResult(static_cast<const char*>(p1), static_cast<const uint16_t*>(p2),
                               static_cast<const char*>(p3));
        return;
    case kEventDataPoints:
        // The gateway's own updates carry no device.
        if (p1 && p2) {
            OnSubDeviceDataPointEvent(static_cast<ZarniSubDevice*>(p1), *static_cast<const std::vector<int>*>(p2));
        }
        return;
    default:
        return;
    }
}

void ZarniGatewayCore::OnTemplate(const char* product_id, const char* json)
{
    if (!product_id || GetProductID() != product_id) {
        return;
    }
    std::string text = json ? json : "";
    XLOG_INFO("%s got datapoint info %s", toString().c_str(), text.c_str());
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = reader->parse(text.data(), text.data() + text.size(), &document, &errors);
    {
        Guard guard(entry_mutex_);
        if (!parsed || GetDeviceDataPoint().ReadFromJson(document) != 0) {
            XLOG_WARN("%s got invalid datapoint info ", toString().c_str());
            return;
        }
        if (ZarniDeviceClient* client = GetDeviceClient()) {
            ZarniCoreDataPointList list(GetDeviceDataPoint());
            client->BuildDataPointFromList(list.Head());
        }
    }
    SendGatewayEvent(kGwEventTemplate, GetMacHex(), true);
    ReportQRcodeOnOff(-1);
}

void ZarniGatewayCore::OnFirmwareCheckResult(const char* mac, const uint16_t* message_id, const char* text)
{
    if (!mac || !message_id || !EqualToMac(mac)) {
        return;
    }
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "OnGatewayFirmwareCheckResult");
        return;
    }
    ptp->SendDeviceFirmwareCheckResult(FirmwarePtp(), GetProductID(), GetMacHex(), *message_id, text);
}

void ZarniGatewayCore::OnFirmwareReportResult(const char* mac, const uint16_t* message_id, const char* date)
{
    if (!mac || !message_id || !EqualToMac(mac)) {
        return;
    }
    XLOG_INFO("%s got firmware report result,start date:%s", mac, date ? date : "");
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "OnGatewayFirmwareReportResult");
        return;
    }
    ptp->SendDeviceFirmwareReportResult(FirmwarePtp(), GetProductID(), GetMacHex(), *message_id, date);
}

std::string ZarniGatewayCore::FirmwarePtp() const
{
    Guard guard(entry_mutex_);
    return firmware_ptp_;
}

// Cloud results.

int ZarniGatewayCore::OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result)
{
    if (!result) {
        return -1;
    }
    std::string mac = result->mac ? ZarniCore_Utils::GetMacHex(result->mac, result->macLength) : std::string();
    const bool gateway = EqualToMac(mac);
    if (result->result != 0) {
        XLOG_WARN("ZarniGatewayCore::OnInterfaceDeviceActivation result %d, mac : %s", result->result, mac.c_str());
        // The gateway's retry posted when the activation went out repeats
        // until an identifier exists; nothing more to schedule for it.
        if (!gateway) {
            OnSubDeviceActivationFailed(result->result, mac);
        }
        return 0;
    }
    XLOG_INFO("ZarniGatewayCore::OnInterfaceDeviceActivation SUCCEED, mac : %s, device id: %d", mac.c_str(),
              result->deviceId);
    std::string key = result->key ? std::string(result->key, result->keyLength) : std::string();
    if (!gateway) {
        sub_devices_.OnDeviceActivated("", mac, result->deviceId, key);
        return 0;
    }
    Guard guard(entry_mutex_);
    OnActivationSucceeded(result->deviceId, key);
    return 0;
}

void ZarniGatewayCore::OnActivationSucceeded(int device_id, const std::string& key)
{
    SetDeviceConnectInfo(device_id, key);
    CoreDatabase* db = Database();
    db->SetGatewayProperty(PropertyKey::kDeviceMac, GetMacHex());
    db->SetGatewayProperty(PropertyKey::kDeviceProductId, GetProductID());
    db->SetGatewayProperty(PropertyKey::kDeviceId, device_id);
    db->SetGatewayProperty(PropertyKey::kDeviceKey, key);
    std::string activated;
    db->GetGatewayProperty(PropertyKey::kDeviceActivationDate, activated, "");
    std::string today = Today();
    if (activated.empty()) {
        db->SetGatewayProperty(PropertyKey::kDeviceActivationDate, today);
    }
    db->SetGatewayProperty(PropertyKey::kDeviceLastResetDate, today);
    DeviceConnectCM();
}

int ZarniGatewayCore::OnInterfaceDeviceOnline(int result, int device_id)
{
    if (result == 0) {
        XLOG_INFO("Device Online Suc!code:%d,deviceid:%d", result, device_id);
    } else {
        XLOG_WARN("Device Online Error!code:%d,deviceid:%d", result, device_id);
    }
    if (device_id != GetDeviceID()) {
        OnSubDeviceOnlineResult(result, device_id);
        return 0;
    }
    Guard guard(entry_mutex_);
    OnGatewayOnlineResult(result);
    return 0;
}

void ZarniGatewayCore::OnGatewayOnlineResult(int code)
{
    switch (code) {
    case 0:
        SetGatewayOnline(true);
        follow_up_pending_ = true;
        PostMessageDelay(kMsgOnline, 500);
        return;
    case 1:
    case 4:
        ReSetGatewayDeviceId();
        return;
    case 2:
    case 3:
        PostMessageDelay(kMsgOnlineAgain, kOnlineRetryMs);
        return;
    default:
        return;
    }
}

int ZarniGatewayCore::OnInterfaceDeviceOffline(int, int) { return 0; }

int ZarniGatewayCore::OnInterfaceDeviceDataPointSet(int device_id, const unsigned char* payload, int length)
{
    if (device_id == GetDeviceID()) {
        Guard guard(entry_mutex_);
        XLOG_INFO("ZarniGatewayCore::OnInterfaceDeviceDataPointSet GW device_id:%d", device_id);
        return OnRecvGatewayDataPointSet(payload, length);
    }
    DevicePtr device = SubDevice(device_id);
    if (!device) {
        return 1;
    }
    XLOG_INFO("ZarniGatewayCore::OnInterfaceDeviceDataPointSet subdevice device_id:%d", device_id);
    int rc = device->OnRecvDeviceDataPoint(payload, length);
    if (rc == ZARNI_ERR_DATA_TYPE_INVALID) {
        return kSetTypeMismatch;
    }
    return rc == 0 ? 0 : 1;
}

int ZarniGatewayCore::OnRecvGatewayDataPointSet(const unsigned char* payload, int length)
{
    if (!payload || length < 1) {
        return 1;
    }
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    uint8_t flag = in.ReadByte();
    if (flag & 0x80) {
        uint16_t name_length = in.ReadUInt16();
        if (in.HasError() || name_length > in.Remaining()) {
            return 1;
        }
        std::string name(name_length, '\0');
        in.ReadBytes(name.data(), name_length);
        XLOG_INFO("%s set device name %s", toString().c_str(), name.c_str());
    }
    if (!(flag & 0x40)) {
        return 0;
    }
    if (!(flag & 0x20)) {
        XLOG_WARN("DataPoint format not supported!");
        return 1;
    }
    XDeviceDataPoint parsed;
    int rc = GetDeviceDataPoint().ParseDataPointSetV2(in, parsed, false);
    if (rc != 0) {
        XLOG_WARN("%s cloud set not readable against the template (%d %s)", toString().c_str(), rc,
                  ZarniResultText(rc));
        QueryProductInfo(true);
        return 1;
    }
    return SetGatewayDataPoint(parsed, false, 0) == 0 ? 0 : 1;
}

int ZarniGatewayCore::SetGatewayDataPoint(const XDeviceDataPoint& points, bool report, int64_t time_ms)
{
    std::vector<int> updated;
    XDeviceDataPoint values;
    {
        Guard guard(entry_mutex_);
        GetDeviceDataPoint().UpdateDataPointSet(points, updated);
        if (updated.empty()) {
            XLOG_WARN("%s SetGatewayDataPoint got null datapoint", toString().c_str());
            QueryProductInfo(true);
            return 0;
        }
        values = GetDeviceDataPoint();
    }
    // Sent from a copy without the entry lock: publishing waits for the MQTT
    // library, whose callback thread may be waiting for that lock.
    ZarniCoreDataPointList list(values, updated);
    if (report) {
        if (ZarniDeviceClient* client = GetDeviceClient()) {
            client->SyncDataPoint(list.Head(), static_cast<uint64_t>(time_ms));
        }
    }
    if (IZarniGatewayCallback* app = app_callback_.load()) {
        app->OnGatewayDatapointUpdate(list.Head());
    }
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_WARN("gateway dp set,but ptp not ready.");
        return 0;
    }
    ptp->SetDevice(nullptr, GetProductID(), GetMacHex(), list.Head());
    return 0;
}

int ZarniGatewayCore::SetZarniGatewayDatapoint(const _tagZarniCore_DataPoint* points, bool applied, int64_t time_ms)
{
    if (!points) {
        return -1;
    }
    std::vector<int> indexes;
    {
        Guard guard(entry_mutex_);
        if (!applied) {
            GetDeviceDataPoint().BuildDataPointFromList(points);
        }
    }
    if (ZarniDeviceClient* client = GetDeviceClient()) {
        client->SyncDataPoint(points, static_cast<uint64_t>(time_ms));
    }
    // Every index of the list, so that a listener misses none.
    for (const _tagZarniCore_DataPoint* point = points; point; point = point->next) {
        indexes.push_back(point->index);
    }
    if (ZarniEventCenter* centre = ZarniEventCenter::GetInstanceOnly()) {
        centre->PublishEvent(kEventDataPoints, nullptr, &indexes, this);
    }
    return 0;
}

int ZarniGatewayCore::OnGatewayDataPointUpdate(const std::vector<int>& indexes, const std::string& timestamp)
{
    ZarniCoreDataPointList list;
    {
        Guard guard(entry_mutex_);
        for (int index : indexes) {
            if (const XDataPoint* point = GetDeviceDataPoint().GetDataPointByDPIndex(index)) {
                list.Append(*point);
            }
        }
    }
    if (!list.Head()) {
        return 0;
    }
    return SetZarniGatewayDatapoint(list.Head(), true, ZarniCore_Utils::TsStringToMillisecond(timestamp));
}

int ZarniGatewayCore::GatewayDataPointUpdate(int index, const std::string& value_text)
{
    Guard guard(entry_mutex_);
    XLOG_DEBUG("D-D-P-U");
    XDataPoint* point = GetDeviceDataPoint().GetDataPointByDPIndex(index);
    if (!point) {
        XLOG_WARN("Gateway DataPoint Update CAN NOT find datapoint %d", index);
        return ZARNI_ERR_NO_SUCH_DATAPOINT;
    }
    point->SetValue(value_text.c_str());
    XLOG_INFO("%s SYNC DataPointUpdate datapoint %d", toString().c_str(), index);
    if (point->GetName() == kQrCodeDataPoint) {
        StoreQrSwitch(point->GetBoolValue());
    }
    return 0;
}

void ZarniGatewayCore::StoreQrSwitch(bool on)
{
    Database()->SetCoreProperty(PropertyKey::kQrOnOff, on ? 1 : 0);
    Property::GetInstance()->SetProperty(PropertyKey::kQrOnOff, on ? 1 : 0);
}

int ZarniGatewayCore::ReportQRcodeOnOff(int on)
{
    int index = 0;
    {
        Guard guard(entry_mutex_);
        XDataPoint* point = GetDeviceDataPoint().GetDataPointByDPName(kQrCodeDataPoint);
        if (!point) {
            return 0;
        }
        index = point->GetIndex();
        if (on < 0) {
            Property::GetInstance()->GetProperty(PropertyKey::kQrOnOff, on, 0);
        }
    }
    ZarniCoreDataPointList list;
    unsigned char value = on ? 1 : 0;
    list.Append(index, E_TYPE_BOOL, &value, 1);
    return SetZarniGatewayDatapoint(list.Head(), false, 0);
}

int ZarniGatewayCore::OnInterfaceDeviceDataPointSet(bool gateway, const _tagZarniCore_DataPoint* points)
{
    if (!gateway || !points) {
        return 0;
    }
    XDeviceDataPoint set;
    if (set.BuildDataPointFromList(points) != 0) {
        return 1;
    }
    return SetGatewayDataPoint(set, false, 0);
}

int ZarniGatewayCore::FillGatewayDataPoints(ZarniCore_Device* device)
{
    Guard guard(entry_mutex_);
    if (GetDeviceDataPoint().GetDataPointCount() == 0) {
        return -1;
    }
    XByteBuf out;
    if (GetDeviceDataPoint().DeviceDataPointV2(out) < 0) {
        return -1;
    }
    device->response.assign(out.BufferPtr(), out.BufferPtr() + out.BufferLen());
    return 0;
}

int ZarniGatewayCore::OnInterfaceDeviceDataPointGet(ZarniCore_Device* device)
{
    if (!device) {
        return 1;
    }
    XLOG_DEBUG("Interface:DeviceDataPointGet");
    if (device->deviceId == GetDeviceID()) {
        XLOG_INFO("Interface Device DataPoint Get GW device_id:%d", device->deviceId);
        return OnRecvGatewayDataPointGet(device);
    }
    DevicePtr sub_device = SubDevice(device->deviceId);
    if (!sub_device) {
        return 1;
    }
    XLOG_INFO("Interface Device DataPoint Get subdevice device_id:%d", device->deviceId);
    return sub_device->OnRecvDeviceDataPointGet(device);
}

int ZarniGatewayCore::OnRecvGatewayDataPointGet(ZarniCore_Device* device)
{
    if (FillGatewayDataPoints(device) != 0) {
        XLOG_WARN("%s OnRecvGatewayDataPointGet got null datapoint", toString().c_str());
        return 1;
    }
    return 0;
}

int ZarniGatewayCore::OnInterfaceDeviceProbe(ZarniCore_Device* device)
{
    if (!device) {
        return 1;
    }
    XLOG_DEBUG("Interface:DeviceProbe");
    if (device->deviceId == GetDeviceID()) {
        XLOG_INFO("Interface Device Probe GW device_id:%d", device->deviceId);
        return OnRecvGatewayProbe(device);
    }
    DevicePtr sub_device = SubDevice(device->deviceId);
    if (!sub_device) {
        return 1;
    }
    XLOG_INFO("Interface Device Probe subdevice device_id:%d", device->deviceId);
    return sub_device->OnRecvDeviceProbe(device);
}

int ZarniGatewayCore::OnRecvGatewayProbe(ZarniCore_Device* device)
{
    if (FillGatewayDataPoints(device) != 0) {
        XLOG_WARN("%s Recv Gateway Probe got null datapoint", toString().c_str());
        return 3;
    }
    return 0;
}

int ZarniGatewayCore::OnInterfaceDeviceTicketEvent(int device_id, int event, void* p, void* q)
{
    DevicePtr device = SubDevice(device_id);
    return device ? device->OnDeviceTicketEvent(event, p, q) : -1;
}

int ZarniGatewayCore::OnInterfaceDeviceRecvUnknownTopic(const char* topic, int payload_type, const unsigned char*,
                                                        int length)
{
    XLOG_DEBUG("%s unknown topic %s type %d, %d bytes", toString().c_str(), topic ? topic : "", payload_type,
               length);
    return 0;
}

int ZarniGatewayCore::OnInterfaceDeviceSysEvent(ZarniCore_SysEvent* event)
{
    if (!event || !event->data || event->length < 0) {
        return -1;
    }
    XByteBuf in(event->length, event->data, nullptr);
    in.Rewind();
    switch (event->type) {
    case kSysEventKickOff: {
        uint8_t flag = in.ReadByte();
        if (!(flag & 0x80)) {
            return 0;
        }
        int32_t device_id = in.ReadInt32();
        if (in.HasError()) {
            return -1;
        }
        XLOG_INFO("CLOUD SYS EVENT KICK_OFF deviceid:%ld", static_cast<long>(device_id));
        sub_devices_.OnDeviceKicked(device_id);
        return 0;
    }
    case kSysEventCloudTime:
        OnCloudTime(in);
        return 0;
    case kSysEventScenes:
        OnSceneUpdates(in);
        return 0;
    default:
        return 0;
    }
}

void ZarniGatewayCore::OnCloudTime(XByteBuf& in)
{
    int year = in.ReadUInt16();
    int month = in.ReadByte();
    int day = in.ReadByte();
    in.ReadByte();
    int hour = in.ReadByte();
    int minute = in.ReadByte();
    int second = in.ReadByte();
    int zone = in.ReadInt16();
    if (in.HasError()) {
        XLOG_WARN("%s cloud time of %d bytes is too short", toString().c_str(), in.BufferSize());
        return;
    }
    std::string text = ZarniCore_Utils::string_format("%d-%02d-%02d %02d:%02d:%02d|%d", year, month, day, hour,
                                                      minute, second, zone);
    {
        Guard guard(entry_mutex_);
        cloud_time_ = text;
    }
    int local_month = 0, local_day = 0, local_hour = 0, local_minute = 0;
    ZarniCore_Utils::GetCurrentHourAndMin(local_month, local_day, local_hour, local_minute);
    if (month == local_month && day == local_day && hour == local_hour) {
        SendGatewayEvent(kGwEventCloudTime, "NC|" + text, false);
    } else {
        XLOG_INFO("SYNC CLOUDTIME:%s", text.c_str());
        SendGatewayEvent(kGwEventCloudTime, text, true);
    }
    ReportQRcodeOnOff(-1);
    SendUpgradeInfoToPlugins(kUpgradeInfoCurrent);
}

void ZarniGatewayCore::OnSceneUpdates(XByteBuf& in)
{
    int count = in.ReadUInt16();
    for (int i = 0; i < count && !in.HasError(); ++i) {
        int32_t device_id = in.ReadInt32();
        int length = in.ReadUInt16();
        if (in.HasError()) {
            break;
        }
        if (length > kMaxSceneIdLength || length > in.Remaining()) {
            // The entries are only logged: the rest of the payload is skipped.
            XLOG_WARN("ERROR sceneIDLen: %d", length);
            break;
        }
        std::string scene(length, '\0');
        in.ReadBytes(scene.data(), length);
        int type = in.ReadByte();
        if (in.HasError()) {
            break;
        }
        XLOG_INFO("Device ID: %d Scene ID : %s Update Type: %d", device_id, scene.c_str(), type);
    }
}

int ZarniGatewayCore::OnInterfaceDeviceUpgradeEvent(int device_type)
{
    if (device_type != E_DEVICE_TYPE_GATEWAY || report_upgrade_) {
        return -1;
    }
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        return -1;
    }
    int rc = ptp->SendUpgradeInfoPTPO(GetProductID(), GetMacHex(), GetDeviceKey(), GetDeviceID(), software_version_,
                                      kUpgradeInfoAvailable);
    XLOG_INFO("E_SYS_EVENT_UPGRADE!send ptpocall result %d", rc);
    return rc;
}

int ZarniGatewayCore::ReportSoftwareUpgrade()
{
    if (!report_upgrade_) {
        return 0;
    }
    ZarniDeviceClient* client = GetDeviceClient();
    if (!client) {
        return ZARNI_ERR_NO_DEVICE_INTERFACE;
    }
    int old_version = 0;
    int new_version = 0;
    {
        Guard guard(entry_mutex_);
        old_version = old_version_;
        new_version = new_version_;
    }
    int rc = client->ReportFirmwareUpgrade(GetDeviceID(), 1, old_version & 0xFFFF, new_version & 0xFFFF);
    if (rc != 0) {
        XLOG_WARN("Report Upgrade failed:%d", rc);
        return rc;
    }
    Database()->SetGatewayProperty(PropertyKey::kSoftwareVersion, new_version);
    report_upgrade_ = false;
    return 0;
}

int ZarniGatewayCore::GetServerTimetoUpdata()
{
    ZarniDeviceClient* client = GetDeviceClient();
    return client ? client->GetCloudServerTime(GetDeviceID()) : ZARNI_ERR_NO_DEVICE_INTERFACE;
}

// Sub-devices: the cloud's results and requests for them.

ZarniProductManager* ZarniGatewayCore::GetProductManager() const { return ZarniProductManager::GetInstance(); }

bool ZarniGatewayCore::IsSubDeviceBelongToCategory(int, const std::string&, const std::string&)
{
    // This gateway keeps no categories: no sub-device is in one.
    return false;
}

ZarniGatewayCore::DevicePtr ZarniGatewayCore::SubDevice(int device_id)
{
    DevicePtr device;
    if (device_id <= 0 || device_id == GetDeviceID() || !sub_devices_.FindSubDeviceByDeviceID(device_id, &device)) {
        return nullptr;
    }
    return device;
}

void ZarniGatewayCore::OnSubDeviceActivationFailed(int code, const std::string& mac)
{
    DevicePtr device;
    if (code != 1 || nodevice_handle_mode_ != kNoDeviceDelete || !sub_devices_.FindSubDeviceByMac(mac, &device)) {
        return;
    }
    XLOG_INFO("nodevice handle:delete subdevice.");
    ForgetSubDevice(device, kDeleteUnknownAtActivation);
}

void ZarniGatewayCore::OnSubDeviceOnlineResult(int code, int device_id)
{
    DevicePtr device = SubDevice(device_id);
    if (!device) {
        return;
    }
    switch (code) {
    case 0:
        sub_devices_.OnDeviceOnline(device_id);
        return;
    case 1:
    case 4:
        if (nodevice_handle_mode_ == kNoDeviceDelete) {
            XLOG_INFO("online nodevice handle:delete subdevice.");
            ForgetSubDevice(device, kDeleteUnknownAtOnline);
        } else if (nodevice_handle_mode_ == kNoDeviceReset) {
            XLOG_INFO("online nodevice handle:retset subdevice.");
            sub_devices_.ReSetDeviceDeviceId(device_id);
        }
        return;
    case 2:
    case 3:
        PostSubDeviceMessage(kMsgSubDeviceOnlineAgain, device, ZARNI_DELAY_ONLINE_RETRY);
        return;
    default:
        return;
    }
}

void ZarniGatewayCore::ForgetSubDevice(const DevicePtr& device, int delete_code)
{
    const std::string product_id = device->GetProductID();
    const std::string mac = device->GetMacHex();
    if (PTPManager* ptp = ptp_.load()) {
        ptp->DeleteDevice(product_id, mac, delete_code);
    }
    sub_devices_.DeleteSubDevice(product_id, mac, true, false);
}

void ZarniGatewayCore::PostSubDeviceMessage(int message, const std::shared_ptr<ZarniSubDevice>& device, int delay_ms)
{
    if (!device) {
        return;
    }
    uintptr_t token = 0;
    {
        std::lock_guard<std::mutex> guard(retry_mutex_);
        token = ++next_retry_;
        retries_[token] = device;
    }
    if (PostMessageDelay(message, delay_ms, reinterpret_cast<void*>(token)) != 0) {
        std::lock_guard<std::mutex> guard(retry_mutex_);
        retries_.erase(token);
    }
}

ZarniGatewayCore::DevicePtr ZarniGatewayCore::TakeRetry(void* token)
{
    std::lock_guard<std::mutex> guard(retry_mutex_);
    auto found = retries_.find(reinterpret_cast<uintptr_t>(token));
    if (found == retries_.end()) {
        return nullptr;
    }
    DevicePtr device = found->second.lock();
    retries_.erase(found);
    return device;
}

void ZarniGatewayCore::OnSubDeviceMessage(int message, void* token)
{
    DevicePtr device = TakeRetry(token);
    if (!device) {
        return;
    }
    const std::string name = device->toString();
    if (message == kMsgSubDeviceOnlineAgain) {
        // A device that went offline meanwhile is not brought back.
        if (device->GetSubDeviceState() != ZarniSubDevice::E_STATE_ONLINE) {
            return;
        }
        XLOG_INFO("%s SubDevice online try again!", name.c_str());
        device->DeviceOnline();
        return;
    }
    if (!device->IsActivated()) {
        XLOG_INFO("%s SubDevice active try again!", name.c_str());
        device->DeviceActivate();
    }
    device->SetSubDeviceTryActiveState(0);
}

void ZarniGatewayCore::OnSubDeviceDataPointEvent(ZarniSubDevice* device, const std::vector<int>& indexes)
{
    IZarniGatewayCallback* app = app_callback_.load();
    if (!app) {
        return;
    }
    std::vector<unsigned char> mac(device->GetMacPtrLen());
    int mac_length = static_cast<int>(mac.size());
    if (mac_length == 0 || device->GetMacPtr(mac.data(), mac_length) != 0) {
        return;
    }
    const std::string product_id = device->GetProductID();
    const XDeviceDataPoint points = device->CopyDataPoints();
    for (int index : indexes) {
        const XDataPoint* point = points.GetDataPointByDPIndex(index);
        if (!point) {
            continue;
        }
        ZarniCoreDataPointList one;
        one.Append(*point);
        app->OnGatewaySubDeviceDatapointUpdate(product_id, mac.data(), mac_length, one.Head());
    }
}

int ZarniGatewayCore::SetSubDeviceDataPoint(ZarniSubDevice& device, const XDeviceDataPoint& points)
{
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "SetSubDeviceDataPoint");
        return ZARNI_ERR_PTP_NOT_READY;
    }
    const std::string ptp_id = device.GetSubDevicePTPId();
    int rc = ptp->SetDevice(ptp_id.empty() ? nullptr : ptp_id.c_str(), device.GetProductID(), device.GetMacHex(),
                            points);
    return rc < 0 ? rc : 0;
}

int ZarniGatewayCore::OnSubDeviceFirmwareCheckResult(ZarniSubDevice& device, uint16_t message_id, const char* text)
{
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "OnSubDeviceFirmwareCheckResult");
        return ZARNI_ERR_PTP_NOT_READY;
    }
    return ptp->SendDeviceFirmwareCheckResult(device.GetSubDevicePTPId(), device.GetProductID(), device.GetMacHex(),
                                              message_id, text);
}

int ZarniGatewayCore::OnSubDeviceFirmwareReportResult(ZarniSubDevice& device, uint16_t message_id, const char* text)
{
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "OnSubDeviceFirmwareReportResult");
        return ZARNI_ERR_PTP_NOT_READY;
    }
    return ptp->SendDeviceFirmwareReportResult(device.GetSubDevicePTPId(), device.GetProductID(),
                                               device.GetMacHex(), message_id, text);
}

void ZarniGatewayCore::GetSubDeviceSyncNoPush(const char* product_id, const char* mac)
{
    if (IZarniGatewayCallback* app = app_callback_.load()) {
        app->OnGatewaySubDeviceSyncNoPushGet(product_id, mac);
    }
}

// Plug-in notifications, on the IPC thread; those about silent plug-ins on
// the message centre's thread.

bool ZarniGatewayCore::ClaimSubDevice(ZarniSubDevice& device, const std::string& ptp_id)
{
    if (ptp_id.empty()) {
        return true;
    }
    const std::string holder = device.GetSubDevicePTPId();
    if (holder.empty()) {
        device.SetSubDevicePTPId(ptp_id);
        return true;
    }
    if (holder == ptp_id) {
        return true;
    }
    XLOG_WARN("plug-in %s may not change %s of plug-in %s", ptp_id.c_str(), device.toString().c_str(),
              holder.c_str());
    return false;
}

void ZarniGatewayCore::SetPushFlag(ZarniSubDevice& device, const std::optional<bool>& push)
{
    if (push) {
        device.SetSyncNoPush(!*push);
    }
}

ZarniGatewayCore::DevicePtr ZarniGatewayCore::AddPluginDevice(const std::string& ptp_id,
                                                              const PTPDeviceRecord& record, bool full_list)
{
    // The gateway's own MAC would take the gateway's activation results.
    if (EqualToMac(record.mac)) {
        XLOG_WARN("plug-in %s offers the gateway's own MAC %s as a device", ptp_id.c_str(), record.mac.c_str());
        return nullptr;
    }
    DevicePtr device;
    if (sub_devices_.FindSubDeviceByMac(record.mac, &device) && !ClaimSubDevice(*device, ptp_id)) {
        return nullptr;
    }
    const int state = full_list ? record.state.value_or(ZarniSubDevice::E_STATE_ONLINE) : ZarniSubDevice::E_STATE_ONLINE;
    if (sub_devices_.AddSubDevice(record.product_id, record.mac, state, &device, full_list) != 0 || !device) {
        return nullptr;
    }
    if (!ptp_id.empty()) {
        device->SetSubDevicePTPId(ptp_id);
    }
    if (!record.name.empty()) {
        XLOG_INFO("device_name: %s", record.name.c_str());
        device->SetDeviceName(record.name.c_str());
    }
    return device;
}

void ZarniGatewayCore::AddListedDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices)
{
    for (const PTPDeviceRecord& record : devices) {
        DevicePtr device = AddPluginDevice(ptp_id, record, true);
        if (!device) {
            continue;
        }
        SetPushFlag(*device, record.push);
        device->OnDeviceNameCloudInit();
    }
}

ZarniGatewayCore::DevicePtr ZarniGatewayCore::AddNewDevice(const std::string& ptp_id, const PTPDeviceRecord& record)
{
    DevicePtr device = AddPluginDevice(ptp_id, record, false);
    if (!device) {
        return nullptr;
    }
    if (device->GetSubDeviceState() != ZarniSubDevice::E_STATE_KICKED) {
        SetPushFlag(*device, record.push);
    }
    GetSubDeviceSyncNoPush(record.product_id.c_str(), record.mac.c_str());
    return device;
}

void ZarniGatewayCore::SyncDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices)
{
    for (const PTPDeviceRecord& record : devices) {
        DevicePtr device;
        if (sub_devices_.FindSubDeviceByProductIDAndMac(record.product_id, record.mac, &device)) {
            if (ClaimSubDevice(*device, ptp_id)) {
                SyncSubDevice(*device, record);
            }
        } else if (IsGatewaySelf(record.product_id, record.mac)) {
            SyncGatewaySelf(record);
        } else {
            // A device first heard of in a sync is a new device; an absent
            // "push" leaves its push flag as for any new device. Its values
            // count too: they are held until its template is there.
            device = AddNewDevice(ptp_id, record);
            if (device && record.has_datapoints) {
                SyncSubDevice(*device, record);
            }
        }
    }
}

void ZarniGatewayCore::SyncGatewaySelf(const PTPDeviceRecord& record)
{
    if (!record.has_datapoints) {
        return;
    }
    std::vector<int> indexes;
    for (const PTPDataPointUpdate& point : record.datapoints) {
        if (GatewayDataPointUpdate(point.index, point.text) == 0) {
            indexes.push_back(point.index);
        }
    }
    OnGatewayDataPointUpdate(indexes, record.time);
}

void ZarniGatewayCore::SyncSubDevice(ZarniSubDevice& device, const PTPDeviceRecord& record)
{
    SetPushFlag(device, record.push);
    if (!record.has_datapoints) {
        if (record.state) {
            ChangeSubDeviceState(device, *record.state, false);
        }
        return;
    }
    std::vector<int> indexes = ApplyPluginDataPoints(device, record.datapoints);
    if (!indexes.empty()) {
        device.OnDeviceDataPointUpdated(indexes, false, record.time);
    }
    if (record.state) {
        ChangeSubDeviceState(device, *record.state, true);
    }
}

std::vector<int> ZarniGatewayCore::ApplyPluginDataPoints(ZarniSubDevice& device,
                                                         const std::vector<PTPDataPointUpdate>& points)
{
    std::vector<int> indexes;
    for (const PTPDataPointUpdate& point : points) {
        int index = point.index;
        int rc = point.name.empty() ? device.DataPointUpdate(point.index, point.text)
                                    : device.DataPointUpdateWithName(point.name, point.text, index);
        if (rc == 0 && std::find(indexes.begin(), indexes.end(), index) == indexes.end()) {
            indexes.push_back(index);
        }
    }
    return indexes;
}

void ZarniGatewayCore::ChangeSubDeviceState(ZarniSubDevice& device, int state, bool only_when_changed)
{
    if (only_when_changed && device.GetSubDeviceState() == state) {
        return;
    }
    device.SetSubDeviceState(state);
    device.OnDeviceStateSyne(true, true);
}

void ZarniGatewayCore::OnPTPNotifyDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices)
{
    AddListedDevices(ptp_id, devices);
    if (GetDeviceID() > 0) {
        SendUpgradeInfoToPlugins(kUpgradeInfoCurrent);
    }
}

void ZarniGatewayCore::OnPTPNotifyDeviceNew(const std::string& ptp_id, const PTPDeviceRecord& device)
{
    AddNewDevice(ptp_id, device);
}

void ZarniGatewayCore::OnPTPNotifyDeviceSync(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices)
{
    SyncDevices(ptp_id, devices);
}

void ZarniGatewayCore::OnPTPNotifyDeviceLeft(const std::string& ptp_id, const std::string& product_id,
                                             const std::string& mac)
{
    DevicePtr device;
    if (!sub_devices_.FindSubDeviceByMac(mac, &device) || !ClaimSubDevice(*device, ptp_id)) {
        return;
    }
    sub_devices_.DeleteSubDevice(product_id, mac, true, false);
}

void ZarniGatewayCore::OnPTPNotifyDeviceOffline(const std::string& ptp_id, const std::string& mac)
{
    DevicePtr device;
    if (!sub_devices_.FindSubDeviceByMac(mac, &device)) {
        XLOG_WARN("ZarniGatewayCore offline notice for unknown device %s", mac.c_str());
        return;
    }
    // A kicked device stays as the platform left it.
    if (!ClaimSubDevice(*device, ptp_id) || device->GetSubDeviceState() == ZarniSubDevice::E_STATE_KICKED) {
        return;
    }
    ChangeSubDeviceState(*device, kSubDeviceOffline, false);
}

void ZarniGatewayCore::OnPTPNotifyDeviceOptResult(const std::string& ptp_id, const PTPOptResult& result)
{
    if (result.mac.empty()) {
        XLOG_INFO("ZarniGatewayCore operation result %d of %s is for the apps, none is served", result.msg_id,
                  ptp_id.c_str());
        return;
    }
    DevicePtr device;
    if (sub_devices_.FindSubDeviceByMac(result.mac, &device) && ClaimSubDevice(*device, ptp_id)) {
        device->OnDeviceOptResultSyne(result.opt_type, result.code, result.desc);
    }
}

void ZarniGatewayCore::OnPTPNotifyFirmwareCheck(const std::string& ptp_id, const PTPFirmwareCheck& check)
{
    DevicePtr device;
    if (sub_devices_.FindSubDeviceByProductIDAndMac(check.product_id, check.mac, &device)) {
        if (ClaimSubDevice(*device, ptp_id)) {
            device->OnDeviceFirmwareCheck(check.msg_id, check.type, check.current_version, check.identify);
        }
        return;
    }
    if (!IsGatewaySelf(check.product_id, check.mac)) {
        return;
    }
    {
        Guard guard(entry_mutex_);
        firmware_ptp_ = ptp_id;
    }
    XLOG_INFO("GatewayCore::OnDeviceFirmwareCheck mac:%s,msgid:%d,type:%d,current_version:%d", GetMacHex().c_str(),
              check.msg_id, check.type, check.current_version);
    ZarniProductManager::GetInstance()->CheckDeviceFirmware(*this, check.msg_id, check.type, check.current_version,
                                                           check.identify);
}

void ZarniGatewayCore::OnPTPNotifyFirmwareReport(const std::string& ptp_id, const PTPFirmwareReport& report)
{
    DevicePtr device;
    if (sub_devices_.FindSubDeviceByProductIDAndMac(report.product_id, report.mac, &device)) {
        if (ClaimSubDevice(*device, ptp_id)) {
            device->OnDeviceFirmwareReport(report.document);
        }
        return;
    }
    if (!IsGatewaySelf(report.product_id, report.mac)) {
        return;
    }
    {
        Guard guard(entry_mutex_);
        firmware_ptp_ = ptp_id;
    }
    XLOG_INFO("GatewayCore::OnDeviceFirmwareReport mac:%s", GetMacHex().c_str());
    ZarniProductManager::GetInstance()->ReportDeviceFirmware(*this, true, report.document);
}

void ZarniGatewayCore::OnPTPNotifyCustomMsg(const std::string& ptp_id, const PTPCustomMessage& message)
{
    XLOG_INFO("ZarniGatewayCore custom message of type %d from %s is for the apps, none is served", message.type,
              ptp_id.c_str());
}

void ZarniGatewayCore::OnPTPNotifyOptEvent(int event_code, const std::string*)
{
    if (event_code < 0 || event_code > PTPManager::kLastOptEvent) {
        return;
    }
    PostMessage(kMsgOptEvent, reinterpret_cast<void*>(static_cast<intptr_t>(event_code)));
}

void ZarniGatewayCore::OnPTPNotifyPluginRemoved(const std::string& ptp_id) { sub_devices_.WhenPTPRemoveHandle(ptp_id); }

void ZarniGatewayCore::OnPTPRequestServerTime() { GetServerTimetoUpdata(); }

PTPGatewayStatus ZarniGatewayCore::GetPTPGatewayStatus()
{
    PTPGatewayStatus status;
    status.online = online_;
    status.mac = GetMacHex();
    return status;
}

// The application's reach into the sub-devices.

int ZarniGatewayCore::SetZarniGatewaySubDeviceDatapoint(const ZarniCore_Device* device,
                                                        const _tagZarniCore_DataPoint* points)
{
    if (!device || !points || !device->mac || device->macLength <= 0 || !device->productId ||
        device->productIdLength < 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    const std::string mac = ZarniCore_Utils::GetMacHex(device->mac, device->macLength);
    const std::string product_id(device->productId, static_cast<size_t>(device->productIdLength));
    DevicePtr sub_device;
    if (!sub_devices_.FindSubDeviceByProductIDAndMac(product_id, mac, &sub_device)) {
        XLOG_WARN("ZarniGatewayCore no sub-device %s:%s for the application's datapoints", product_id.c_str(),
                  mac.c_str());
        return 1;
    }
    return sub_device->OnDeviceDataPointSet(points);
}

int ZarniGatewayCore::SetZarniGatewaySubDevicesSyncNoPush(bool on, const char* product_id, const char* mac)
{
    XLOG_INFO("ZarniGatewayCore SetZarniGatewaySubDevicesSyncNoPush %s,PID:%s", on ? "true" : "false",
              product_id ? product_id : "");
    if (mac && *mac) {
        DevicePtr device;
        if (sub_devices_.FindSubDeviceByProductIDAndMac(product_id ? product_id : "", mac, &device)) {
            device->SetSyncNoPush(on);
            XLOG_INFO("%s SUBDEVICE SetPushAlarm:%d", device->toString().c_str(), on ? 1 : 0);
        }
        return 0;
    }
    for (const DevicePtr& device : sub_devices_.GetSubDevices()) {
        if (on) {
            device->SetSyncNoPush(true);
            XLOG_INFO("%s SUBDEVICE SetSyncNoPush:%d", device->toString().c_str(), 1);
        } else if (product_id && device->GetProductID() == product_id) {
            device->SetSyncNoPush(false);
            XLOG_INFO("%s SUBDEVICE SetSyncPush:%d", device->toString().c_str(), 0);
        }
    }
    return 0;
}

bool ZarniGatewayCore::ReadApplicationDocument(const std::string& text, Json::Value& document) const
{
    if (IsSlave()) {
        return false;
    }
    std::string error;
    if (!PTPMessageParser::ParseDocument(text.data(), text.size(), document, error)) {
        XLOG_WARN("%s refused the application's plug-in text: %s", toString().c_str(), error.c_str());
        return false;
    }
    return true;
}

int ZarniGatewayCore::SetZarniGatewayPTPSyncString(const std::string& text)
{
    Json::Value document;
    std::vector<PTPDeviceRecord> devices;
    std::string error;
    if (!ReadApplicationDocument(text, document) || !PTPMessageParser::ReadDeviceSync(document, devices, error)) {
        XLOG_WARN("%s refused the application's sync %s", toString().c_str(), error.c_str());
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    SyncDevices("", devices);
    return 0;
}

int ZarniGatewayCore::SetZarniGatewayPTPDevicesString(const std::string& text)
{
    Json::Value document;
    std::vector<PTPDeviceRecord> devices;
    std::string error;
    if (!ReadApplicationDocument(text, document) || !PTPMessageParser::ReadDeviceList(document, devices, error)) {
        XLOG_WARN("%s refused the application's device list %s", toString().c_str(), error.c_str());
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    AddListedDevices("", devices);
    return 0;
}
