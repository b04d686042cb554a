/*
 * Runs the adapter's hub side. open starts the delayed-call thread and the hub request handler,
 * finds the hub and gateway ids, then connects the hub link and the MQTT gateway link; close stops
 * them again. Hub events arrive through onRecvMsg, which takes cacheMutex_ and routes each opcode
 * to a handler that updates the caches or sends follow-up requests. Requests reach the hub either
 * directly through client_ or queued through iot_, whose send callback is client_.sendRequest.
 * Install-code handling defers to delayed_ and may first need a GET_CCU_INFO answer to learn the
 * Zigbee 3.0 gateway node.
 */
#include "MQ_CCU_Adapter.h"

#include <exception>

#include "CheckedJson.h"
#include "FamilyTable.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterInternal.h"
#include "MQ_CCU_Config.h"
#include "QN_ToolKit.h"

using namespace mq_ccu_adapter_internal;

namespace {

constexpr char kWillTopic[] = "qTbmWn730842/out/316523/heartbeat";
// This fixed broker identity and the will topic go into the identity built in oninitmqttsdk.
constexpr char kClientId[] = "316523";
constexpr char kUserName[] = "7F0B2E94A6D13C58E0F41B9A2D6C7E03";
constexpr char kPassword[] = "k#8Lq!Zp2^Wv(Tn%4eR*Gd7&";
// The pause, in milliseconds, before an install-code answer is acted on.
constexpr int kInstallCodeDelayMs = 1000;

// The arg of these opcodes carries device state and goes to deviceInfo_. A refused reply with any
// of them is dropped.
const std::set<std::string> kStatusOpcodes = {
    "SWITCH",
    "SETUP_NODE",
    "SHORTCUT_PANEL_ACTIVE",
    "FRESH_AIR_RUN_MODEL",
    "FRESH_AIR_SWITCH",
    "FRESH_AIR_SPEED_SET",
    "FRESH_AIR_SET_FILTER_SCREEN_TIME",
    "FRESH_AIR_CONFIG_ARGS_PUSH",
    "FRESH_AIR_GET_CONFIG_ARGS",
    "CORVEL_FRESH_AIR_STATUS",
    "FRESH_AIR_SET_LOCK_STATUS",
    "SENSOR_BOOL",
    "POWER_NOTIFY",
    "SENSOR_BOOL_STATUS",
    "SOS_STATUS",
    "ZIGBEE_ALERTOR_STATUS",
    "ADJUST_LUMINANCE",
    "GET_DIMMABLE_LIGHT_CONFIG",
    "SET_DIMMABLE_LIGHT_CONFIG",
    "DIMMABLE_LIGHT_STATUS",
    "SET_WORK_TEMPERATURE",
    "FAN_COIL_CONFIG_ARGS_PUSH",
    "SET_WORK_MODEL",
    "FLOOR_HEATING_GET_CONFIG_ARGS",
    "FLOOR_HEATING_SET_LOCK_STATUS",
    "FLOOR_HEATING_DEV_STATUS",
    "FAN_COIL_SET_RUN_MODEL",
    "FAN_COIL_SET_FUN_SPEED",
    "FAN_COIL_SET_LOCK_STATUS",
    "FAN_COIL_GET_CONFIG_ARGS",
    "FAN_COIL_SET_DELAY_SWITCH_TASK",
    "FAN_COIL_SET_TEMPERATURE",
    "FAN_COIL_STATUS",
};

// Status events beyond the hub's own list: those of the families whose
// opcode the table chooses, and the answers to the table's control requests,
// which carry the state the request set.
bool IsStatusOpcode(const std::string& opcode)
{
    // A match in the hub list, or in either set of the family table, counts.
    const FamilyTable& table = FamilyTable::instance();
    return kStatusOpcodes.count(opcode) != 0 || table.statusOpcodes().count(opcode) != 0 ||
           table.controlOpcodes().count(opcode) != 0;
}

} // namespace

// iot_ gets a callback that sends through client_, so queued requests leave by the same hub link
// as sendDirect. ptpo_ and deviceInfo_ take this adapter itself.
MQ_CCU_Adapter::MQ_CCU_Adapter(const AdapterOptions& options)
    : options_(options),
      iot_([this](const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                  const std::string& requester) { return client_.sendRequest(nodeid, opcode, arg, requester); }),
      ota_(options.path(AdapterOptions::kUpgradePackage), options.path(AdapterOptions::kUnpackParent)),
      ptpo_(*this, ota_),
      deviceInfo_(*this, *this),
      roomManager_(options.roomFile())
{
}

MQ_CCU_Adapter::~MQ_CCU_Adapter() { close(); }

int MQ_CCU_Adapter::open()
{
    // Started first, so calls scheduled by the links' handlers have a thread to run on.
    delayed_.start();
    // A failed start of iot_ is only logged, and open goes on.
    if (iot_.start() != 0) {
        LSC_WARN("Init QZ_IotHandler failed.\n");
    }
    ccuId_ = MQ_CCU_Config::getCcuId(options_.path(AdapterOptions::kCcuIdFile));
    // A gateway id given in the options wins over the one found on the machine.
    gwId_ = options_.gwId.empty() ? QN_ToolKit::FindGatewayId() : options_.gwId;
    if (ccuId_.empty()) {
        LSC_ERROR("cannot find ccuid,is a tarvo ccu machine ???\n");
        return -1;
    }
    if (gwId_.empty()) {
        LSC_ERROR("cannot find the gateway id: no eth interface with a hardware address.\n");
        return -1;
    }
    LSC_INFO("start mqtt for ccu:%s \n", ccuId_.c_str());
    loadRoom();
    client_.setServerPort(options_.hubPort);
    // Registers this adapter for hub status and messages. From here on, onClientStatusChanged and
    // onRecvMsg may run on the hub link's thread.
    client_.init("", "", this);
    oninitmqttsdk();
    ptpo_.init(gwId_);
    return 0;
}

void MQ_CCU_Adapter::close()
{
    // delayed_ stops first and waits for any running call, so no deferred work touches the links
    // as they close.
    delayed_.stop();
    ptpo_.stop();
    ota_.stop();
    mqttSdk_.shutdown();
    client_.destroy();
    iot_.stop();
}

void MQ_CCU_Adapter::oninitmqttsdk()
{
    // Pushes and subscriptions share one topic per gateway, and the ptpo and heartbeat topics come
    // from the same id. Gateway AB gives $zarni/ptp/AB and $zarni/ptp/AB/ptp_keepalive.
    pushTopic_ = "$zarni/ptp/" + gwId_;
    subscribeTopic_ = pushTopic_;
    ptpoTopic_ = "$zarni/ptpo/" + gwId_;
    willTopic_ = kWillTopic;
    mqttOnline_ = false;
    MqttIdentity identity;
    identity.brokerAddr = options_.brokerUri();
    identity.clientId = kClientId;
    identity.userName = kUserName;
    identity.password = kPassword;
    identity.willTopic = willTopic_;
    identity.heartbeatTopic = pushTopic_ + "/ptp_keepalive";
    identity.ptpoBase = ptpoTopic_;
    identity.gwId = gwId_;
    mqttSdk_.setCallbackHandler(this);
    // After a failed init no connection is tried, and open still reports success.
    if (mqttSdk_.init(identity) != 0) {
        LSC_ERROR("init mqtt sdk failed.\n");
        return;
    }
    mqttSdk_.con(1, 3);
}

// Skips iot_'s queue and sends at once through client_. A negative result is logged and handed
// back.
int MQ_CCU_Adapter::sendDirect(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                               const std::string& requester)
{
    int sent = client_.sendRequest(nodeid, opcode, arg, requester);
    if (sent < 0) {
        LSC_WARN("send req:%s to ccu node:%s failed.\n", opcode.c_str(), nodeid.c_str());
    }
    return sent;
}

// Wraps the request as one indented JSON text and queues it on iot_. 0 means iot_ accepted it, not
// that the hub answered.
int MQ_CCU_Adapter::sendReqToCcu(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                                 const std::string& requester)
{
    Json::Value request(Json::objectValue);
    request["opcode"] = opcode;
    request["nodeid"] = nodeid;
    request["arg"] = arg;
    request["requester"] = requester;
    const std::string text = CheckedJson::indented(request);
    if (iot_.put(text) != 0) {
        LSC_WARN("Send msg to IotHandler failed.msg is %s\n", text.c_str());
        return -1;
    }
    return 0;
}

// Gateway messages go out compact, unlike the indented text queued for the hub.
int MQ_CCU_Adapter::publishToGateway(const std::string& topic, const Json::Value& message)
{
    return mqttSdk_.sendMsg(topic, CheckedJson::compact(message), 0);
}

void MQ_CCU_Adapter::requestDeviceList()
{
    // Asks the hub for every bound device's hardware info. onBindList handles the answer when it
    // arrives under the same opcode.
    Json::Value condition(Json::objectValue);
    condition["condition_type"] = "dev_list";
    condition["condition_arg"] = Json::Value(Json::arrayValue);
    Json::Value arg(Json::objectValue);
    arg["conditions"].append(condition);
    sendDirect("GET_ZIGBEE_DEVS_HW_INFO", "*", arg, "RQ_Config");
}

// Hub link

void MQ_CCU_Adapter::onClientStatusChanged(ClientStatus status)
{
    LSC_INFO("ccu client status:%s \n", QN_Client::getClientStatusStr(status));
    // The lock is needed because these flags are shared with onRecvMsg and the delayed calls.
    std::lock_guard<std::mutex> lock(cacheMutex_);
    // Any state but WORKING turns off sync and new-device handling and drops a pending room
    // request, so a reconnect starts over.
    if (status != WORKING) {
        ccuSyncOK_ = false;
        handleNewDevices_ = false;
        forgetRoomRequest();
        return;
    }
    // On WORKING the device list is requested (onBindList then asks for SYNC_INFO), and room
    // creation is scheduled alongside.
    handleNewDevices_ = true;
    ccuSyncOK_ = true;
    requestDeviceList();
    scheduleRoomCreation();
}

void MQ_CCU_Adapter::onRecvMsg(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                               const std::string& status)
{
    // An exception from any handler is logged and swallowed, so it never reaches the hub link's
    // thread; unwinding releases the lock.
    try {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        dispatchHubEvent(nodeid, opcode, arg, status);
    } catch (const std::exception& e) {
        LSC_WARN("%s.\n", e.what());
    }
}

void MQ_CCU_Adapter::dispatchHubEvent(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                                      const std::string& status)
{
    // Only the exact status success counts; any other text is a refusal.
    const bool success = status == "success";
    if (!success && IsStatusOpcode(opcode)) {
        // A refused request leaves the device as it was: its arg is no state.
        LSC_WARN("ccu refused %s for node:%s, status:%s, arg:%s.\n", opcode.c_str(), nodeid.c_str(), status.c_str(),
                 CheckedJson::compact(arg).c_str());
        return;
    }
    // A SYNC_INFO answer, accepted or refused, clears ccuSyncOK_. A later device list is then
    // ignored until the link reports WORKING again.
    if (opcode == "SYNC_INFO") {
        if (success) {
            handleSyncInfo(arg, opcode);
        } else {
            LSC_WARN("ccu refused SYNC_INFO, status:%s.\n", status.c_str());
        }
        ccuSyncOK_ = false;
    } else if (opcode == "SYNC_INFO_PUSH") {
        handleSyncInfo(arg, opcode);
    } else if (opcode == "NEW_DEVICES") {
        onNewDevices(arg);
    } else if (opcode == "GET_CCU_INFO") {
        onCcuInfo(arg);
    } else if (opcode == "NEW_DEVICES_NOTIFY") {
        handleNewDevice(newDevices_, newCentralAcDevices_, newCentralAcGwsDevices_);
        clearNewDevices();
    } else if (opcode == "ZIGBEE_DEV_JOIN_NOTIFY") {
        onJoinNotify(arg);
    } else if (opcode == "GET_ZIGBEE_DEVS_HW_INFO") {
        onBindList(arg);
    } else if (opcode == "ZIGBEE_DEV_HW_INFO_PUSH") {
        handleDevOnlinePush(arg);
    } else if (IsStatusOpcode(opcode)) {
        deviceInfo_.handleDeviceStatusChanged(hwSubDevs_, nodeId2channelMap_, nodeid, opcode, arg, pushTopic_);
    } else if (opcode == "ADD_INSTALL_CODE" && success) {
        onInstallCode(nodeid);
    } else if (opcode == "ADD_ROOM") {
        onRoomAdded(arg, status);
    } else if (opcode == "DEL_DEV") {
        loadDelete(arg);
    } else if (opcode == "OPEN_NET_CHANNEL" && success) {
        KKdiscover_ = true;
    } else if (opcode == "CLOSE_NET_CHANNEL" && success) {
        KKdiscover_ = false;
    }
}

void MQ_CCU_Adapter::onBindList(const Json::Value& arg)
{
    // Ignored outside a sync: after SYNC_INFO has answered, or while the link is not WORKING.
    if (!ccuSyncOK_) {
        return;
    }
    if (!arg.isArray()) {
        LSC_WARN("GET_ZIGBEE_DEVS_HW_INFO without a device list.\n");
        return;
    }
    // The bound map is rebuilt from scratch each time, so a device missing from the list drops
    // out.
    hwBindDevMap_.clear();
    for (const Json::Value& entry : arg) {
        QZDevmapinfo info;
        std::string product;
        if (!CheckedJson::getString(entry, "mac", info.mac) || !CheckedJson::getText(entry, "product_id", product)) {
            LSC_WARN("bound device entry without mac or product_id skipped.\n");
            continue;
        }
        info.dev_model_id = qz_handleDeviceInfo::Pikko_Zu_Wang(product)["dev_model_id"].asString();
        // Products that the model lookup answers with -1 are left out of the bound map.
        if (info.dev_model_id == "-1") {
            continue;
        }
        info.sn = QN_ToolKit::MacToSn(info.mac);
        hwBindDevMap_[info.mac] = info;
    }
    // SYNC_INFO is requested only after a full device list arrives, even an empty one.
    sendDirect("SYNC_INFO", "*", "*", "RQ_Config");
}

void MQ_CCU_Adapter::onCcuInfo(const Json::Value& arg)
{
    // The last listed gateway with type 6, link 1 and a non-empty node wins. If none matches,
    // gw_NodeId_ stays as it was.
    for (const Json::Value& gateway : ArrayOrEmpty(Member(arg, "gw_list"))) {
        std::string type;
        std::string link;
        std::string node;
        if (CheckedJson::getText(gateway, "gw_type", type) && type == "6" &&
            CheckedJson::getText(gateway, "gw_link", link) && link == "1" &&
            CheckedJson::getText(gateway, "gw_nodeid", node) && !node.empty()) {
            gw_NodeId_ = node;
        }
    }
    // A join request held back for want of the gateway node is sent now, and only once.
    if (pendingJoinOpen_ && discoveryEnable_ && !gw_NodeId_.empty()) {
        pendingJoinOpen_ = false;
        sendDirect("OPEN_NET_CHANNEL", gw_NodeId_, "*", "RQ_Server");
    }
    // Cleared before use, so the pending node is acted on once.
    if (!pendingInstallCodeNode_.empty()) {
        const std::string node = pendingInstallCodeNode_;
        pendingInstallCodeNode_.clear();
        openForInstallCode(node);
    }
}

void MQ_CCU_Adapter::onJoinNotify(const Json::Value& arg)
{
    std::string mac;
    std::string product;
    if (!CheckedJson::getString(arg, "mac", mac) || !CheckedJson::getText(arg, "productId", product)) {
        LSC_WARN("ZIGBEE_DEV_JOIN_NOTIFY without mac or productId.\n");
        return;
    }
    // Once the map is full, a new mac empties it before being stored, so it never exceeds
    // kMaxJoinRecords; updating a known mac never clears it. With 50 entries, a 51st mac leaves
    // one.
    if (Join_productid_Map_.size() >= kMaxJoinRecords && Join_productid_Map_.count(mac) == 0) {
        Join_productid_Map_.clear();
    }
    Join_productid_Map_[mac] = product;
}

void MQ_CCU_Adapter::onNewDevices(const Json::Value& arg)
{
    // Stored even when not handled now, so a later NEW_DEVICES_NOTIFY can handle them.
    newDevices_ = ArrayOrEmpty(Member(arg, "new_devices"));
    newCentralAcDevices_ = ArrayOrEmpty(Member(arg, "new_central_ac_indoorunits"));
    newCentralAcGwsDevices_ = ArrayOrEmpty(Member(arg, "new_central_ac_gws"));
    // Handled at most once per WORKING state. After that, new devices wait for a
    // NEW_DEVICES_NOTIFY.
    if (!handleNewDevices_) {
        return;
    }
    handleNewDevice(newDevices_, newCentralAcDevices_, newCentralAcGwsDevices_);
    clearNewDevices();
    handleNewDevices_ = false;
    LSC_INFO("sync ccu finish,upload %d devices status to hw cloud.\n", static_cast<int>(hwSubDevs_.size()));
}

void MQ_CCU_Adapter::clearNewDevices()
{
    newDevices_ = Json::Value(Json::arrayValue);
    newCentralAcDevices_ = Json::Value(Json::arrayValue);
    newCentralAcGwsDevices_ = Json::Value(Json::arrayValue);
}

void MQ_CCU_Adapter::onInstallCode(const std::string& nodeid)
{
    // The call runs on delayed_'s thread outside onRecvMsg, so it takes the lock itself. nodeid is
    // captured by value because the caller's string no longer exists by then.
    delayed_.schedule(kInstallCodeDelayMs, [this, nodeid] {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (gw_NodeId_.empty()) {
            // A code scanned at the hub comes without a search by the gateway,
            // so the Zigbee 3.0 gateway's node may not be known yet.
            pendingInstallCodeNode_ = nodeid;
            sendDirect("GET_CCU_INFO", "*", "*", "RQ_Server");
            return;
        }
        openForInstallCode(nodeid);
    });
}

void MQ_CCU_Adapter::openForInstallCode(const std::string& nodeid)
{
    // Opens the joining channel only when the code's node is the known gateway node; any other
    // node is logged and ignored.
    if (!gw_NodeId_.empty() && nodeid == gw_NodeId_) {
        sendDirect("OPEN_NET_CHANNEL", gw_NodeId_, "*", "RQ_Server");
    } else {
        LSC_WARN("there is no zigbee 3.0 gateway node:%s.\n", nodeid.c_str());
    }
}
