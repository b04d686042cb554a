/*
 * Keeps the adapter's cache of hub devices in step with what the hub reports and what the gateway
 * is told. The cache is hwSubDevs_, keyed by the serial that QN_ToolKit::MacToSn makes of a mac.
 * Sync answers and new-device pushes are read into DeviceEntry records, and every node is mapped
 * to its "mac_channel" text in nodeId2channelMap_. Devices already bound in hwBindDevMap_ get
 * channel records through handleCcuDeviceToHwSubDev; unbound joined devices are gathered into a
 * vector that addCCuDevicesToCloud publishes and then caches. Indoor units are filed under their
 * controller's serial in controllerModel_, so removing a central AC gateway removes them too, and
 * a bound device entering the cache sets cacheGrew_ for offerGrownCache.
 */
#include "MQ_CCU_Adapter.h"

#include <algorithm>

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "MQ_CCU_AdapterInternal.h"
#include "QN_ToolKit.h"

using namespace mq_ccu_adapter_internal;

namespace {

// Product used for a joined mac with no entry in Join_productid_Map_; it still goes through
// isValidJoinDeviceType and platformProduct like a listed product.
constexpr char kUnknownJoinProduct[] = "当前未接入设备";
// Channel name given to already bound devices named by a new-device report or by a non-sync indoor
// unit list; their room is set to "-1" at the same time, so they are placed again.
constexpr char kBoundDeviceName[] = "新dev";

} // namespace

// The caches of hub devices: filled by the hub's syncs and pushes, offered to
// the gateway, and emptied as devices leave.

bool MQ_CCU_Adapter::DeviceEntry::read(const Json::Value& entry)
{
    // An entry needs operate_type, nodeid and channel as text and mac as a string, and is refused
    // when mac or nodeid is empty; an empty channel passes. Some fields may already be written on
    // refusal, so callers drop the whole entry.
    if (!CheckedJson::getText(entry, "operate_type", operateType) || !CheckedJson::getText(entry, "nodeid", nodeid) ||
        !CheckedJson::getString(entry, "mac", mac) || !CheckedJson::getText(entry, "channel", channel) || mac.empty() ||
        nodeid.empty()) {
        return false;
    }
    // room_id and name are optional: a missing one keeps its default and the entry still counts as
    // read.
    CheckedJson::getText(entry, "room_id", roomId);
    CheckedJson::getString(entry, "name", name);
    return true;
}

// The answer to SYNC_INFO is as full as a push and is read as one: a hub that
// pushes nothing unasked still has its devices brought in by the resync after
// login.
void MQ_CCU_Adapter::handleSyncInfo(const Json::Value& arg, const std::string& opcode)
{
    // A non-object answer changes nothing, not even the room check.
    if (!arg.isObject()) {
        LSC_WARN("%s without a sync object.\n", opcode.c_str());
        return;
    }
    std::map<std::string, Json::Value> statuses;
    std::map<std::string, std::string> statusOpcodes;
    // Statuses are gathered first so each device entry below can find its own by node id; when a
    // node id appears twice, the later arg wins.
    for (const Json::Value& entry : ArrayOrEmpty(arg["device_status"])) {
        std::string node;
        if (CheckedJson::getText(entry, "nodeid", node) && entry.isMember("arg")) {
            statuses[node] = entry["arg"];
            CheckedJson::getString(entry, "opcode", statusOpcodes[node]);
        }
    }
    // A switch changed while the hub link was down is reported now, or never.
    for (const auto& status : statuses) {
        // Only nodes known from an earlier sync or push are reported here; a node first seen in
        // this answer is mapped after this loop and reaches the cache only through
        // handleCcuDeviceToHwSubDev.
        if (nodeId2channelMap_.count(status.first) != 0) {
            deviceInfo_.handleDeviceStatusChanged(hwSubDevs_, nodeId2channelMap_, status.first,
                                                  statusOpcodes[status.first], status.second, pushTopic_, true);
        }
    }
    // Rooms are checked before devices: if our room was deleted, roomState_ leaves kKnown here,
    // placeInRoom below places nothing, and onRoomAdded later places every cached device.
    checkRooms(arg["rooms"]);
    for (const Json::Value& raw : ArrayOrEmpty(arg["devices"])) {
        DeviceEntry entry;
        if (!entry.read(raw)) {
            LSC_WARN("sync device entry without operate_type, nodeid, mac or channel skipped.\n");
            continue;
        }
        // Every readable entry is mapped, bound or not, so indoor units and later pushes can
        // resolve the node; mac "AB12" with channel "1" gives "AB12_1".
        nodeId2channelMap_[entry.nodeid] = entry.mac + "_" + entry.channel;
        auto status = statuses.find(entry.nodeid);
        // A bound device without a status entry in this answer is neither added nor updated in
        // this pass.
        if (hwBindDevMap_.count(entry.mac) == 0) {
            LSC_DEBUG("ccu dev:%s not bound, left for deletion.\n", entry.mac.c_str());
        } else if (status != statuses.end()) {
            handleCcuDeviceToHwSubDev(entry, status->second, entry.roomId, entry.name);
        }
    }
    // The gateway id maps are filled before the indoor units, whose room placement is given
    // NodeId2gwId_.
    recordAcGateways(arg["central_ac_gws"]);
    // With no collection vector, units behind unbound controllers are skipped, and bound ones keep
    // the room id and name the sync reports.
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
        // cacheGrew_ stays set on both early returns, so a later call, such as the one after the
        // broker subscriptions, tries again; it is cleared only once onGetDevService returns 0.
        return;
    }
    // While mqttOnline_ is false the || short-circuits and onGetDevService is not called at all.
    if (!mqttOnline_ || deviceInfo_.onGetDevService(hwSubDevs_, pushTopic_) != 0) {
        LSC_INFO("%d devices are offered once the broker link is up.\n", static_cast<int>(hwSubDevs_.size()));
        return;
    }
    cacheGrew_ = false;
}

void MQ_CCU_Adapter::recordAcGateways(const Json::Value& acGateways)
{
    // The two maps mirror each other, id to node and node to id; an entry lacking either field is
    // skipped, and a repeated id or node overwrites its earlier pairing.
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
        // Unlike a sync entry, a new device must carry its own status object with an arg, since no
        // separate status list comes with it.
        if (!entry.read(raw) || !raw["status"].isObject() || !raw["status"].isMember("arg")) {
            LSC_WARN("new device entry without operate_type, nodeid, mac, channel or status skipped.\n");
            continue;
        }
        const Json::Value& status = raw["status"]["arg"];
        nodeId2channelMap_[entry.nodeid] = entry.mac + "_" + entry.channel;
        if (entry.operateType == "12001") {
            operate2NodeId_[entry.nodeid] = entry.operateType;
        }
        // A mac put in ccuDeleteMacs_ earlier in this pass, because one of its channels could not
        // be built, has its remaining channels skipped; the set is cleared at the end, so the skip
        // lasts for this call only.
        if (ccuDeleteMacs_.count(entry.mac) != 0) {
            continue;
        }
        // A bound device is updated in place with room "-1", which makes handleCcuDeviceToHwSubDev
        // place it in our room again.
        if (hwBindDevMap_.count(entry.mac) != 0) {
            handleCcuDeviceToHwSubDev(entry, status, "-1", kBoundDeviceName);
            continue;
        }
        collectJoinedDevice(entry, status, collected);
    }
    // The empty status map makes each unit take its status from its own "status"."arg".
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
    // Nothing is collected while KKdiscover_ is false, nor for a type and product pair that
    // isValidJoinDeviceType refuses.
    if (!KKdiscover_ || !qz_handleDeviceInfo::isValidJoinDeviceType(entry.operateType, product, entry.mac)) {
        return;
    }
    const std::string sn = QN_ToolKit::MacToSn(entry.mac);
    // Channels of one mac share one HwSubDev, found by serial in the vector being built.
    auto found = std::find_if(collected.begin(), collected.end(), [&sn](const auto& dev) { return dev->sn == sn; });
    auto channel = qz_handleDeviceInfo::buildChannelDevice(entry.operateType, entry.nodeid, entry.channel, status,
                                                           "-1", entry.name);
    // A channel that cannot be built drops the whole device: if channel 2 of a mac fails, the
    // device holding channel 1 is erased here and channel 3 is skipped by the ccuDeleteMacs_ check
    // in handleNewDevice.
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
        // push_back may invalidate the earlier iterator, so found is taken again from the new last
        // element.
        found = collected.end() - 1;
    }
    (*found)->channelDevs[entry.channel] = std::move(channel);
}

void MQ_CCU_Adapter::addCCuDevicesToCloud(std::vector<std::unique_ptr<HwSubDev>>& collected)
{
    // Each device is marked online before it is offered, whether or not the publish succeeds.
    for (auto& dev : collected) {
        dev->online = true;
        const std::string sn = dev->sn;
        const std::string product = dev->dev_model_id;
        // An indoor unit or central AC gateway whose serial is already cached is not offered
        // again; a cached device of any other product is offered again and replaced.
        if (hwSubDevs_.count(sn) != 0 &&
            (product == qz_handleDeviceInfo::kIndoorUnit || product == qz_handleDeviceInfo::kCentralAcGateway)) {
            continue;
        }
        Json::Value message(Json::objectValue);
        message["mac"] = sn;
        message["product_id"] = product;
        // On a failed publish the device is neither bound nor cached, and a cached device with the
        // same serial is dropped as well.
        if (publishToGateway(pushTopic_ + "/device/new", message) != 0) {
            hwSubDevs_.erase(sn);
            LSC_ERROR("add dev:%s to hw cloud failed.\n", sn.c_str());
            continue;
        }
        // The binding is recorded before caching; stored takes ownership, leaving a null pointer
        // in collected, which the caller only counts.
        hwBindDevMap_[dev->mac] = QZDevmapinfo{product, dev->mac, sn};
        auto& stored = hwSubDevs_[sn];
        stored = std::move(dev);
        placeInRoom(*stored);
        // Adding any product other than an indoor unit closes the hub's join channel, so a search
        // ends with the first such device added.
        if (product != qz_handleDeviceInfo::kIndoorUnit) {
            if (!gw_NodeId_.empty()) {
                sendDirect("CLOSE_NET_CHANNEL", gw_NodeId_, "*", "RQ_Server");
            }
            discoveryEnable_ = false;
        }
    }
    // Discovery is switched off after every pass, even one that offered nothing.
    discoveryEnable_ = false;
}

void MQ_CCU_Adapter::handleCcuDeviceToHwSubDev(const DeviceEntry& entry, const Json::Value& status,
                                               const std::string& roomId, const std::string& name)
{
    const std::string sn = QN_ToolKit::MacToSn(entry.mac);
    // Three cases follow: a device new to the cache, a known channel, which only takes the
    // reported room id while its stored status and name stay as they were, or a new channel of a
    // known device.
    auto found = hwSubDevs_.find(sn);
    // A device not yet cached is added only when bound, since its product comes from the binding;
    // cacheGrew_ then lets offerGrownCache send the list.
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
    // Any call that leaves the channel at room "-1", as the new-device path always does, places
    // the whole device; a sync entry with room_id "-1" is placed, one with "7" is not.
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
    // online_status 2 gives gateway state 3 and marks the device offline; any other value, 0
    // included, gives state 1 and marks it online.
    const int state = online == 2 ? 3 : 1;
    dev.online = state == 1;
    Json::Value device(Json::objectValue);
    device["mac"] = sn;
    device["product_id"] = dev.dev_model_id;
    device["state"] = state;
    Json::Value sync(Json::objectValue);
    sync["devices"].append(device);
    // The cached flag has already changed even if this publish fails.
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
        // The controller must already be mapped, which is why syncs and new-device passes handle
        // their device lists first.
        auto controller = nodeId2channelMap_.find(controllerNode);
        if (controller == nodeId2channelMap_.end()) {
            LSC_WARN("indoor unit:%s behind unknown node:%s skipped.\n", entry.mac.c_str(), controllerNode.c_str());
            continue;
        }
        // The controller's mac is the text before the last '_': "AB12_1" gives "AB12"; with no '_'
        // the whole text is kept.
        const std::string controllerMac = controller->second.substr(0, controller->second.rfind('_'));
        const std::string controllerSn = QN_ToolKit::MacToSn(controllerMac);
        // Units are filed under the controller's serial even when neither is bound, so
        // onACindoorDelete finds them whatever the binding.
        controllerModel_[controllerSn].insert(QN_ToolKit::MacToSn(entry.mac));
        nodeId2channelMap_[entry.nodeid] = entry.mac + "_" + entry.channel;
        auto listed = statuses.find(entry.nodeid);
        // A status from the sync list wins; otherwise the unit's own "status"."arg" is used, and
        // when that is absent Member yields an empty array.
        const Json::Value& status = listed != statuses.end() ? listed->second : Member(Member(raw, "status"), "arg");
        // A unit behind a bound controller is bound at once as an indoor unit, so it is never
        // offered on its own.
        if (hwBindDevMap_.count(controllerMac) != 0) {
            const std::string sn = QN_ToolKit::MacToSn(entry.mac);
            hwBindDevMap_[entry.mac] = QZDevmapinfo{qz_handleDeviceInfo::kIndoorUnit, entry.mac, sn};
            // A null vector marks the sync path, where the unit takes the reported room and name;
            // otherwise it gets room "-1" and kBoundDeviceName and is placed again.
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
    // A unit is collected only when its controller was collected in this same pass as a central AC
    // gateway; pushed after the controller, it is also published after it.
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
    // A serial recorded by onDeviceRequestDelete, which already published the left message, is
    // consumed once and cleared, so a DEL_DEV for it does not announce it a second time.
    if (sn == lastDeletedSn_) {
        lastDeletedSn_.clear();
        return;
    }
    auto found = hwSubDevs_.find(sn);
    if (found == hwSubDevs_.end()) {
        return;
    }
    // The device is moved out before its map entry is erased, so it is still readable for the left
    // message.
    std::unique_ptr<HwSubDev> dev = std::move(found->second);
    hwSubDevs_.erase(found);
    hwBindDevMap_.erase(dev->mac);
    publishDeviceLeft(*dev);
    // A central AC gateway takes its indoor units with it.
    if (dev->dev_model_id == qz_handleDeviceInfo::kCentralAcGateway) {
        onACindoorDelete(sn);
    }
}
