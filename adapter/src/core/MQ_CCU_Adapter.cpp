#include "MQ_CCU_Adapter.h"

#include <algorithm>
#include <exception>

#include "CheckedJson.h"
#include "FamilyTable.h"
#include "LSC_Logger.h"
#include "MQ_CCU_Config.h"
#include "ProcessStopper.h"
#include "QN_ToolKit.h"

namespace {

constexpr char kWillTopic[] = "qTbmWn730842/out/316523/heartbeat";
constexpr char kClientId[] = "316523";
constexpr char kUserName[] = "7F0B2E94A6D13C58E0F41B9A2D6C7E03";
constexpr char kPassword[] = "k#8Lq!Zp2^Wv(Tn%4eR*Gd7&";
constexpr char kUnknownJoinProduct[] = "当前未接入设备";
constexpr char kBoundDeviceName[] = "新dev";
constexpr int kInstallCodeDelayMs = 1000;
constexpr int kSubscribeWaitMs = 2000;
constexpr int kFatalExitDelayMs = 1000;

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
    const FamilyTable& table = FamilyTable::instance();
    return kStatusOpcodes.count(opcode) != 0 || table.statusOpcodes().count(opcode) != 0 ||
           table.controlOpcodes().count(opcode) != 0;
}

const Json::Value kEmptyArray(Json::arrayValue);

const Json::Value& ArrayOrEmpty(const Json::Value& value) { return value.isArray() ? value : kEmptyArray; }

// obj[key] of a const value that may not be an object at all.
const Json::Value& Member(const Json::Value& obj, const char* key)
{
    return obj.isObject() && obj.isMember(key) ? obj[key] : kEmptyArray;
}

} // namespace

bool MQ_CCU_Adapter::DeviceEntry::read(const Json::Value& entry)
{
    if (!CheckedJson::getText(entry, "operate_type", operateType) || !CheckedJson::getText(entry, "nodeid", nodeid) ||
        !CheckedJson::getString(entry, "mac", mac) || !CheckedJson::getText(entry, "channel", channel) || mac.empty() ||
        nodeid.empty()) {
        return false;
    }
    CheckedJson::getText(entry, "room_id", roomId);
    CheckedJson::getString(entry, "name", name);
    return true;
}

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
    delayed_.start();
    if (iot_.start() != 0) {
        LSC_WARN("Init QZ_IotHandler failed.\n");
    }
    ccuId_ = MQ_CCU_Config::getCcuId(options_.path(AdapterOptions::kCcuIdFile));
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
    client_.init("", "", this);
    oninitmqttsdk();
    ptpo_.init(gwId_);
    return 0;
}

void MQ_CCU_Adapter::close()
{
    delayed_.stop();
    ptpo_.stop();
    ota_.stop();
    mqttSdk_.shutdown();
    client_.destroy();
    iot_.stop();
}

void MQ_CCU_Adapter::oninitmqttsdk()
{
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
    if (mqttSdk_.init(identity) != 0) {
        LSC_ERROR("init mqtt sdk failed.\n");
        return;
    }
    mqttSdk_.con(1, 3);
}

int MQ_CCU_Adapter::sendDirect(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                               const std::string& requester)
{
    int sent = client_.sendRequest(nodeid, opcode, arg, requester);
    if (sent < 0) {
        LSC_WARN("send req:%s to ccu node:%s failed.\n", opcode.c_str(), nodeid.c_str());
    }
    return sent;
}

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

int MQ_CCU_Adapter::publishToGateway(const std::string& topic, const Json::Value& message)
{
    return mqttSdk_.sendMsg(topic, CheckedJson::compact(message), 0);
}

void MQ_CCU_Adapter::requestDeviceList()
{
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
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (status != WORKING) {
        ccuSyncOK_ = false;
        handleNewDevices_ = false;
        forgetRoomRequest();
        return;
    }
    handleNewDevices_ = true;
    ccuSyncOK_ = true;
    requestDeviceList();
    scheduleRoomCreation();
}

void MQ_CCU_Adapter::onRecvMsg(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                               const std::string& status)
{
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
    const bool success = status == "success";
    if (!success && IsStatusOpcode(opcode)) {
        // A refused request leaves the device as it was: its arg is no state.
        LSC_WARN("ccu refused %s for node:%s, status:%s, arg:%s.\n", opcode.c_str(), nodeid.c_str(), status.c_str(),
                 CheckedJson::compact(arg).c_str());
        return;
    }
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
    if (!ccuSyncOK_) {
        return;
    }
    if (!arg.isArray()) {
        LSC_WARN("GET_ZIGBEE_DEVS_HW_INFO without a device list.\n");
        return;
    }
    hwBindDevMap_.clear();
    for (const Json::Value& entry : arg) {
        QZDevmapinfo info;
        std::string product;
        if (!CheckedJson::getString(entry, "mac", info.mac) || !CheckedJson::getText(entry, "product_id", product)) {
            LSC_WARN("bound device entry without mac or product_id skipped.\n");
            continue;
        }
        info.dev_model_id = qz_handleDeviceInfo::Pikko_Zu_Wang(product)["dev_model_id"].asString();
        if (info.dev_model_id == "-1") {
            continue;
        }
        info.sn = QN_ToolKit::MacToSn(info.mac);
        hwBindDevMap_[info.mac] = info;
    }
    sendDirect("SYNC_INFO", "*", "*", "RQ_Config");
}

void MQ_CCU_Adapter::onCcuInfo(const Json::Value& arg)
{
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
    if (pendingJoinOpen_ && discoveryEnable_ && !gw_NodeId_.empty()) {
        pendingJoinOpen_ = false;
        sendDirect("OPEN_NET_CHANNEL", gw_NodeId_, "*", "RQ_Server");
    }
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
    if (Join_productid_Map_.size() >= kMaxJoinRecords && Join_productid_Map_.count(mac) == 0) {
        Join_productid_Map_.clear();
    }
    Join_productid_Map_[mac] = product;
}

void MQ_CCU_Adapter::onNewDevices(const Json::Value& arg)
{
    newDevices_ = ArrayOrEmpty(Member(arg, "new_devices"));
    newCentralAcDevices_ = ArrayOrEmpty(Member(arg, "new_central_ac_indoorunits"));
    newCentralAcGwsDevices_ = ArrayOrEmpty(Member(arg, "new_central_ac_gws"));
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
    if (!gw_NodeId_.empty() && nodeid == gw_NodeId_) {
        sendDirect("OPEN_NET_CHANNEL", gw_NodeId_, "*", "RQ_Server");
    } else {
        LSC_WARN("there is no zigbee 3.0 gateway node:%s.\n", nodeid.c_str());
    }
}

// The answer to SYNC_INFO is as full as a push and is read as one: a hub that
// pushes nothing unasked still has its devices brought in by the resync after
// login.
void MQ_CCU_Adapter::handleSyncInfo(const Json::Value& arg, const std::string& opcode)
{
    if (!arg.isObject()) {
        LSC_WARN("%s without a sync object.\n", opcode.c_str());
        return;
    }
    std::map<std::string, Json::Value> statuses;
    std::map<std::string, std::string> statusOpcodes;
    for (const Json::Value& entry : ArrayOrEmpty(arg["device_status"])) {
        std::string node;
        if (CheckedJson::getText(entry, "nodeid", node) && entry.isMember("arg")) {
            statuses[node] = entry["arg"];
            CheckedJson::getString(entry, "opcode", statusOpcodes[node]);
        }
    }
    // A switch changed while the hub link was down is reported now, or never.
    for (const auto& status : statuses) {
        if (nodeId2channelMap_.count(status.first) != 0) {
            deviceInfo_.handleDeviceStatusChanged(hwSubDevs_, nodeId2channelMap_, status.first,
                                                  statusOpcodes[status.first], status.second, pushTopic_, true);
        }
    }
    checkRooms(arg["rooms"]);
    for (const Json::Value& raw : ArrayOrEmpty(arg["devices"])) {
        DeviceEntry entry;
        if (!entry.read(raw)) {
            LSC_WARN("sync device entry without operate_type, nodeid, mac or channel skipped.\n");
            continue;
        }
        nodeId2channelMap_[entry.nodeid] = entry.mac + "_" + entry.channel;
        auto status = statuses.find(entry.nodeid);
        if (hwBindDevMap_.count(entry.mac) == 0) {
            LSC_DEBUG("ccu dev:%s not bound, left for deletion.\n", entry.mac.c_str());
        } else if (status != statuses.end()) {
            handleCcuDeviceToHwSubDev(entry, status->second, entry.roomId, entry.name);
        }
    }
    recordAcGateways(arg["central_ac_gws"]);
    handleIndoorUnits(arg["central_ac_indoorunits"], statuses, nullptr);
    offerGrownCache();
}

void MQ_CCU_Adapter::offerGrownCache()
{
    // The gateway asks for the list right after the first keep-alive, often
    // before the hub's first sync has filled the cache; without this the
    // devices would reach the platform only at its next request, minutes on.
    // While the broker link is down the offer waits for its subscriptions.
    if (!cacheGrew_) {
        return;
    }
    if (!mqttOnline_ || deviceInfo_.onGetDevService(hwSubDevs_, pushTopic_) != 0) {
        LSC_INFO("%d devices are offered once the broker link is up.\n", static_cast<int>(hwSubDevs_.size()));
        return;
    }
    cacheGrew_ = false;
}

void MQ_CCU_Adapter::recordAcGateways(const Json::Value& acGateways)
{
    for (const Json::Value& gateway : ArrayOrEmpty(acGateways)) {
        std::string id;
        std::string node;
        if (CheckedJson::getText(gateway, "id", id) &&
            CheckedJson::getText(gateway, "bind_central_ac_gw_node_id", node)) {
            gwId2NodeId_[id] = node;
            NodeId2gwId_[node] = id;
        }
    }
}

void MQ_CCU_Adapter::handleNewDevice(const Json::Value& devices, const Json::Value& indoorUnits,
                                     const Json::Value& acGateways)
{
    recordAcGateways(acGateways);
    std::vector<std::unique_ptr<HwSubDev>> collected;
    for (const Json::Value& raw : ArrayOrEmpty(devices)) {
        DeviceEntry entry;
        if (!entry.read(raw) || !raw["status"].isObject() || !raw["status"].isMember("arg")) {
            LSC_WARN("new device entry without operate_type, nodeid, mac, channel or status skipped.\n");
            continue;
        }
        const Json::Value& status = raw["status"]["arg"];
        nodeId2channelMap_[entry.nodeid] = entry.mac + "_" + entry.channel;
        if (entry.operateType == "12001") {
            operate2NodeId_[entry.nodeid] = entry.operateType;
        }
        if (ccuDeleteMacs_.count(entry.mac) != 0) {
            continue;
        }
        if (hwBindDevMap_.count(entry.mac) != 0) {
            handleCcuDeviceToHwSubDev(entry, status, "-1", kBoundDeviceName);
            continue;
        }
        collectJoinedDevice(entry, status, collected);
    }
    handleIndoorUnits(indoorUnits, {}, &collected);
    addCCuDevicesToCloud(collected);
    LSC_INFO("ccu new devices pass offered %d devices.\n", static_cast<int>(collected.size()));
    ccuDeleteMacs_.clear();
}

void MQ_CCU_Adapter::collectJoinedDevice(const DeviceEntry& entry, const Json::Value& status,
                                         std::vector<std::unique_ptr<HwSubDev>>& collected)
{
    auto joined = Join_productid_Map_.find(entry.mac);
    const std::string product = joined == Join_productid_Map_.end() ? kUnknownJoinProduct : joined->second;
    if (!KKdiscover_ || !qz_handleDeviceInfo::isValidJoinDeviceType(entry.operateType, product, entry.mac)) {
        return;
    }
    const std::string sn = QN_ToolKit::MacToSn(entry.mac);
    auto found = std::find_if(collected.begin(), collected.end(), [&sn](const auto& dev) { return dev->sn == sn; });
    auto channel = qz_handleDeviceInfo::buildChannelDevice(entry.operateType, entry.nodeid, entry.channel, status,
                                                           "-1", entry.name);
    if (!channel) {
        ccuDeleteMacs_.insert(entry.mac);
        LSC_WARN("ccu dev:%s not valid to add.\n", entry.mac.c_str());
        if (found != collected.end()) {
            collected.erase(found);
        }
        return;
    }
    if (found == collected.end()) {
        auto dev = std::make_unique<HwSubDev>();
        dev->dev_model_id = qz_handleDeviceInfo::platformProduct(product);
        dev->mac = entry.mac;
        dev->operatetype = entry.operateType;
        dev->sn = sn;
        collected.push_back(std::move(dev));
        found = collected.end() - 1;
    }
    (*found)->channelDevs[entry.channel] = std::move(channel);
}

void MQ_CCU_Adapter::addCCuDevicesToCloud(std::vector<std::unique_ptr<HwSubDev>>& collected)
{
    for (auto& dev : collected) {
        dev->online = true;
        const std::string sn = dev->sn;
        const std::string product = dev->dev_model_id;
        if (hwSubDevs_.count(sn) != 0 &&
            (product == qz_handleDeviceInfo::kIndoorUnit || product == qz_handleDeviceInfo::kCentralAcGateway)) {
            continue;
        }
        Json::Value message(Json::objectValue);
        message["mac"] = sn;
        message["product_id"] = product;
        if (publishToGateway(pushTopic_ + "/device/new", message) != 0) {
            hwSubDevs_.erase(sn);
            LSC_ERROR("add dev:%s to hw cloud failed.\n", sn.c_str());
            continue;
        }
        hwBindDevMap_[dev->mac] = QZDevmapinfo{product, dev->mac, sn};
        auto& stored = hwSubDevs_[sn];
        stored = std::move(dev);
        placeInRoom(*stored);
        if (product != qz_handleDeviceInfo::kIndoorUnit) {
            if (!gw_NodeId_.empty()) {
                sendDirect("CLOSE_NET_CHANNEL", gw_NodeId_, "*", "RQ_Server");
            }
            discoveryEnable_ = false;
        }
    }
    discoveryEnable_ = false;
}

void MQ_CCU_Adapter::handleCcuDeviceToHwSubDev(const DeviceEntry& entry, const Json::Value& status,
                                               const std::string& roomId, const std::string& name)
{
    const std::string sn = QN_ToolKit::MacToSn(entry.mac);
    auto found = hwSubDevs_.find(sn);
    if (found == hwSubDevs_.end()) {
        auto bound = hwBindDevMap_.find(entry.mac);
        if (bound == hwBindDevMap_.end()) {
            return;
        }
        auto channel =
            qz_handleDeviceInfo::buildChannelDevice(entry.operateType, entry.nodeid, entry.channel, status, roomId, name);
        if (!channel) {
            return;
        }
        auto dev = std::make_unique<HwSubDev>();
        dev->dev_model_id = bound->second.dev_model_id;
        dev->mac = entry.mac;
        dev->operatetype = entry.operateType;
        dev->sn = sn;
        dev->channelDevs[entry.channel] = std::move(channel);
        LSC_INFO("registerdev success.dev:%s, first add to local cache.channel:%s.\n", sn.c_str(),
                 entry.channel.c_str());
        LSC_DEBUG("dev:%s channel:%s status:%s.\n", sn.c_str(), entry.channel.c_str(),
                  CheckedJson::compact(dev->channelDevs[entry.channel]->describe()).c_str());
        found = hwSubDevs_.emplace(sn, std::move(dev)).first;
        cacheGrew_ = true;
    } else if (QZChannelDev* channel = found->second->channelDev(entry.channel)) {
        // Keep the hub's placement: a channel left outside every room is placed again.
        channel->devroomid = roomId;
    } else {
        auto built =
            qz_handleDeviceInfo::buildChannelDevice(entry.operateType, entry.nodeid, entry.channel, status, roomId, name);
        if (!built) {
            return;
        }
        found->second->channelDevs[entry.channel] = std::move(built);
    }
    if (found->second->channelDev(entry.channel)->devroomid == "-1") {
        placeInRoom(*found->second);
    }
}

void MQ_CCU_Adapter::handleDevOnlinePush(const Json::Value& arg)
{
    std::string mac;
    long long online = 0;
    if (!CheckedJson::getString(arg, "mac", mac) || !CheckedJson::getInt(arg, "online_status", online)) {
        LSC_WARN("ZIGBEE_DEV_HW_INFO_PUSH without mac or online_status.\n");
        return;
    }
    const std::string sn = QN_ToolKit::MacToSn(mac);
    auto found = hwSubDevs_.find(sn);
    if (found == hwSubDevs_.end()) {
        LSC_WARN("not found hw subdev:%s for update online_status.\n", sn.c_str());
        return;
    }
    HwSubDev& dev = *found->second;
    const int state = online == 2 ? 3 : 1;
    dev.online = state == 1;
    Json::Value device(Json::objectValue);
    device["mac"] = sn;
    device["product_id"] = dev.dev_model_id;
    device["state"] = state;
    Json::Value sync(Json::objectValue);
    sync["devices"].append(device);
    publishToGateway(pushTopic_ + "/device/sync", sync);
    LSC_INFO("hw subdev:%s product_id:%s update online_status:%d.\n", sn.c_str(), dev.dev_model_id.c_str(), state);
}

void MQ_CCU_Adapter::handleIndoorUnits(const Json::Value& units, const std::map<std::string, Json::Value>& statuses,
                                       std::vector<std::unique_ptr<HwSubDev>>* collected)
{
    for (const Json::Value& raw : ArrayOrEmpty(units)) {
        DeviceEntry entry;
        std::string controllerNode;
        if (!entry.read(raw) || !CheckedJson::getText(raw, "bind_central_ac_gw_node_id", controllerNode)) {
            LSC_WARN("indoor unit entry without operate_type, nodeid, mac, channel or gateway node skipped.\n");
            continue;
        }
        auto controller = nodeId2channelMap_.find(controllerNode);
        if (controller == nodeId2channelMap_.end()) {
            LSC_WARN("indoor unit:%s behind unknown node:%s skipped.\n", entry.mac.c_str(), controllerNode.c_str());
            continue;
        }
        const std::string controllerMac = controller->second.substr(0, controller->second.rfind('_'));
        const std::string controllerSn = QN_ToolKit::MacToSn(controllerMac);
        controllerModel_[controllerSn].insert(QN_ToolKit::MacToSn(entry.mac));
        nodeId2channelMap_[entry.nodeid] = entry.mac + "_" + entry.channel;
        auto listed = statuses.find(entry.nodeid);
        const Json::Value& status = listed != statuses.end() ? listed->second : Member(Member(raw, "status"), "arg");
        if (hwBindDevMap_.count(controllerMac) != 0) {
            const std::string sn = QN_ToolKit::MacToSn(entry.mac);
            hwBindDevMap_[entry.mac] = QZDevmapinfo{qz_handleDeviceInfo::kIndoorUnit, entry.mac, sn};
            const bool fromSync = collected == nullptr;
            handleCcuDeviceToHwSubDev(entry, status, fromSync ? entry.roomId : "-1",
                                      fromSync ? entry.name : kBoundDeviceName);
        } else if (collected != nullptr) {
            collectIndoorUnit(entry, controllerSn, status, *collected);
        }
    }
}

void MQ_CCU_Adapter::collectIndoorUnit(const DeviceEntry& entry, const std::string& controllerSn,
                                       const Json::Value& status, std::vector<std::unique_ptr<HwSubDev>>& collected)
{
    auto joined = std::find_if(collected.begin(), collected.end(),
                               [&controllerSn](const auto& dev) { return dev->sn == controllerSn; });
    if (joined == collected.end() || (*joined)->dev_model_id != qz_handleDeviceInfo::kCentralAcGateway) {
        return;
    }
    auto channel =
        qz_handleDeviceInfo::buildChannelDevice(entry.operateType, entry.nodeid, entry.channel, status, "-1", entry.name);
    if (!channel) {
        LSC_WARN("ccu dev:%s not valid to add.\n", entry.mac.c_str());
        return;
    }
    auto unit = std::make_unique<HwSubDev>();
    unit->dev_model_id = qz_handleDeviceInfo::kIndoorUnit;
    unit->mac = entry.mac;
    unit->operatetype = entry.operateType;
    unit->sn = QN_ToolKit::MacToSn(entry.mac);
    unit->channelDevs[entry.channel] = std::move(channel);
    collected.push_back(std::move(unit));
}

void MQ_CCU_Adapter::publishDeviceLeft(const HwSubDev& dev)
{
    Json::Value message(Json::objectValue);
    message["mac"] = dev.sn;
    message["product_id"] = dev.dev_model_id;
    publishToGateway(pushTopic_ + "/device/left", message);
}

void MQ_CCU_Adapter::loadDelete(const Json::Value& arg)
{
    std::string mac;
    if (!CheckedJson::getString(arg, "mac", mac)) {
        LSC_WARN("DEL_DEV without mac.\n");
        return;
    }
    const std::string sn = QN_ToolKit::MacToSn(mac);
    if (sn == lastDeletedSn_) {
        lastDeletedSn_.clear();
        return;
    }
    auto found = hwSubDevs_.find(sn);
    if (found == hwSubDevs_.end()) {
        return;
    }
    std::unique_ptr<HwSubDev> dev = std::move(found->second);
    hwSubDevs_.erase(found);
    hwBindDevMap_.erase(dev->mac);
    publishDeviceLeft(*dev);
    if (dev->dev_model_id == qz_handleDeviceInfo::kCentralAcGateway) {
        onACindoorDelete(sn);
    }
}

// Gateway link

// The MQTT library calls these three on its own thread, which may hold the
// library's lock: waiting there for ours (held by the hub link while it
// publishes) could deadlock, and subscribing there would wait for an answer
// that this very thread delivers. The thread of the delayed calls does the work.
void MQ_CCU_Adapter::onCloudConnect()
{
    delayed_.post([this] { subscribeAfterConnect(); });
}

void MQ_CCU_Adapter::subscribeAfterConnect()
{
    if (mqttSdk_.subTopic(subscribeTopic_, 0, kSubscribeWaitMs) != 0) {
        if (!mqttSdk_.working()) {
            return; // the link went down meanwhile; the next connection subscribes
        }
        LSC_WARN("sub topic:%s failed,exit now.\n", subscribeTopic_.c_str());
        delayed_.schedule(kFatalExitDelayMs, [] { ProcessStopper::requestStop(1); });
        return;
    }
    mqttSdk_.keepAliveNow();
    Json::Value will(Json::objectValue);
    will["gw_id"] = gwId_;
    publishToGateway(willTopic_, will);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (!mqttOnline_) {
        requestDeviceList();
    }
    mqttOnline_ = true;
    offerGrownCache();
}

void MQ_CCU_Adapter::onCloudDisConnect()
{
    delayed_.post([this] {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        mqttOnline_ = false;
        LSC_WARN("mqtt connection to the gateway lost.\n");
        LSC_WARN("waiting for the mqtt client to reconnect.\n");
    });
}

void MQ_CCU_Adapter::onCloudMsgRecv(const std::string& payload, const std::string& topic)
{
    delayed_.post([this, payload, topic] { handleCloudMsg(payload, topic); });
}

void MQ_CCU_Adapter::handleCloudMsg(const std::string& payload, const std::string& topic)
{
    Json::Value message;
    std::string error;
    if (!CheckedJson::parseObject(payload, message, error, QZ_MQTTSDK::kMaxPayloadBytes)) {
        LSC_WARN("Message format is wrong.primary msg is: %s\n", payload.c_str());
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        dispatchGatewayMessage(QN_ToolKit::Split(topic, '/'), topic, message);
    } catch (const std::exception& e) {
        LSC_WARN("%s.\n", e.what());
    }
}

void MQ_CCU_Adapter::dispatchGatewayMessage(const std::vector<std::string>& pieces, const std::string& topic,
                                            const Json::Value& payload)
{
    const std::string what = pieces.size() > 3 ? pieces[3] : "";
    const std::string sub = pieces.size() > 4 ? pieces[4] : "";
    std::string mac;
    if (what == "devices_public") {
        deviceInfo_.onGetDevService(hwSubDevs_, pushTopic_);
    } else if (what == "device" && sub == "delete" && CheckedJson::getString(payload, "mac", mac)) {
        onDeviceRequestDelete(QN_ToolKit::MacToSn(mac));
    } else if (what == "device" && sub == "search") {
        sendDirect("GET_CCU_INFO", "*", "*", "RQ_Server");
        onDeviceRequestJoin(true);
    } else if (what == "device" && sub == "stopsearch") {
        onDeviceRequestJoin(false);
    } else if (what == "device" && sub == "set" && CheckedJson::getString(payload, "mac", mac)) {
        deviceInfo_.onSetDevService(hwSubDevs_, QN_ToolKit::MacToSn(mac), payload["datapoints"]);
    } else if (what == "firmware" && sub == "check" && pieces.size() == 6 && pieces[5] == "result") {
        ptpo_.handle_check_result(payload);
    } else if (what == "optcall") {
        ptpo_.handle_Ptpo_optcall(payload, pushTopic_);
    } else if (what == "cg_custom_msg" || what == "switch" || what == "gwevent") {
        return;
    } else {
        LSC_WARN("recv unknown Topic:%s.\n", topic.c_str());
    }
}

void MQ_CCU_Adapter::onDeviceRequestDelete(const std::string& sn)
{
    auto found = hwSubDevs_.find(sn);
    if (found == hwSubDevs_.end()) {
        LSC_WARN("not found hw dev:%s in local triple cache.\n", sn.c_str());
        return;
    }
    lastDeletedSn_ = sn;
    std::unique_ptr<HwSubDev> dev = std::move(found->second);
    hwSubDevs_.erase(found);
    if (dev->dev_model_id == qz_handleDeviceInfo::kIndoorUnit) {
        return;
    }
    hwBindDevMap_.erase(dev->mac);
    if (dev->dev_model_id == qz_handleDeviceInfo::kCentralAcGateway) {
        const QZChannelDev* channel = dev->channelDevs.empty() ? nullptr : dev->channelDevs.begin()->second.get();
        auto gateway = channel == nullptr ? NodeId2gwId_.end() : NodeId2gwId_.find(channel->nodeid);
        if (gateway == NodeId2gwId_.end()) {
            LSC_WARN("centralACnodeId:%s not in gwId2NodeId.\n", channel == nullptr ? "" : channel->nodeid.c_str());
        } else {
            sendReqToCcu("DEL_CENTRAL_AC_GW", gateway->second, "*", "RQ_CentralAC");
        }
        onACindoorDelete(sn);
        return;
    }
    Json::Value arg(Json::objectValue);
    arg["mac"] = dev->mac;
    sendReqToCcu("DEL_DEVICE", "*", arg, "RQ_Server");
    publishDeviceLeft(*dev);
}

void MQ_CCU_Adapter::onDeviceRequestJoin(bool enable)
{
    discoveryEnable_ = enable;
    if (gw_NodeId_.empty()) {
        // The node comes with the answer to GET_CCU_INFO; the channel opens then.
        pendingJoinOpen_ = enable;
        LSC_WARN("there is no zigbee 3.0 gateway known yet.\n");
        return;
    }
    pendingJoinOpen_ = false;
    sendDirect(enable ? "OPEN_NET_CHANNEL" : "CLOSE_NET_CHANNEL", gw_NodeId_, "*", "RQ_Server");
}

void MQ_CCU_Adapter::onACindoorDelete(const std::string& controllerSn)
{
    auto units = controllerModel_.find(controllerSn);
    if (units == controllerModel_.end()) {
        return;
    }
    for (const std::string& unit : units->second) {
        Json::Value message(Json::objectValue);
        message["dev_id"] = unit;
        publishToGateway(pushTopic_ + "/deviceoffline", message);
        auto cached = hwSubDevs_.find(unit);
        if (cached != hwSubDevs_.end()) {
            hwBindDevMap_.erase(cached->second->mac);
            hwSubDevs_.erase(cached);
        }
    }
    controllerModel_.erase(units);
}
