/*
 * Carries the gateway's side of the plug-in protocol on the local broker. Incoming topics are
 * split by PTPTopic, matched by suffix against the PTP or the PTPO route table, and parsed into a
 * JSON document. A handler then reads that document with PTPMessageParser and passes the result to
 * the core or local-network callback. Keep-alive handlers feed table_, and a delayed message that
 * posts itself again runs table_.Check and announces each plug-in it removes. Outgoing commands
 * are built by PTPMessageBuilder and published to one plug-in or to every id the table holds.
 * InitIPCInterface starts the check loop and binds the client whose OnIPCConnect makes the
 * subscriptions.
 */
#include "PTPManager.h"

#include <chrono>
#include <cstring>
#include <iterator>

#include "IPCManager.h"
#include "JsonText.h"
#include "PTPMessageBuilder.h"
#include "PTPMessageParser.h"
#include "Property.h"
#include "SettingKeys.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"
#include "ZarniIdentifiers.h"

namespace {

// Every subscription and every publish in this file uses this one QoS level.
constexpr int kQos = 0;

// Uses steady_clock, so changes to the wall clock neither age nor refresh plug-ins. The count is
// truncated to whole seconds.
int64_t MonotonicSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Looked up by exact suffix match for PTP topics. Only the keep-alive routes carry a parse_error
// text, which Dispatch logs before Drop when the payload cannot be parsed.
const PTPManager::Route PTPManager::kPTPRoutes[] = {
    {"/ptp_keepalive", &PTPManager::OnPTPKeepAlive, "ptp KeepAlive parse error!"},
    {"/devices", &PTPManager::OnDevices, nullptr},
    {"/device/new", &PTPManager::OnDeviceNew, nullptr},
    {"/device/sync", &PTPManager::OnDeviceSync, nullptr},
    {"/devicestatechange", &PTPManager::OnDeviceStateChange, nullptr},
    {"/deviceoffline", &PTPManager::OnDeviceOffline, nullptr},
    {"/device/left", &PTPManager::OnDeviceLeft, nullptr},
    {"/device/optresult", &PTPManager::OnDeviceOptResult, nullptr},
    {"/firmware/check", &PTPManager::OnFirmwareCheck, nullptr},
    {"/firmware/report", &PTPManager::OnFirmwareReport, nullptr},
    {"/ptp_custom_msg", &PTPManager::OnCustomMessage, nullptr},
};

// Searched only for topics of kind kPTPO, so a PTP suffix sent on a PTPO topic finds no handler.
const PTPManager::Route PTPManager::kPTPORoutes[] = {
    {"/ptpo_keepalive", &PTPManager::OnPTPOKeepAlive, "ptpo KeepAlive parse error!"},
    {"/optresult", &PTPManager::OnPTPOOptResult, nullptr},
    {"/optevent", &PTPManager::OnPTPOOptEvent, nullptr},
};

// The clock starts as the monotonic one; SetClock can replace it before InitIPCInterface.
PTPManager::PTPManager() : BaseMessenger(ZARNI_MESSENGER_PTP_MANAGER), clock_(MonotonicSeconds) {}

PTPManager::~PTPManager()
{
    // Clearing checking_ and unbinding comes before the messenger is torn down, so a check message
    // still queued ends without touching the table.
    UninitIPCInterface();
    Uninit();
}

// An empty function would throw when called, so a null clock falls back to the monotonic one.
void PTPManager::SetClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(MonotonicSeconds); }

int64_t PTPManager::Now() const { return clock_(); }

bool PTPManager::IsSlaveGateway()
{
    int run_mode = 0;
    // A missing run-mode property reads as 0, which counts as master; only the value 1 means
    // slave.
    Property::GetInstance()->GetProperty(PropertyKey::kRunMode, run_mode, 0);
    return run_mode == 1;
}

// Binding

int PTPManager::InitIPCInterface()
{
    // Read again at each connect as well, because Dispatch and OnIPCConnect both depend on it.
    slave_ = IsSlaveGateway();
    // exchange lets only one check loop start while checking_ stays true, so a second Init without
    // an Uninit in between does not post a second chain.
    if (!checking_.exchange(true)) {
        // Sets the previous-check time to now, so the first Check measures its gap from this start
        // and not from zero.
        table_.StartChecks(Now());
        // Example: Init posts generation 1, Uninit clears checking_, and Init again posts
        // generation 2 before message 1 arrives. Message 1 then finds 1 != 2 and ends, so only one
        // chain runs.
        const uintptr_t generation = ++check_generation_;
        PostMessageDelay(ZARNI_MSG_PTP_KEEP_ALIVE, ZARNI_DELAY_PTP_KEEP_ALIVE, reinterpret_cast<void*>(generation));
    }
    return client_.Bind(this);
}

void PTPManager::UninitIPCInterface()
{
    // A check message already queued sees false when it arrives and does not post itself again.
    checking_ = false;
    client_.Unbind();
}

void PTPManager::OnIPCConnect()
{
    XLOG_INFO("PTPManager::%s", "OnIPCConnect");
    slave_ = IsSlaveGateway();
    // The flag is copied into the lambda, so the subscriptions and the check after With use one
    // reading of the run mode.
    const bool slave = slave_;
    const int bound = client_.With([slave](IIPCClient& client) {
        // PTPO topics are subscribed in both run modes; PTP topics only on a master gateway.
        Subscribe(client, PTPTopic::kPTPO, {"/ptpo_keepalive"});
        Subscribe(client, PTPTopic::kPTPO, {"/optresult", "/optevent"});
        if (slave) {
            return 0;
        }
        Subscribe(client, PTPTopic::kPTP, {"/ptp_keepalive"});
        Subscribe(client, PTPTopic::kPTP,
                  {"/devices", "/device/new", "/device/left", "/device/optresult", "/device/sync",
                   "/firmware/check", "/firmware/report", "/ptp_custom_msg", "/devicestatechange",
                   "/deviceoffline"});
        return 0;
    });
    // Only a With result of 0 on a master gateway goes on to ask the plug-ins for their devices
    // again.
    if (bound != 0 || slave) {
        return;
    }
    // Plug-ins known from before the link dropped published into the void
    // meanwhile: their lists and states are asked for again.
    if (!table_.Ids(false).empty()) {
        XLOG_INFO("PTPManager asks the known plug-ins for their devices again");
        // Sends "/devices_public" with code 1 to every PTP id still in the table.
        PublishDevices(true);
    }
}

void PTPManager::Subscribe(IIPCClient& client, PTPTopic::Kind kind, const std::vector<const char*>& suffixes)
{
    // A single suffix is subscribed directly; several are sent in one SubscribeManyTopics_ call.
    if (suffixes.size() == 1) {
        client.SubscribeTopic(PTPTopic::Wildcard(kind, suffixes[0]).c_str(), kQos);
        return;
    }
    // The strings are all built before any c_str is taken, because push_back may reallocate and
    // move short strings, which would leave earlier pointers dangling. topics outlives the call,
    // so names stays valid.
    std::vector<std::string> topics;
    for (const char* suffix : suffixes) {
        topics.push_back(PTPTopic::Wildcard(kind, suffix));
    }
    std::vector<const char*> names;
    for (const std::string& topic : topics) {
        names.push_back(topic.c_str());
    }
    client.SubscribeManyTopics_(names, std::vector<int>(names.size(), kQos));
}

void PTPManager::OnIPCConnecting() { XLOG_INFO("PTPManager::%s", "OnIPCConnecting"); }

void PTPManager::OnIPCDisconnect() { XLOG_INFO("PTPManager::%s", "OnIPCDisconnect"); }

// Forgetting the client here ends its use after the IPC layer releases it.
void PTPManager::OnIPCRelease() { client_.Forget(); }

// Incoming messages

void PTPManager::OnIPCRecvMessage(const char* topic, const char* payload, int length)
{
    // A null topic is ignored. Topics that are not plug-in topics, or whose suffix is bad, also
    // end silently; only an empty or refused id is logged.
    if (!topic) {
        return;
    }
    PTPTopic parts;
    switch (parts.Split(topic)) {
    case PTPTopic::kSplitOk:
        Dispatch(parts, payload, length);
        return;
    case PTPTopic::kSplitEmptyId:
        XLOG_WARN("ptpid is null!");
        return;
    case PTPTopic::kSplitBadId:
        // %.96s caps how much of the topic reaches the log.
        XLOG_WARN("PTPManager refused the plug-in id of topic %.96s", topic);
        return;
    case PTPTopic::kSplitBadSuffix:
    case PTPTopic::kSplitNotPlugin:
        return;
    }
}

const PTPManager::Route* PTPManager::FindRoute(const PTPTopic& topic)
{
    const bool ptpo = topic.kind == PTPTopic::kPTPO;
    const Route* begin = ptpo ? std::begin(kPTPORoutes) : std::begin(kPTPRoutes);
    const Route* end = ptpo ? std::end(kPTPORoutes) : std::end(kPTPRoutes);
    // A linear scan over at most eleven entries, comparing the suffix against each route's text.
    for (const Route* route = begin; route != end; ++route) {
        if (topic.suffix == route->suffix) {
            return route;
        }
    }
    return nullptr;
}

void PTPManager::Dispatch(const PTPTopic& topic, const char* payload, int length)
{
    // Our own outgoing topics and those of other services arrive here too.
    const Route* route = FindRoute(topic);
    // A slave gateway never subscribes to PTP topics, but any PTP message that still arrives is
    // dropped here as well.
    if (!route || (topic.kind == PTPTopic::kPTP && slave_)) {
        return;
    }
    Json::Value document;
    std::string error;
    // A negative length never reaches the parser; it takes the same drop path as a payload that is
    // not JSON.
    if (length < 0 || !PTPMessageParser::ParseDocument(payload, static_cast<size_t>(length), document, error)) {
        if (route->parse_error) {
            XLOG_WARN("%s", route->parse_error);
        }
        Drop(topic.id, route->suffix, error);
        return;
    }
    (this->*route->handler)(topic.id, document, std::string(payload, static_cast<size_t>(length)));
}

void PTPManager::Drop(const std::string& ptp_id, const char* suffix, const std::string& error)
{
    // The reason on a line of its own: some reasons are lines of their own
    // that log readers look for.
    XLOG_WARN("PTPManager drops %s of %s", suffix, ptp_id.c_str());
    // The error goes on its own line after the plug-in id and suffix.
    XLOG_WARN("%s", error.c_str());
}

void PTPManager::Skip(const std::string& ptp_id, const char* suffix, const std::vector<std::string>& faults)
{
    // One pair of log lines per unreadable entry; an empty list logs nothing.
    for (const std::string& fault : faults) {
        XLOG_WARN("PTPManager skips a device of %s of %s", suffix, ptp_id.c_str());
        XLOG_WARN("%s", fault.c_str());
    }
}

void PTPManager::OnPTPKeepAlive(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    PTPKeepAlive keep_alive;
    std::string error;
    if (!PTPMessageParser::ReadKeepAlive(document, keep_alive, error)) {
        XLOG_WARN("ptp KeepAlive parse error!");
        Drop(ptp_id, "/ptp_keepalive", error);
        return;
    }
    // The table requires a valid interval. A keep-alive with interval 2 or 181 gets no answer and
    // does not enter or refresh the table.
    if (!PTPClientTable::IsValidInterval(keep_alive.interval)) {
        XLOG_WARN("ptp KeepAlive interval error!");
        return;
    }
    const PTPClientTable::KeepAliveOutcome outcome =
        table_.OnPTPKeepAlive(ptp_id, keep_alive.interval, keep_alive.address, Now());
    if (outcome.is_new) {
        XLOG_INFO("OnRecvPTPKeepAlive!!!! new client:%s %s", ptp_id.c_str(), text.c_str());
    }
    if (outcome.answered) {
        XLOG_INFO("PTPKeepAlive ptp_id:%s,bptp:%d,ptpcount:%d,keepcount:%d,ptp_ip:%s", ptp_id.c_str(), 1,
                  static_cast<int>(outcome.table_size), static_cast<int>(outcome.count),
                  keep_alive.address.c_str());
        // Whether to answer is the table's decision, capped by its answered count; unanswered
        // keep-alives still refresh the entry.
        Publish(PTPTopic::kPTP, ptp_id, "/ptp_keepalive/result", PTPMessageBuilder::Code(1));
    }
    if (outcome.publish_devices) {
        Publish(PTPTopic::kPTP, ptp_id, "/devices_public", PTPMessageBuilder::Code(1));
    }
    // The atomic pointer is loaded once, so the null check and the call use the same callback even
    // if it is replaced meanwhile.
    IPTPClientNotifyCallback* notify = notify_;
    if (outcome.fetch_server_time && notify) {
        notify->OnPTPRequestServerTime();
    }
}

void PTPManager::OnPTPOKeepAlive(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    PTPKeepAlive keep_alive;
    std::string error;
    if (!PTPMessageParser::ReadKeepAlive(document, keep_alive, error)) {
        XLOG_WARN("ptpo KeepAlive parse error!");
        Drop(ptp_id, "/ptpo_keepalive", error);
        return;
    }
    if (!PTPClientTable::IsValidInterval(keep_alive.interval)) {
        XLOG_WARN("ptpo KeepAlive interval error!");
        return;
    }
    const PTPClientTable::KeepAliveOutcome outcome = table_.OnPTPOKeepAlive(ptp_id, keep_alive.interval, Now());
    // Only the first keep-alive of a new PTPO entry sends the gateway status and asks for server
    // time; later ones only refresh the table.
    if (!outcome.is_new) {
        return;
    }
    XLOG_INFO("OnRecvPTPOKeepAlive!!!! new client:%s %s", ptp_id.c_str(), text.c_str());
    IPTPClientNotifyCallback* notify = notify_;
    // Without a core callback, a default-built status is reported.
    const PTPGatewayStatus status = notify ? notify->GetPTPGatewayStatus() : PTPGatewayStatus();
    Publish(PTPTopic::kPTPO, ptp_id, "/gwevent",
            PTPMessageBuilder::GatewayEvent(status.online ? kGwOnline : kGwOffline, status.mac));
    if (notify) {
        notify->OnPTPRequestServerTime();
    }
}

void PTPManager::OnDevices(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP Devices ptp_id: %s; message: %s", ptp_id.c_str(), text.c_str());
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> skipped;
    std::string error;
    if (!PTPMessageParser::ReadDeviceList(document, devices, skipped, error)) {
        Drop(ptp_id, "/devices", error);
        return;
    }
    Skip(ptp_id, "/devices", skipped);
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyDevices(ptp_id, devices);
    }
}

void PTPManager::OnDeviceNew(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP DeviceNew ptp_id: %s; message: %s", ptp_id.c_str(), text.c_str());
    PTPDeviceRecord device;
    std::string error;
    if (!PTPMessageParser::ReadNewDevice(document, device, error)) {
        Drop(ptp_id, "/device/new", error);
        return;
    }
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyDeviceNew(ptp_id, device);
    }
}

void PTPManager::OnDeviceSync(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP Sync message:%s", text.c_str());
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> skipped;
    std::string error;
    if (!PTPMessageParser::ReadDeviceSync(document, devices, skipped, error)) {
        Drop(ptp_id, "/device/sync", error);
        return;
    }
    Skip(ptp_id, "/device/sync", skipped);
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyDeviceSync(ptp_id, devices);
    }
}

void PTPManager::OnDeviceStateChange(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP StateChange ptp_id: %s; message: %s", ptp_id.c_str(), text.c_str());
    // A single record is wrapped in a one-element list so state changes reach the core through the
    // same sync callback as "/device/sync".
    std::vector<PTPDeviceRecord> devices(1);
    std::string error;
    if (!PTPMessageParser::ReadDeviceStateChange(document, devices[0], error)) {
        Drop(ptp_id, "/devicestatechange", error);
        return;
    }
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyDeviceSync(ptp_id, devices);
    }
}

void PTPManager::OnDeviceLeft(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP left message:%s", text.c_str());
    std::string product_id;
    std::string mac;
    std::string error;
    if (!PTPMessageParser::ReadDeviceLeft(document, product_id, mac, error)) {
        Drop(ptp_id, "/device/left", error);
        return;
    }
    XLOG_INFO("PTP left mac:%s", mac.c_str());
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyDeviceLeft(ptp_id, product_id, mac);
    }
}

void PTPManager::OnDeviceOffline(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP Offline ptp_id: %s; message: %s", ptp_id.c_str(), text.c_str());
    std::string mac;
    std::string error;
    if (!PTPMessageParser::ReadDeviceOffline(document, mac, error)) {
        Drop(ptp_id, "/deviceoffline", error);
        return;
    }
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyDeviceOffline(ptp_id, mac);
    }
}

void PTPManager::OnDeviceOptResult(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP DeviceOptResult ptp_id: %s; message: %s", ptp_id.c_str(), text.c_str());
    PTPOptResult result;
    std::string error;
    if (!PTPMessageParser::ReadOptResult(document, result, error)) {
        Drop(ptp_id, "/device/optresult", error);
        return;
    }
    XLOG_INFO("PTP OptResult parse suc...");
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyDeviceOptResult(ptp_id, result);
    }
}

void PTPManager::OnFirmwareCheck(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP FirmwareCheck ptp_id: %s; message: %s", ptp_id.c_str(), text.c_str());
    PTPFirmwareCheck check;
    std::string error;
    if (!PTPMessageParser::ReadFirmwareCheck(document, check, error)) {
        Drop(ptp_id, "/firmware/check", error);
        return;
    }
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyFirmwareCheck(ptp_id, check);
    }
}

void PTPManager::OnFirmwareReport(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP FirmwareReport ptp_id: %s; message: %s", ptp_id.c_str(), text.c_str());
    PTPFirmwareReport report;
    std::string error;
    if (!PTPMessageParser::ReadFirmwareReport(document, report, error)) {
        Drop(ptp_id, "/firmware/report", error);
        return;
    }
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyFirmwareReport(ptp_id, report);
    }
}

void PTPManager::OnCustomMessage(const std::string& ptp_id, const Json::Value& document, const std::string& text)
{
    XLOG_INFO("PTP Recv Custom Msg ptp_id: %s; message: %s", ptp_id.c_str(), text.c_str());
    PTPCustomMessage message;
    std::string error;
    if (!PTPMessageParser::ReadCustomMessage(document, message, error)) {
        Drop(ptp_id, "/ptp_custom_msg", error);
        return;
    }
    if (IPTPClientNotifyCallback* notify = notify_) {
        notify->OnPTPNotifyCustomMsg(ptp_id, message);
    }
}

void PTPManager::OnPTPOOptResult(const std::string& ptp_id, const Json::Value& document, const std::string&)
{
    PTPOOptResult result;
    std::string error;
    if (!PTPMessageParser::ReadPTPOOptResult(document, result, error)) {
        Drop(ptp_id, "/optresult", error);
        return;
    }
    IPTPOAppNotifyCallback* notify = ptpo_notify_;
    if (!notify) {
        return;
    }
    // The result goes to each owner client recorded for PTPO entries of this id; with no PTPO
    // entry for the id, nobody is told.
    for (const std::string& owner : table_.PTPOOwners(ptp_id)) {
        notify->OnPTPONotifyOptResult(owner, ptp_id, result.msg_id, result.code);
    }
}

void PTPManager::OnPTPOOptEvent(const std::string& ptp_id, const Json::Value& document, const std::string&)
{
    PTPOptEvent event;
    std::string error;
    if (!PTPMessageParser::ReadOptEvent(document, event, error)) {
        Drop(ptp_id, "/optevent", error);
        return;
    }
    IPTPClientNotifyCallback* notify = notify_;
    // Codes outside 0..kLastOptEvent are ignored without a log, as they are when no core callback
    // is set.
    if (event.event_code < 0 || event.event_code > kLastOptEvent || !notify) {
        return;
    }
    // The core gets a pointer into event, valid only for the duration of the call, or null when
    // param1 is absent.
    notify->OnPTPNotifyOptEvent(event.event_code, event.param1 ? &*event.param1 : nullptr);
}

// Keep-alive check

int PTPManager::OnPostMessage(int message, void* p1, void*)
{
    // Any other posted message is ignored here.
    if (message != ZARNI_MSG_PTP_KEEP_ALIVE) {
        return 0;
    }
    const uintptr_t generation = reinterpret_cast<uintptr_t>(p1);
    if (!checking_ || generation != check_generation_) {
        return 0;
    }
    RunKeepAliveCheck();
    // The same generation is posted again, so the chain keeps its number until Init starts a newer
    // one.
    PostMessageDelay(ZARNI_MSG_PTP_KEEP_ALIVE, ZARNI_DELAY_PTP_KEEP_ALIVE, p1);
    return 0;
}

void PTPManager::RunKeepAliveCheck()
{
    // Check returns the removed entries by value, so each event is sent from a copy after the
    // table has already dropped it.
    for (const _tagPTPClient& removed : table_.Check(Now())) {
        SendRemovalEvent(removed);
    }
}

void PTPManager::SendRemovalEvent(const _tagPTPClient& removed)
{
    const std::string& id = removed.ptp_id;
    // A removed PTP plug-in is announced with kGwPTPTimeout on the PTPO topic of its id, then
    // reported to the core.
    if (removed.is_ptp) {
        Publish(PTPTopic::kPTPO, id, "/gwevent", PTPMessageBuilder::GatewayEvent(kGwPTPTimeout, id));
        if (IPTPClientNotifyCallback* notify = notify_) {
            notify->OnPTPNotifyPluginRemoved(id);
        }
        return;
    }
    // For a removed PTPO plug-in, the local-network client is told first, under the owner recorded
    // by the last SwitchPTPO, and the timeout event is published after.
    if (IPTPOAppNotifyCallback* notify = ptpo_notify_) {
        notify->OnPTPONotifyRemove(removed.owner_client, id);
    }
    Publish(PTPTopic::kPTPO, id, "/gwevent", PTPMessageBuilder::GatewayEvent(kGwPTPOTimeout, id));
}

// Outgoing messages

int PTPManager::NextMessageId()
{
    // The mutex lets callers on any thread draw distinct ids.
    std::lock_guard<std::mutex> guard(id_mutex_);
    const int id = message_id_;
    // Example: 65533 is returned and the next id is 200. Ids 0 to 199 occur only on the first pass
    // after start.
    message_id_ = message_id_ >= kLastMessageId ? kMessageIdRestart : message_id_ + 1;
    return id;
}

int PTPManager::Publish(const std::string& topic, const std::string& text)
{
    return client_.Publish(topic, text, kQos, false);
}

int PTPManager::Publish(PTPTopic::Kind kind, const std::string& ptp_id, const char* suffix,
                        const Json::Value& message)
{
    return Publish(PTPTopic::Make(kind, ptp_id, suffix), PTPMessageBuilder::Text(message));
}

void PTPManager::PublishToAll(PTPTopic::Kind kind, const char* suffix, const std::string& text)
{
    // Ids returns a copy, so plug-ins that appear during the loop miss this message and publishing
    // does not hold the table.
    for (const std::string& id : table_.Ids(kind == PTPTopic::kPTPO)) {
        Publish(PTPTopic::Make(kind, id, suffix), text);
    }
}

void PTPManager::PublishToAll(PTPTopic::Kind kind, const char* suffix, const Json::Value& message)
{
    PublishToAll(kind, suffix, PTPMessageBuilder::Text(message));
}

int PTPManager::SendSearch(const char* suffix, int len, const char* json)
{
    std::string text = "{}";
    // A non-positive length or a null text sends "{}".
    if (json && len > 0) {
        // The length is the caller's word: never read past a terminator.
        text.assign(json, strnlen(json, static_cast<size_t>(len)));
        Json::Value ignored;
        // Text that is not JSON is refused before anything is published.
        if (!JsonText::Parse(text, ignored)) {
            XLOG_WARN("PTPManager search request is not JSON");
            return ZARNI_ERR_BAD_ARGUMENT;
        }
    }
    PublishToAll(PTPTopic::kPTP, suffix, text);
    return 0;
}

int PTPManager::StartSearchDevice(int len, const char* json) { return SendSearch("/device/search", len, json); }

int PTPManager::StopSearchDevice(int len, const char* json) { return SendSearch("/device/stopsearch", len, json); }

int PTPManager::DeleteDevice(const std::string& product_id, const std::string& mac, int code)
{
    const int msg_id = NextMessageId();
    PublishToAll(PTPTopic::kPTP, "/device/delete", PTPMessageBuilder::DeviceDelete(msg_id, product_id, mac, code));
    return msg_id;
}

int PTPManager::SetDevice(const char* ptp_id, const std::string& product_id, const std::string& mac,
                          const _tagZarniCore_DataPoint* points)
{
    XDeviceDataPoint set;
    // A list that cannot be built is refused before any plug-in is checked or any id is drawn.
    if (set.BuildDataPointFromList(points) != 0) {
        XLOG_WARN("SetDevice pid:%s,mac:%s refused an unusable datapoint list", product_id.c_str(), mac.c_str());
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    return SetDevice(ptp_id, product_id, mac, set);
}

int PTPManager::SetDevice(const char* ptp_id, const std::string& product_id, const std::string& mac,
                          const XDeviceDataPoint& points)
{
    if (product_id.empty() || mac.empty()) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    XLOG_INFO("SetDevice pid:%s,mac:%s,dpcount:%d", product_id.c_str(), mac.c_str(), points.GetDataPointCount());
    // BYTES values are only logged here; the list still goes to the builder unchanged.
    for (int i = 0; i < points.GetDataPointCount(); ++i) {
        if (points.GetDataPointInVector(i)->GetType() == E_TYPE_BYTES) {
            XLOG_WARN("PTPManager don't support BYTES value yet.");
        }
    }
    // A set that reaches no plug-in must not read as taken: the caller would
    // store and report values the device never got.
    if (ptp_id && *ptp_id && !table_.HasPTP(ptp_id)) {
        XLOG_WARN("SetDevice pid:%s,mac:%s plug-in %s is not live", product_id.c_str(), mac.c_str(), ptp_id);
        return ZARNI_ERR_NOT_CONNECTED;
    }
    // The id is drawn only once the set will be published, so refused sets use none.
    const int msg_id = NextMessageId();
    const Json::Value message = PTPMessageBuilder::DeviceSet(msg_id, product_id, mac, points);
    if (!ptp_id || !*ptp_id) {
        PublishToAll(PTPTopic::kPTP, "/device/set", message);
        return msg_id;
    }
    const int rc = Publish(PTPTopic::kPTP, ptp_id, "/device/set", message);
    // A failed publish to the named plug-in returns its negative code instead of the id;
    // broadcasts always return the id.
    return rc < 0 ? rc : msg_id;
}

int PTPManager::SendCustomMsg(int type, const std::string& body)
{
    XLOG_INFO("Send CustomMsg:datatype:%d,data:%s", type, body.c_str());
    PublishToAll(PTPTopic::kPTP, "/cg_custom_msg", PTPMessageBuilder::CustomMessage(type, body));
    return 0;
}

int PTPManager::SendDeviceFirmwareCheckResult(const std::string& ptp_id, const std::string& product_id,
                                              const std::string& mac, int msg_id, const char* check_info)
{
    XLOG_INFO("PTP FirmwareCheckResult msgid: %d", msg_id);
    // The id is checked because it becomes part of the topic this answer goes to.
    if (!PTPTopic::IsValidId(ptp_id)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    Json::Value message;
    if (!PTPMessageBuilder::FirmwareCheckResult(msg_id, product_id, mac, check_info, message)) {
        XLOG_ERROR("ptp got invalid firmware check info!mac:%s", mac.c_str());
        return kErrInvalidCheckInfo;
    }
    return Publish(PTPTopic::kPTP, ptp_id, "/firmware/check/result", message);
}

int PTPManager::SendDeviceFirmwareReportResult(const std::string& ptp_id, const std::string& product_id,
                                               const std::string& mac, int msg_id, const char* start_date)
{
    XLOG_INFO("PTP FirmwareReportResult msgid: %d", msg_id);
    if (!PTPTopic::IsValidId(ptp_id)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    return Publish(PTPTopic::kPTP, ptp_id, "/firmware/report/result",
                   PTPMessageBuilder::FirmwareReportResult(msg_id, product_id, mac, start_date));
}

int PTPManager::SendGWEventToPTPO(int gwcode, const char* param1)
{
    if (param1) {
        XLOG_INFO("Send gwcode: %d,param1: %s", gwcode, param1);
    } else {
        XLOG_INFO("Send gwcode: %d", gwcode);
    }
    // A null param1 goes out as an empty string.
    PublishToAll(PTPTopic::kPTPO, "/gwevent", PTPMessageBuilder::GatewayEvent(gwcode, param1 ? param1 : ""));
    return 0;
}

int PTPManager::SendUpgradeInfoPTPO(const std::string& product_id, const std::string& mac,
                                    const std::string& device_key, int device_id, int version, int callcode)
{
    const int msg_id = NextMessageId();
    // The device key is logged only in masked form.
    XLOG_INFO("Send optcall callcode:%d,mac:%s,key:%s,ver:%d", callcode, mac.c_str(),
              XLog::MaskSecret(device_key).c_str(), version);
    PublishToAll(PTPTopic::kPTPO, "/optcall",
                 PTPMessageBuilder::OptCall(msg_id, product_id, mac, device_key, device_id, version, callcode));
    return msg_id;
}

int PTPManager::SwitchPTPO(const std::string& owner_client, const std::string& product_id, const std::string& mac,
                           const std::string& ip, int port)
{
    // The owner is recorded before "/switch" goes out, so results and removals that follow are
    // addressed to this client.
    table_.SetPTPOOwner(owner_client);
    const int msg_id = NextMessageId();
    PublishToAll(PTPTopic::kPTPO, "/switch", PTPMessageBuilder::Switch(msg_id, product_id, mac, ip, port));
    return msg_id;
}

int PTPManager::PublishDevices(bool code)
{
    // true is sent as code 1 and false as code 0.
    PublishToAll(PTPTopic::kPTP, "/devices_public", PTPMessageBuilder::Code(code ? 1 : 0));
    return 0;
}
