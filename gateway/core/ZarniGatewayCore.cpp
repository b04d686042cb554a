#include "ZarniGatewayCore.h"

#include <ctime>

#include <json/json.h>

#include "CoreDatabase.h"
#include "IPCManager.h"
#include "PTPManager.h"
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
#include "ZarniNetwork.h"
#include "ZarniProductManager.h"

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
        property->GetProperty("gateway.runmode", config.run_mode, 0);
        property->GetProperty("gateway.useinner", config.use_inner, 1);
        property->GetProperty("cm.ssl", config.use_tls, false);
        property->GetProperty("gateway.loglevel", config.log_level, 100);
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
    property->GetProperty("gateway.runmode", run_mode_, 0);
    property->GetProperty("gateway.slaverallow", slave_allow_, 0);
    property->GetProperty("gateway.detected_mode", detected_mode_, kDefaultDetectedMode);
    property->GetProperty("gateway.nodevice_handle_mode", nodevice_handle_mode_, 0);
    property->GetProperty("gateway.snusemac", sn_use_mac_, 0);
    property->GetProperty("gateway.useqrcode", use_qrcode_, 0);
    property->GetProperty("gateway.devnobindptp", dev_nobind_ptp_, 0);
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
    db->GetGatewayProperty("device.id", device_id, 0);
    db->GetGatewayProperty("device.key", device_key, "");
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
        listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
        if (listener_) {
            listener_->SetListenerCallback(this);
            for (int event : kListenedEvents) {
                listener_->SubscribeEvent(event);
            }
        }
        if (IZarniGatewayCallback* app = app_callback_.load()) {
            app->OnGatewaySubDeviceSyncNoPushGet(nullptr, nullptr);
        }
    }
    QueryProductInfo(false);
    Database()->SetGatewayProperty("gateway.application.start", static_cast<int64_t>(NowMs()));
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
    return ptp ? ptp->SendGWEventToPTPO(code, GetMacHex().c_str()) : kErrPtpNotReady;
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
    db->SetGatewayProperty("device.id", 0);
    db->SetGatewayProperty("device.key", "");
    db->SetGatewayProperty("device.activation.date", "");
    db->SetGatewayProperty("device.last.reset.date", Today());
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
    Guard guard(entry_mutex_);
    QueryProductInfo(true);
    GetServerTimetoUpdata();
    ReportSoftwareUpgrade();
}

// Posted messages, on the message centre's thread.

int ZarniGatewayCore::OnPostMessage(int message, void* p1, void*)
{
    Guard guard(entry_mutex_);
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
    Guard guard(entry_mutex_);
    std::string mac = result->mac ? ZarniCore_Utils::GetMacHex(result->mac, result->macLength) : std::string();
    if (result->result != 0) {
        XLOG_WARN("ZarniGatewayCore::OnInterfaceDeviceActivation result %d, mac : %s", result->result, mac.c_str());
        // The retry posted when the activation went out repeats until an
        // identifier exists; nothing more to schedule here.
        return 0;
    }
    XLOG_INFO("ZarniGatewayCore::OnInterfaceDeviceActivation SUCCEED, mac : %s, device id: %d", mac.c_str(),
              result->deviceId);
    if (!EqualToMac(mac)) {
        return 0;
    }
    std::string key = result->key ? std::string(result->key, result->keyLength) : std::string();
    OnActivationSucceeded(result->deviceId, key);
    return 0;
}

void ZarniGatewayCore::OnActivationSucceeded(int device_id, const std::string& key)
{
    SetDeviceConnectInfo(device_id, key);
    CoreDatabase* db = Database();
    db->SetGatewayProperty("device.mac", GetMacHex());
    db->SetGatewayProperty("device.product.id", GetProductID());
    db->SetGatewayProperty("device.id", device_id);
    db->SetGatewayProperty("device.key", key);
    std::string activated;
    db->GetGatewayProperty("device.activation.date", activated, "");
    std::string today = Today();
    if (activated.empty()) {
        db->SetGatewayProperty("device.activation.date", today);
    }
    db->SetGatewayProperty("device.last.reset.date", today);
    DeviceConnectCM();
}

int ZarniGatewayCore::OnInterfaceDeviceOnline(int result, int device_id)
{
    Guard guard(entry_mutex_);
    if (result == 0) {
        XLOG_INFO("Device Online Suc!code:%d,deviceid:%d", result, device_id);
    } else {
        XLOG_WARN("Device Online Error!code:%d,deviceid:%d", result, device_id);
    }
    if (device_id != GetDeviceID()) {
        return 0;
    }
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
    Guard guard(entry_mutex_);
    if (device_id != GetDeviceID()) {
        return 1;
    }
    XLOG_INFO("ZarniGatewayCore::OnInterfaceDeviceDataPointSet GW device_id:%d", device_id);
    return OnRecvGatewayDataPointSet(payload, length);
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
        XLOG_WARN("%s cloud set not readable against the template (%d)", toString().c_str(), rc);
        QueryProductInfo(true);
        return 1;
    }
    return SetGatewayDataPoint(parsed, false, 0) == 0 ? 0 : 1;
}

int ZarniGatewayCore::SetGatewayDataPoint(const XDeviceDataPoint& points, bool report, int64_t time_ms)
{
    Guard guard(entry_mutex_);
    std::vector<int> updated;
    GetDeviceDataPoint().UpdateDataPointSet(points, updated);
    if (updated.empty()) {
        XLOG_WARN("%s SetGatewayDataPoint got null datapoint", toString().c_str());
        QueryProductInfo(true);
        return 0;
    }
    ZarniCoreDataPointList list(GetDeviceDataPoint(), updated);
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
        if (ZarniDeviceClient* client = GetDeviceClient()) {
            client->SyncDataPoint(points, static_cast<uint64_t>(time_ms));
        }
        // Every index of the list, so that a listener misses none.
        for (const _tagZarniCore_DataPoint* point = points; point; point = point->next) {
            indexes.push_back(point->index);
        }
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
        return kErrUnknownDataPoint;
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
    Database()->SetCoreProperty("qr.onoff", on ? 1 : 0);
    Property::GetInstance()->SetProperty("qr.onoff", on ? 1 : 0);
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
            Property::GetInstance()->GetProperty("qr.onoff", on, 0);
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
    if (device->deviceId != GetDeviceID()) {
        return 1;
    }
    XLOG_INFO("Interface Device DataPoint Get GW device_id:%d", device->deviceId);
    return OnRecvGatewayDataPointGet(device);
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
    if (device->deviceId != GetDeviceID()) {
        return 1;
    }
    XLOG_INFO("Interface Device Probe GW device_id:%d", device->deviceId);
    return OnRecvGatewayProbe(device);
}

int ZarniGatewayCore::OnRecvGatewayProbe(ZarniCore_Device* device)
{
    if (FillGatewayDataPoints(device) != 0) {
        XLOG_WARN("%s Recv Gateway Probe got null datapoint", toString().c_str());
        return 3;
    }
    return 0;
}

int ZarniGatewayCore::OnInterfaceDeviceTicketEvent(int, int, void*, void*) { return 0; }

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
    Guard guard(entry_mutex_);
    if (!report_upgrade_) {
        return 0;
    }
    ZarniDeviceClient* client = GetDeviceClient();
    if (!client) {
        return kErrNoDeviceInterface;
    }
    int rc = client->ReportFirmwareUpgrade(GetDeviceID(), 1, old_version_ & 0xFFFF, new_version_ & 0xFFFF);
    if (rc != 0) {
        XLOG_WARN("Report Upgrade failed:%d", rc);
        return rc;
    }
    Database()->SetGatewayProperty("gateway.software.version", new_version_);
    report_upgrade_ = false;
    return 0;
}

int ZarniGatewayCore::GetServerTimetoUpdata()
{
    ZarniDeviceClient* client = GetDeviceClient();
    return client ? client->GetCloudServerTime(GetDeviceID()) : kErrNoDeviceInterface;
}

// Plug-in notifications, on the IPC thread. Sub-devices arrive with their
// own manager; until then only the gateway's own reports are taken.

void ZarniGatewayCore::OnPTPNotifyDevices(const std::string&, const std::vector<PTPDeviceRecord>&) {}

void ZarniGatewayCore::OnPTPNotifyDeviceNew(const std::string&, const PTPDeviceRecord&) {}

void ZarniGatewayCore::OnPTPNotifyDeviceSync(const std::string&, const std::vector<PTPDeviceRecord>& devices)
{
    for (const PTPDeviceRecord& device : devices) {
        if (!IsGatewaySelf(device.product_id, device.mac) || !device.has_datapoints) {
            continue;
        }
        std::vector<int> indexes;
        for (const PTPDataPointUpdate& point : device.datapoints) {
            if (GatewayDataPointUpdate(point.index, point.text) == 0) {
                indexes.push_back(point.index);
            }
        }
        OnGatewayDataPointUpdate(indexes, device.time);
    }
}

void ZarniGatewayCore::OnPTPNotifyDeviceLeft(const std::string&, const std::string&, const std::string&) {}

void ZarniGatewayCore::OnPTPNotifyDeviceOffline(const std::string&, const std::string&) {}

void ZarniGatewayCore::OnPTPNotifyDeviceOptResult(const std::string&, const PTPOptResult&) {}

void ZarniGatewayCore::OnPTPNotifyFirmwareCheck(const std::string& ptp_id, const PTPFirmwareCheck& check)
{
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

void ZarniGatewayCore::OnPTPNotifyCustomMsg(const std::string&, const PTPCustomMessage&) {}

void ZarniGatewayCore::OnPTPNotifyOptEvent(int event_code, const std::string*)
{
    if (event_code < 0 || event_code > PTPManager::kLastOptEvent) {
        return;
    }
    PostMessage(kMsgOptEvent, reinterpret_cast<void*>(static_cast<intptr_t>(event_code)));
}

void ZarniGatewayCore::OnPTPNotifyPluginRemoved(const std::string&) {}

void ZarniGatewayCore::OnPTPRequestServerTime() { GetServerTimetoUpdata(); }

PTPGatewayStatus ZarniGatewayCore::GetPTPGatewayStatus()
{
    PTPGatewayStatus status;
    status.online = online_;
    status.mac = GetMacHex();
    return status;
}

int ZarniGatewayCore::SetZarniGatewaySubDeviceDatapoint(const ZarniCore_Device*, const _tagZarniCore_DataPoint*)
{
    return kErrNotSupported;
}

int ZarniGatewayCore::SetZarniGatewaySubDevicesSyncNoPush(bool on, const char* product_id, const char* mac)
{
    XLOG_INFO("ZarniGatewayCore SetZarniGatewaySubDevicesSyncNoPush %s,PID:%s", on ? "true" : "false",
              product_id ? product_id : "");
    (void)mac;
    return 0;
}

int ZarniGatewayCore::SetZarniGatewayPTPSyncString(const std::string& text)
{
    XLOG_DEBUG("%s plug-in sync text of %d bytes", toString().c_str(), static_cast<int>(text.size()));
    return 0;
}

int ZarniGatewayCore::SetZarniGatewayPTPDevicesString(const std::string& text)
{
    XLOG_DEBUG("%s plug-in devices text of %d bytes", toString().c_str(), static_cast<int>(text.size()));
    return 0;
}
