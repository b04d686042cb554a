/*
 * Runs the gateway core's life cycle: one process-wide instance built from the property store,
 * identity and stored tickets set at init, then start and stop of the plug-in manager,
 * sub-devices, event listener and two worker loops, plus the reactions to the cloud client's
 * connection events. GetInstance comes first, InitGateway must set the identity before
 * StartGateway posts kMsgStartDevice, and StopGateway undoes the start. Cloud callbacks only set
 * atomic flags or post delayed messages; the worker loops consume the flags with exchange, so one
 * request causes at most one pass. entry_mutex_ is dropped before any thread is joined or the
 * plug-in manager is freed.
 */
#include "SettingKeys.h"
#include "ZarniGatewayCore.h"

#include "CoreDatabase.h"
#include "IPCManager.h"
#include "PTPManager.h"
#include "Property.h"
#include "SEPManager.h"
#include "XLog.h"
#include "ZarniAutomation.h"
#include "ZarniCoreApi.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniGatewayCoreInternal.h"
#include "ZarniNetwork.h"
#include "ZarniProductManager.h"
#include "ZarniSNDeviceClient.h"
#include "ZarniSubDevice.h"
#include "ZarniSubDeviceDatabase.h"

using namespace gateway_core_internal;

namespace {

// Guards g_instance and the ZarniCore_Init call that precedes its creation or reinit.
std::mutex g_instance_mutex;
std::unique_ptr<ZarniGatewayCore> g_instance;

int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }

} // namespace

// Raw mirror of g_instance, set when the instance is made and cleared in FreeInstance under the
// same mutex.
ZarniGatewayCore* g_gateway_instance_ = nullptr;

ZarniGatewayCore* ZarniGatewayCore::GetInstance(bool reinit)
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    // The core library is configured before the object exists, and again on every reinit, from the
    // same property keys the constructor reads.
    if (!g_instance || reinit) {
        ZarniCore_Config config;
        Property* property = Property::GetInstance();
        property->GetProperty(PropertyKey::kRunMode, config.run_mode, 0);
        property->GetProperty(PropertyKey::kUseInner, config.use_inner, 1);
        property->GetProperty(PropertyKey::kCmSsl, config.use_tls, false);
        property->GetProperty(PropertyKey::kLogLevel, config.log_level, 100);
        property->GetProperty(PropertyKey::kLocalUdpPort, config.udp_port, 0);
        std::string broadcast;
        property->GetProperty(PropertyKey::kLocalBroadcastAddr, broadcast, "");
        // The pointer refers into broadcast, which lives until the end of this block, past the
        // ZarniCore_Init call below.
        config.broadcast_address = broadcast.c_str();
        ZarniCore_Init(&config);
    }
    if (!g_instance) {
        g_instance = std::make_unique<ZarniGatewayCore>();
        g_gateway_instance_ = g_instance.get();
        return g_instance.get();
    }
    // Reinit on an existing instance refreshes only the run-mode members; identity, loops and
    // sub-devices stay as they are.
    if (reinit) {
        g_instance->ReadModeProperties();
    }
    return g_instance.get();
}

// Never creates: null before GetInstance or after FreeInstance.
ZarniGatewayCore* ZarniGatewayCore::GetInstanceOnly()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    return g_instance.get();
}

void ZarniGatewayCore::FreeInstance()
{
    // The instance is taken out under the lock but stopped outside it, so StopGateway never waits
    // while holding g_instance_mutex, and GetInstanceOnly already returns null meanwhile.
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
    // Freed after the gateway, because StopGateway still reaches the event centre through
    // GetInstanceOnly to free its listener.
    ZarniEventCenter::FreeInstance();
}

ZarniGatewayCore::ZarniGatewayCore()
    : ZarniBaseDevice(E_DEVICE_TYPE_GATEWAY), BaseMessenger(kMessengerId), ThreadClient("qhb-reconnect", "qhb-online")
{
    ReadModeProperties();
}

ZarniGatewayCore::~ZarniGatewayCore()
{
    // Returns at once when StopGateway already ran, since stopping_ is still set.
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
    // Runs in both modes; a slave then returns before tickets, token, automation and the local
    // device are set up.
    InitDevice(product_id, product_key, mac, serial_number, software_version_, certification_id, certification_key);
    if (IsSlave()) {
        return 0;
    }
    CoreDatabase* db = Database();
    db->LoadTicketsFromDB(tickets_pending_);
    // The stored tickets are kept in tickets_pending_ and handed to the ticket list converted to
    // uint32_t.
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
    // Stored credentials are used only when both are present; otherwise the gateway activates once
    // the MQTT connection comes up.
    if (device_id > 0 && !device_key.empty()) {
        SetDeviceConnectInfo(device_id, device_key);
    }
    InitAutomation();
    InitLocalDevice();
    return 0;
}

int ZarniGatewayCore::StartGateway()
{
    Guard guard(entry_mutex_);
    // Cleared so that a StopGateway after this start runs again.
    stopping_ = false;
    auto ptp = std::make_unique<PTPManager>();
    ptp->SetPTPClientNotifyCallback(this);
    ptp->InitIPCInterface();
    // The raw atomic is published before ownership moves; other threads reach the manager only
    // through ptp_.load().
    ptp_ = ptp.get();
    ptp_manager_ = std::move(ptp);
    if (!IsSlave()) {
        // Before any cloud or plug-in message can name one of them.
        int rc = sub_devices_.LoadSubDevices();
        XLOG_INFO("ZarniGatewayCore loaded %d sub-devices (%d %s)", sub_devices_.GetSubDeviceCount(), rc,
                  ZarniResultText(rc));
        StartSceneLink();
        listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
        if (listener_) {
            listener_->SetListenerCallback(this);
            for (int event : kListenedEvents) {
                listener_->SubscribeEvent(event);
            }
        }
        // Null product and MAC ask about every sub-device just loaded.
        GetSubDeviceSyncNoPush(nullptr, nullptr);
    }
    QueryProductInfo(false);
    Database()->SetGatewayProperty(PropertyKey::kApplicationStart, static_cast<int64_t>(NowMs()));
    if (IsSlave()) {
        XLOG_INFO("ZarniGatewayCore slave mode: local side only");
        PostMessage(kMsgStartAppMode);
        return 0;
    }
    // Both timestamps start at now, so each loop's first periodic step comes a full period after
    // start.
    first_loop_ms_ = NowMs();
    second_loop_ms_ = first_loop_ms_;
    StartThreadClient();
    StartSecondThreadClient();
    PostMessage(kMsgStartDevice);
    return 0;
}

void ZarniGatewayCore::StopGateway()
{
    // Only the first caller goes on; FreeInstance and the destructor may both get here.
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
    FreeLocalDevice();
    BaseMessenger::Uninit();
    StopSceneLink();
    FreeAppClient();
    // Cleared before the manager is freed, so SendGWEventToPTPO returns ZARNI_ERR_PTP_NOT_READY
    // and plug-in sends are skipped from here on.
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
    // No relayed request or plug-in notice can reach it any more; its
    // broker client goes before the connection it uses.
    StopAutomation();
    IPCManager::FreeInstance();
    online_ = false;
    // Every thread that could reach a sub-device has ended.
    sub_devices_.SaveSubDevices(true);
    std::lock_guard<std::mutex> guard(retry_mutex_);
    // Tokens still in posted messages no longer resolve to a device.
    retries_.clear();
}

void ZarniGatewayCore::SetGatewayOnline(bool online)
{
    online_ = online;
    if (online) {
        // Plug-ins hear the current upgrade info each time the gateway goes online.
        SendUpgradeInfoToPlugins(kUpgradeInfoCurrent);
    }
}

void ZarniGatewayCore::SetReportVersionUpgrade(bool report, int old_version, int new_version)
{
    Guard guard(entry_mutex_);
    report_upgrade_ = report;
    old_version_ = old_version;
    new_version_ = new_version;
    // software_version_ follows the new version, which is what SendUpgradeInfoToPlugins reports.
    software_version_ = new_version;
}

void ZarniGatewayCore::SendUpgradeInfoToPlugins(int callcode)
{
    // Silently does nothing before start or after stop.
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
    // The application hears every event; plug-ins only when to_plugins is set and a manager
    // exists.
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
    // Both the product id and the MAC must match.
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
    // Identity is wiped in memory and in the database, the reset day recorded, then activation is
    // asked for again with its retry armed.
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
        // activation_retry_pending_ stays set until the retry message clears it, so repeated
        // reconnects post only one delayed kMsgActivateAgain.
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
    // Handled 200 ms later on the message centre's thread.
    PostMessageDelay(kMsgConnecting, 200);
}

void ZarniGatewayCore::OnMQTTServerConnect()
{
    Guard guard(entry_mutex_);
    XLOG_INFO("ZarniGatewayCore tcp connected to server");
    // A positive device id means activation already succeeded, so only the connect step is needed.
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
    // The first worker loop picks this up on its next check, within kReconnectCheckMs.
    reconnect_pending_ = true;
    PostMessageDelay(kMsgDisconnected, 200);
}

int ZarniGatewayCore::OnDeviceTicketEvent(int event, void* p, void*)
{
    if (!p) {
        // A null record is refused with -1 for either event.
        return -1;
    }
    auto* record = static_cast<ZarniCore_DeviceTicket*>(p);
    // Kept in the database too, so that a ticket outlives a restart. As
    // for the sub-devices, only the newest tickets stay open: asking for
    // tickets again and again cannot grow the list or the table.
    if (event == E_DEVICE_TICKET_NEW) {
        Database()->InsertTicket(IssueTicket(*record), 0);
        std::vector<uint32_t> open = GetTickets().GetTickets();
        // Counting as i + kMaxOpenTickets < size avoids unsigned underflow; say the limit is 4 and
        // 6 are open: i runs 0 and 1, withdrawing the first two listed.
        for (size_t i = 0; i + ZarniSubDevice::kMaxOpenTickets < open.size(); ++i) {
            DelTicket(open[i]);
            Database()->UpdateTicketState(open[i], kTicketWithdrawn);
        }
        Database()->TrimTickets(ZarniSubDeviceDatabase::kMaxIssuedTicketRows);
        return 0;
    }
    // Any other event is treated as a ticket being used; 0 means nothing was consumed, and state 2
    // marks the row used.
    uint32_t used = VerifyAndUseTicket(*record);
    if (used != 0) {
        Database()->UpdateTicketState(used, 2);
    }
    return 0;
}

// Worker loops.

int ZarniGatewayCore::OnThreadRun()
{
    // Called on every wake-up; the check itself runs at most once per kReconnectCheckMs.
    if (NowMs() - first_loop_ms_ >= kReconnectCheckMs) {
        first_loop_ms_ = NowMs();
        RunReconnectCheck();
    }
    WaitFor(kReconnectCheckMs);
    return 0;
}

void ZarniGatewayCore::RunReconnectCheck()
{
    // Cleared before the probe; a failed probe or reconnect sets it again, so the next period
    // retries.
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
    // Runs on every pass, unlike the follow-up, which is throttled to kFollowUpMs.
    QHBSceneAccessTokenManager();
    if (NowMs() - second_loop_ms_ >= kFollowUpMs) {
        second_loop_ms_ = NowMs();
        RunOnlineFollowUp();
    }
    WaitFor(kFollowUpMs);
    return 0;
}

void ZarniGatewayCore::RunOnlineFollowUp()
{
    // The flag is consumed even when offline, so a follow-up requested while offline is dropped
    // rather than deferred.
    if (!follow_up_pending_.exchange(false) || !online_) {
        return;
    }
    {
        Guard guard(entry_mutex_);
        // Only the product query runs under the lock; the publishing steps below do not.
        QueryProductInfo(true);
    }
    // Publishing waits for the MQTT library, whose callback thread may be
    // waiting for the entry lock: none of this holds it.
    GetServerTimetoUpdata();
    ReportSoftwareUpgrade();
    // Sub-devices that failed are not retried here; the count is only logged.
    int failed = sub_devices_.BringSubDevicesOnline();
    if (failed > 0) {
        XLOG_WARN("ZarniGatewayCore %d sub-devices wait for a retry", failed);
    }
}
