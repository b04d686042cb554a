/*
 * Translates between hub devices and platform devices through fixed tables: hub products map to
 * platform products, a join is accepted only for the hub product paired with its operate id,
 * operate ids choose the channel class to build, and platform products give the name and icon used
 * when a channel is placed on the hub. Hub status events are located by node id, split into mac
 * and channel, and reported to the gateway as datapoints. Gateway set requests go the other way
 * and become hub requests queued through on_Send_Service. One-, two- and three-gang switches take
 * their own PowerSwitch path; every other product goes by FamilyTable's datapoints. Device state
 * lives in the HwSubDevMap passed in, messages leave through publisher_, and hub requests through
 * queue_.
 */
#include "qz_handleDeviceInfo.h"

#include <functional>
#include <utility>
#include <vector>

#include "CheckedJson.h"
#include "FamilyTable.h"
#include "HwCentralAcgw.h"
#include "HwCentralAcindoor.h"
#include "HwConditionerPanel.h"
#include "HwCorvelFreshAir.h"
#include "HwCurtain.h"
#include "HwDimmerLightPanel.h"
#include "HwScenePanel.h"
#include "HwSensor.h"
#include "HwSwitch.h"
#include "HwWaterElectricHeating.h"
#include "LSC_Logger.h"
#include "QN_ToolKit.h"

namespace {

// Platform product ids of the gang switches, used as keys and values in several tables below and
// compared directly by switchKind, so all uses must stay spelled alike.
constexpr char kOneGang[] = "1603bcc0b8a103e91603bcc0b8a16001";
constexpr char kTwoGang[] = "1603bec0b8a203e91603bec0b8a28001";
constexpr char kThreeGang[] = "1603bec0b8a303e91603bec0b8a32a01";

// Hub product id to platform product id; a hub product missing here makes platformProduct return
// "-1".
const std::map<std::string, std::string> kPlatformProducts = {
    {"3022", kOneGang}, {"3023", kTwoGang}, {"3024", kThreeGang}, {"3026", "410100"}, {"3027", "410200"},
    {"3069", "400201"}, {"3025", "420100"}, {"3055", "440500"},   {"3054", "440400"}, {"3057", "440300"},
    {"3049", "440200"}, {"3051", "440100"}, {"3029", "450300"},   {"3030", "450301"}, {"3032", "450200"},
    {"3028", "430100"}, {"3031", "450100"}, {"142", "450101"},
    {"3062", qz_handleDeviceInfo::kCentralAcGateway},
};

// Operate id to the only hub product accepted with it at join time. Operate id "3" is handled
// apart in isValidJoinDeviceType because it pairs with three products, which one map entry cannot
// hold.
const std::map<std::string, std::string> kJoinProducts = {
    {"510", "3069"},   {"1006", "3026"},  {"1007", "3027"},  {"11503", "3025"}, {"3004", "3055"}, {"3504", "3054"},
    {"11002", "3057"}, {"3007", "3049"},  {"3497", "3051"},  {"12504", "3029"}, {"12503", "3030"},
    {"14002", "3032"}, {"507", "3028"},   {"15002", "3031"}, {"15003", "142"},  {"12001", "3062"},
};

using Factory = std::function<std::unique_ptr<QZChannelDev>()>;

// Wraps default construction of Kind as a factory, so kKinds can hold different channel classes
// behind the common QZChannelDev pointer.
template <typename Kind>
Factory Make()
{
    return [] { return std::make_unique<Kind>(); };
}

// Operate id to the channel class that buildChannelDevice creates; several ids may share a class,
// and an id absent here yields no channel.
const std::map<std::string, Factory> kKinds = {
    {"1", Make<HwSwitch>()},
    {"3", Make<HwSwitch>()},
    {"510", Make<HwSwitch>()},
    {"1001", Make<HwCurtain>()},
    {"1006", Make<HwCurtain>()},
    {"1007", Make<HwCurtain>()},
    {"11502", Make<HwScenePanel>()},
    {"11503", Make<HwScenePanel>()},
    {"3004", Make<HwSensor>()},
    {"3007", Make<HwSensor>()},
    {"11002", Make<HwSensor>()},
    {"3504", Make<HwSensor>()},
    {"3497", Make<HwSensor>()},
    {"507", Make<HwDimmerLightPanel>()},
    {"12503", Make<HwWaterElectricHeating>()},
    {"12504", Make<HwWaterElectricHeating>()},
    {"14002", Make<HwCorvelFreshAir>()},
    {"15002", Make<HwConditionerPanel>()},
    {"15003", Make<HwConditionerPanel>()},
    {"12001", Make<HwCentralAcgw>()},
    {"-13", Make<HwCentralAcindoor>()},
};

// What placeChannel sends to the hub for a platform product: name is the display name prefix, to
// which the channel is appended.
struct Placement {
    const char* name;
    const char* icon; // empty: the hub keeps its own
};

// Keyed by platform product id, not hub product id; a product missing here cannot be placed in a
// room.
const std::map<std::string, Placement> kPlacements = {
    {kOneGang, {"灯控", "l_0"}},
    {kTwoGang, {"灯控", "l_0"}},
    {kThreeGang, {"灯控", "l_0"}},
    {"410100", {"窗帘面板", "m_0"}},
    {"410200", {"窗帘面板", "m_0"}},
    {"420100", {"快捷按键设备", "q_0"}},
    {"440500", {"水浸探测器", "t_16"}},
    {"440200", {"人体传感器", "t_2"}},
    {"440100", {"门窗传感器", "t_3"}},
    {"440400", {"SOS按钮", "SOS"}},
    {"440300", {"声光报警器", "icon_edit_alarm_bangde"}},
    {"430100", {"Corvel调光面板", "l_0"}},
    {"450300", {"地暖设备", "icon_xinf_s"}},
    {"450301", {"地暖设备", "icon_xinf_s"}},
    {"450200", {"新风控制面板", "icon_xinf_s"}},
    {"450100", {"Corvel风机盘管面板", "ac"}},
    {"450101", {"大金中央空调线控器", ""}},
    {qz_handleDeviceInfo::kIndoorUnit, {"中央空调内机", ""}},
    {qz_handleDeviceInfo::kCentralAcGateway, {"中央空调网关", ""}},
};

// Reads a gateway switch datapoint's value: a JSON bool is taken as is, and an integer counts only
// if it is exactly 0 or 1. Anything else, such as 2 or the string "1", is refused with false and
// on is left untouched.
bool SwitchValue(const Json::Value& datapoint, bool& on)
{
    if (!datapoint.isObject() || !datapoint.isMember("value")) {
        return false;
    }
    const Json::Value& value = datapoint["value"];
    if (value.isBool()) {
        on = value.asBool();
        return true;
    }
    if (value.isInt64() && (value.asInt64() == 0 || value.asInt64() == 1)) {
        on = value.asInt64() == 1;
        return true;
    }
    return false;
}

// Builds one {"name", "value"} datapoint for a report or sync message.
Json::Value Named(const std::string& name, const Json::Value& value)
{
    Json::Value datapoint(Json::objectValue);
    datapoint["name"] = name;
    datapoint["value"] = value;
    return datapoint;
}

// The table's datapoint a gateway set names: by "name", or by "index" when
// the gateway knows no name for it.
const FamilyTable::Datapoint* FindDatapoint(const FamilyTable::Product& product, const Json::Value& datapoint)
{
    // A datapoint without a value cannot be set, so it matches nothing.
    if (!datapoint.isObject() || !datapoint.isMember("value")) {
        return nullptr;
    }
    std::string name;
    // A non-empty name takes precedence; the index is consulted only when the name is missing, not
    // a string, or empty.
    if (CheckedJson::getString(datapoint, "name", name) && !name.empty()) {
        return product.byName(name);
    }
    long long index = 0;
    // Indexes are accepted only in 1..255, so 0, negative or larger values match nothing instead
    // of reaching byIndex.
    if (CheckedJson::getInt(datapoint, "index", index) && index > 0 && index < 256) {
        return product.byIndex(static_cast<int>(index));
    }
    return nullptr;
}

} // namespace

// "-1" stands for an unknown hub product; Pikko_Zu_Wang compares against this same text.
std::string qz_handleDeviceInfo::platformProduct(const std::string& hubProduct)
{
    auto it = kPlatformProducts.find(hubProduct);
    return it == kPlatformProducts.end() ? "-1" : it->second;
}

// Unknown products are still returned, with dev_model_id "-1", after a warning.
Json::Value qz_handleDeviceInfo::Pikko_Zu_Wang(const std::string& hubProduct)
{
    Json::Value result(Json::objectValue);
    result["dev_model_id"] = platformProduct(hubProduct);
    if (result["dev_model_id"].asString() == "-1") {
        LSC_WARN("unknown dev_type Productid:%s \n", hubProduct.c_str());
    }
    return result;
}

// Returns true only for a pair listed in the tables; every refusal logs the pair and the mac.
bool qz_handleDeviceInfo::isValidJoinDeviceType(const std::string& operateId, const std::string& productId,
                                                const std::string& mac)
{
    // Operate id "3" admits the three gang-switch hub products; every other operate id must match
    // its kJoinProducts entry exactly.
    if (operateId == "3") {
        if (productId == "3022" || productId == "3023" || productId == "3024") {
            return true;
        }
    } else {
        auto it = kJoinProducts.find(operateId);
        if (it != kJoinProducts.end() && it->second == productId) {
            return true;
        }
    }
    LSC_WARN("invalid join device type,kkDevOperateId:%s,kkDevProductId:%s,.\n", operateId.c_str(), productId.c_str());
    LSC_DEBUG("refused join device mac:%s.\n", mac.c_str());
    return false;
}

// The returned channel is owned by the caller; null when kKinds has no class for operateId.
std::unique_ptr<QZChannelDev> qz_handleDeviceInfo::buildChannelDevice(const std::string& operateId,
                                                                      const std::string& nodeId,
                                                                      const std::string& channel,
                                                                      const Json::Value& status,
                                                                      const std::string& roomId,
                                                                      const std::string& name)
{
    auto it = kKinds.find(operateId);
    if (it == kKinds.end()) {
        LSC_WARN("no device build operateId %s.\n", operateId.c_str());
        return nullptr;
    }
    // Calls the factory, which returns a new default-constructed channel of the chosen class.
    std::unique_ptr<QZChannelDev> device = it->second();
    device->operateid = operateId;
    device->nodeid = nodeId;
    device->channel = channel;
    device->devroomid = roomId;
    device->devname = name;
    // The identity fields are set before the hub status is applied, and the status is read by the
    // class's own applyStatus.
    device->applyStatus(status);
    return device;
}

// "400201" counts as one-gang along with kOneGang; any product other than the gang switches is
// kNone and takes the FamilyTable path.
qz_handleDeviceInfo::SwitchKind qz_handleDeviceInfo::switchKind(const std::string& platformProduct)
{
    if (platformProduct == kOneGang || platformProduct == "400201") {
        return SwitchKind::kOneGang;
    }
    if (platformProduct == kTwoGang || platformProduct == kThreeGang) {
        return SwitchKind::kMultiGang;
    }
    return SwitchKind::kNone;
}

// Example: a two-gang switch on channel "2" gives "PowerSwitch_2"; a one-gang switch ignores
// channel.
std::string qz_handleDeviceInfo::switchDatapointName(const std::string& platformProduct, const std::string& channel)
{
    return switchKind(platformProduct) == SwitchKind::kOneGang ? "PowerSwitch" : "PowerSwitch_" + channel;
}

void qz_handleDeviceInfo::handleDeviceStatusChanged(HwSubDevMap& devs, const NodeMap& nodeId2channelMap,
                                                    const std::string& nodeId, const std::string& opcode,
                                                    const Json::Value& arg, const std::string& pushTopic,
                                                    bool fromSync)
{
    // The map value is "<mac>_<channel>"; events for nodes not in it are dropped with a warning.
    auto node = nodeId2channelMap.find(nodeId);
    if (node == nodeId2channelMap.end()) {
        LSC_WARN("nodeid:%s not in nodeId2channelMap.\n", nodeId.c_str());
        return;
    }
    // Splits at the last '_', so a mac containing '_' stays whole: "a_b_2" gives mac "a_b" and
    // channel "2". Without any '_', substr takes the whole text as mac and channel is empty.
    size_t cut = node->second.rfind('_');
    const std::string mac = node->second.substr(0, cut);
    const std::string channel = cut == std::string::npos ? "" : node->second.substr(cut + 1);
    const std::string sn = QN_ToolKit::MacToSn(mac);
    auto found = devs.find(sn);
    if (found == devs.end()) {
        LSC_WARN("dev:%s not in hwSubDevs.\n", sn.c_str());
        return;
    }
    HwSubDev& dev = *found->second;
    // Every non-switch product is handed to reportFamilyEvent, which also handles fromSync; the
    // switch path below ignores fromSync.
    if (switchKind(dev.dev_model_id) == SwitchKind::kNone) {
        reportFamilyEvent(dev, channel, opcode, arg, pushTopic, fromSync);
        return;
    }
    // Switches report only "SWITCH" events; other opcodes are dropped silently.
    if (opcode != "SWITCH") {
        return;
    }
    auto* sw = dynamic_cast<HwSwitch*>(dev.channelDev(channel));
    if (sw == nullptr) {
        LSC_WARN("dev:%s has no switch channel:%s.\n", sn.c_str(), channel.c_str());
        return;
    }
    // Only the string "ON" means on; any other argument, including a non-string, is taken as off.
    const bool on = arg.isString() && arg.asString() == "ON";
    // Nothing is published when the state did not change, so a repeated event yields one report.
    if (on == sw->on) {
        return;
    }
    sw->on = on;
    Json::Value datapoint(Json::objectValue);
    datapoint["name"] = switchDatapointName(dev.dev_model_id, channel);
    datapoint["value"] = on;
    Json::Value message(Json::objectValue);
    message["mac"] = sn;
    message["product_id"] = dev.dev_model_id;
    message["state"] = 1;
    message["datapoints"].append(datapoint);
    publisher_.publishToGateway(pushTopic + "/devicestatechange", message);
}

// Every device in devs is marked online and listed, then each device's values follow in a separate
// "/device/sync" message.
int qz_handleDeviceInfo::onGetDevService(HwSubDevMap& devs, const std::string& pushTopic)
{
    Json::Value list(Json::objectValue);
    list["devices"] = Json::Value(Json::arrayValue);
    for (auto& entry : devs) {
        HwSubDev& dev = *entry.second;
        dev.online = true;
        Json::Value device(Json::objectValue);
        device["mac"] = dev.sn;
        device["product_id"] = dev.dev_model_id;
        device["state"] = true;
        list["devices"].append(device);
    }
    // When the list cannot be published, no value syncs are sent and the call fails; the result of
    // each sync publication is not checked.
    if (publisher_.publishToGateway(pushTopic + "/devices", list) != 0) {
        return -1;
    }
    // Switches report every HwSwitch channel as PowerSwitch datapoints; other products go through
    // syncFamilyDevice, which sends nothing when no value is known.
    for (auto& entry : devs) {
        const HwSubDev& dev = *entry.second;
        if (switchKind(dev.dev_model_id) == SwitchKind::kNone) {
            syncFamilyDevice(dev, pushTopic);
            continue;
        }
        Json::Value device(Json::objectValue);
        device["mac"] = dev.sn;
        device["product_id"] = dev.dev_model_id;
        device["state"] = true;
        device["datapoints"] = Json::Value(Json::arrayValue);
        for (const auto& channel : dev.channelDevs) {
            const auto* sw = dynamic_cast<const HwSwitch*>(channel.second.get());
            if (sw == nullptr) {
                continue;
            }
            Json::Value datapoint(Json::objectValue);
            datapoint["name"] = switchDatapointName(dev.dev_model_id, channel.first);
            datapoint["value"] = sw->on;
            device["datapoints"].append(datapoint);
        }
        // One sync message per device, each holding a one-element "devices" array.
        Json::Value sync(Json::objectValue);
        sync["devices"].append(device);
        publisher_.publishToGateway(pushTopic + "/device/sync", sync);
    }
    return 0;
}

// Returns -1 for an unknown sn or a missing or empty datapoint array before anything is sent.
int qz_handleDeviceInfo::onSetDevService(HwSubDevMap& devs, const std::string& sn, const Json::Value& datapoints)
{
    auto found = devs.find(sn);
    if (found == devs.end()) {
        LSC_WARN("not found hw dev sn:%s in local cache.\n", sn.c_str());
        return -1;
    }
    const HwSubDev& dev = *found->second;
    if (!datapoints.isArray() || datapoints.empty()) {
        LSC_WARN("set of dev sn:%s carries no datapoints.\n", sn.c_str());
        return -1;
    }
    switch (switchKind(dev.dev_model_id)) {
    case SwitchKind::kOneGang:
        // A one-gang switch uses only the first datapoint and always channel "1"; further
        // datapoints are ignored.
        return sendSwitch(dev, "1", datapoints[0]);
    // Each datapoint names its channel after the first '_': "PowerSwitch_3" targets channel "3". A
    // bad datapoint marks the result -1 but the rest are still sent.
    case SwitchKind::kMultiGang: {
        int result = 0;
        for (const Json::Value& datapoint : datapoints) {
            std::string name;
            size_t cut = std::string::npos;
            // A missing or non-string name leaves cut at npos and is treated as naming no channel.
            if (CheckedJson::getString(datapoint, "name", name)) {
                cut = name.find('_');
            }
            if (cut == std::string::npos) {
                LSC_WARN("datapoint of dev sn:%s names no channel, ignored.\n", sn.c_str());
                result = -1;
                continue;
            }
            if (sendSwitch(dev, name.substr(cut + 1), datapoint) != 0) {
                result = -1;
            }
        }
        return result;
    }
    case SwitchKind::kNone:
        break;
    }
    // Reached only for kNone, whose datapoints go by FamilyTable.
    return setFamilyDevice(dev, datapoints);
}

// Compares the channel's fields before and after applying the event. State datapoints are reported
// when their value changed; event datapoints are reported when applyEvent returned true and the
// status did not come from a sync.
void qz_handleDeviceInfo::reportFamilyEvent(HwSubDev& dev, const std::string& channel, const std::string& opcode,
                                            const Json::Value& arg, const std::string& pushTopic, bool fromSync)
{
    const FamilyTable::Product* product = FamilyTable::instance().product(dev.dev_model_id);
    QZChannelDev* target = dev.channelDev(channel);
    if (product == nullptr || target == nullptr) {
        LSC_WARN("dev:%s channel:%s reports nothing to the gateway.\n", dev.sn.c_str(), channel.c_str());
        return;
    }
    // A copy of the fields taken before applyEvent, since applyEvent changes the channel in place.
    const Json::Value before = target->fields();
    const bool news = target->applyEvent(opcode, arg) && !fromSync;
    const Json::Value after = target->fields();
    Json::Value datapoints(Json::arrayValue);
    for (const FamilyTable::Datapoint& datapoint : product->datapoints) {
        // A datapoint with no channel belongs to every channel of the device; one with a channel
        // is reported only for events of that channel.
        if (!datapoint.channel.empty() && datapoint.channel != channel) {
            continue;
        }
        Json::Value value = FamilyTable::reportValue(datapoint, after);
        // A null report value means the datapoint has nothing to say for these fields and is never
        // sent.
        if (value.isNull() || (datapoint.event ? !news : value == FamilyTable::reportValue(datapoint, before))) {
            continue;
        }
        datapoints.append(Named(datapoint.name, value));
    }
    // No message at all when nothing changed.
    if (datapoints.empty()) {
        return;
    }
    Json::Value message(Json::objectValue);
    message["mac"] = dev.sn;
    message["product_id"] = dev.dev_model_id;
    message["state"] = 1;
    message["datapoints"] = datapoints;
    publisher_.publishToGateway(pushTopic + "/devicestatechange", message);
}

// Publishes current values of the non-event datapoints; products unknown to FamilyTable, or with
// no known value, publish nothing.
void qz_handleDeviceInfo::syncFamilyDevice(const HwSubDev& dev, const std::string& pushTopic)
{
    const FamilyTable::Product* product = FamilyTable::instance().product(dev.dev_model_id);
    if (product == nullptr) {
        return;
    }
    Json::Value datapoints(Json::arrayValue);
    for (const FamilyTable::Datapoint& datapoint : product->datapoints) {
        const QZChannelDev* channel = datapointChannel(dev, datapoint);
        // Event datapoints describe occurrences, not a state, so a sync never repeats them.
        if (datapoint.event || channel == nullptr) {
            continue;
        }
        Json::Value value = FamilyTable::reportValue(datapoint, channel->fields());
        if (!value.isNull()) {
            datapoints.append(Named(datapoint.name, value));
        }
    }
    if (datapoints.empty()) {
        return;
    }
    Json::Value device(Json::objectValue);
    device["mac"] = dev.sn;
    device["product_id"] = dev.dev_model_id;
    device["state"] = true;
    device["datapoints"] = datapoints;
    Json::Value sync(Json::objectValue);
    sync["devices"].append(device);
    publisher_.publishToGateway(pushTopic + "/device/sync", sync);
}

// Sets each datapoint in turn; a failed one does not stop the rest.
int qz_handleDeviceInfo::setFamilyDevice(const HwSubDev& dev, const Json::Value& datapoints)
{
    const FamilyTable::Product* product = FamilyTable::instance().product(dev.dev_model_id);
    if (product == nullptr) {
        // An unknown product makes the whole set a silent no-op that reports success.
        return 0;
    }
    int result = 0;
    for (const Json::Value& datapoint : datapoints) {
        const FamilyTable::Datapoint* spec = FindDatapoint(*product, datapoint);
        // Datapoints the product does not have are logged and skipped, and they do not turn the
        // result into -1.
        if (spec == nullptr) {
            LSC_WARN("dev sn:%s has no datapoint %s, ignored.\n", dev.sn.c_str(),
                     CheckedJson::compact(datapoint).c_str());
            continue;
        }
        if (setFamilyDatapoint(dev, *spec, datapoint) != 0) {
            result = -1;
        }
    }
    return result;
}

// Converts the gateway value to the hub argument via FamilyTable::hubArg and queues the
// datapoint's control opcode for the channel's node.
int qz_handleDeviceInfo::setFamilyDatapoint(const HwSubDev& dev, const FamilyTable::Datapoint& spec,
                                            const Json::Value& datapoint)
{
    if (!spec.controllable) {
        LSC_WARN("datapoint %s of dev sn:%s cannot be set, ignored.\n", spec.name.c_str(), dev.sn.c_str());
        return -1;
    }
    const QZChannelDev* channel = datapointChannel(dev, spec);
    Json::Value arg;
    // Fails when the device lacks the datapoint's channel or hubArg refuses the value.
    if (channel == nullptr || !FamilyTable::hubArg(spec, datapoint["value"], arg)) {
        LSC_WARN("not support:%s for datapoint %s of dev sn:%s.\n", CheckedJson::compact(datapoint["value"]).c_str(),
                 spec.name.c_str(), dev.sn.c_str());
        return -1;
    }
    return on_Send_Service(spec.control.opcode, channel->nodeid, arg, dev.dev_model_id);
}

// A datapoint with a channel needs that exact channel; one without falls back to the device's
// first channel in map order, or null when the device has none.
const QZChannelDev* qz_handleDeviceInfo::datapointChannel(const HwSubDev& dev, const FamilyTable::Datapoint& datapoint)
{
    if (!datapoint.channel.empty()) {
        return dev.channelDev(datapoint.channel);
    }
    return dev.channelDevs.empty() ? nullptr : dev.channelDevs.begin()->second.get();
}

// Queues "SWITCH" with "ON" or "OFF" for the channel's node; -1 when the channel is missing or the
// value is refused by SwitchValue.
int qz_handleDeviceInfo::sendSwitch(const HwSubDev& dev, const std::string& channel, const Json::Value& datapoint)
{
    const QZChannelDev* target = dev.channelDev(channel);
    bool on = false;
    if (target == nullptr || !SwitchValue(datapoint, on)) {
        LSC_WARN("dev sn:%s channel:%s cannot be switched, ignored.\n", dev.sn.c_str(), channel.c_str());
        return -1;
    }
    return on_Send_Service("SWITCH", target->nodeid, Json::Value(on ? "ON" : "OFF"), dev.dev_model_id);
}

// Returns queue_'s result, or -1 at once for an empty nodeId.
int qz_handleDeviceInfo::on_Send_Service(const std::string& opcode, const std::string& nodeId,
                                         const Json::Value& arg, const std::string& devModelId)
{
    if (nodeId.empty()) {
        LSC_WARN("nodeid:%s not support set property. \n", nodeId.c_str());
        return -1;
    }
    // Indoor units always use "RQ_CentralAC", whatever the opcode; otherwise "SETUP_NODE" uses
    // "RQ_Config" and every other opcode "RQ_Server".
    std::string requester = "RQ_Server";
    if (devModelId == qz_handleDeviceInfo::kIndoorUnit) {
        requester = "RQ_CentralAC";
    } else if (opcode == "SETUP_NODE") {
        requester = "RQ_Config";
    }
    return queue_.sendReqToCcu(opcode, nodeId, arg, requester);
}

// Only channels still in room "-1" are placed, so calling again does not resend those already
// placed.
void qz_handleDeviceInfo::addCCuDevicesToRoom(HwSubDev& dev, const std::string& roomId, const NodeMap& nodeId2gwId)
{
    for (auto& entry : dev.channelDevs) {
        QZChannelDev& channel = *entry.second;
        // The channel's room is recorded only when the hub request was queued, so a failed
        // placement is tried again on the next call.
        if (channel.devroomid == "-1" && placeChannel(dev, channel, roomId, nodeId2gwId)) {
            channel.devroomid = roomId;
        }
    }
}

// Sends the placement request for one channel; true only when it was queued.
bool qz_handleDeviceInfo::placeChannel(const HwSubDev& dev, QZChannelDev& channel, const std::string& roomId,
                                       const NodeMap& nodeId2gwId)
{
    auto placement = kPlacements.find(dev.dev_model_id);
    if (placement == kPlacements.end()) {
        LSC_WARN("dev_model_id:%s not .\n", dev.dev_model_id.c_str());
        return false;
    }
    Json::Value arg(Json::objectValue);
    // The display name is the product's name with the channel appended.
    arg["name"] = std::string(placement->second.name) + channel.channel;
    arg["room_id"] = roomId;
    // Indoor units use their own opcode sent straight to queue_; no icon or position is set for
    // them.
    if (dev.dev_model_id == qz_handleDeviceInfo::kIndoorUnit) {
        return queue_.sendReqToCcu("SET_CENTRAL_AC_INDOOR_UNIT", channel.nodeid, arg, "RQ_Config") == 0;
    }
    // The gateway is addressed by the id that nodeId2gwId gives for its node, not by the node id
    // itself.
    if (dev.dev_model_id == qz_handleDeviceInfo::kCentralAcGateway) {
        auto gateway = nodeId2gwId.find(channel.nodeid);
        if (gateway == nodeId2gwId.end()) {
            LSC_WARN("centralACnodeId:%s not in gwId2NodeId.\n", channel.nodeid.c_str());
            return false;
        }
        return queue_.sendReqToCcu("SET_CENTRAL_AC_GW", gateway->second, arg, "RQ_Config") == 0;
    }
    // An empty icon is left out so that the hub keeps its own.
    if (placement->second.icon[0] != '\0') {
        arg["device_icon"] = placement->second.icon;
    }
    arg["device_pos"] = "1";
    return on_Send_Service("SETUP_NODE", channel.nodeid, arg, dev.dev_model_id) == 0;
}
