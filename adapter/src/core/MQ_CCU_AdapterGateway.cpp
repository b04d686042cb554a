/*
 * Connects the gateway's MQTT link to the device cache. The library's callbacks only post work to
 * delayed_, whose thread subscribes, publishes the will message with gw_id, asks for the device
 * list when the link comes back and parses incoming messages. Each message topic is split on '/',
 * its fourth and fifth pieces pick a handler, and the handler runs under cacheMutex_, the same
 * lock the device and room code takes. Platform requests to delete or search for devices become
 * hub requests through sendReqToCcu and sendDirect.
 */
#include "MQ_CCU_Adapter.h"

#include <exception>

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "ProcessStopper.h"
#include "QN_ToolKit.h"

namespace {

// Milliseconds subTopic may wait for the subscription's answer.
constexpr int kSubscribeWaitMs = 2000;
// Milliseconds between a failed subscription on a working link and the process stop with code 1.
constexpr int kFatalExitDelayMs = 1000;

} // namespace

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
        // A failure with the link already down is not fatal.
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
    // The device list is asked for only when the link comes up from offline, and mqttOnline_ is
    // set before offerGrownCache, which returns early while it is false.
    if (!mqttOnline_) {
        requestDeviceList();
    }
    mqttOnline_ = true;
    offerGrownCache();
}

void MQ_CCU_Adapter::onCloudDisConnect()
{
    // The flag is cleared on the delayed thread, after any work posted before it, and under the
    // cache lock.
    delayed_.post([this] {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        mqttOnline_ = false;
        LSC_WARN("mqtt connection to the gateway lost.\n");
        LSC_WARN("waiting for the mqtt client to reconnect.\n");
    });
}

void MQ_CCU_Adapter::onCloudMsgRecv(const std::string& payload, const std::string& topic)
{
    // payload and topic are captured by value, so the posted call owns its copies.
    delayed_.post([this, payload, topic] { handleCloudMsg(payload, topic); });
}

void MQ_CCU_Adapter::handleCloudMsg(const std::string& payload, const std::string& topic)
{
    Json::Value message;
    std::string error;
    // A payload that is not a JSON object or exceeds kMaxPayloadBytes is dropped with a warning.
    if (!CheckedJson::parseObject(payload, message, error, QZ_MQTTSDK::kMaxPayloadBytes)) {
        LSC_WARN("Message format is wrong.primary msg is: %s\n", payload.c_str());
        return;
    }
    try {
        // An exception from any handler is logged and dropped; the guard releases the lock as it
        // unwinds.
        std::lock_guard<std::mutex> lock(cacheMutex_);
        dispatchGatewayMessage(QN_ToolKit::Split(topic, '/'), topic, message);
    } catch (const std::exception& e) {
        LSC_WARN("%s.\n", e.what());
    }
}

void MQ_CCU_Adapter::dispatchGatewayMessage(const std::vector<std::string>& pieces, const std::string& topic,
                                            const Json::Value& payload)
{
    // "a/b/c/device/set" gives what "device" and sub "set"; a topic of fewer than four pieces, or
    // a delete or set without a mac string, ends in the unknown-topic warning.
    const std::string what = pieces.size() > 3 ? pieces[3] : "";
    const std::string sub = pieces.size() > 4 ? pieces[4] : "";
    std::string mac;
    if (what == "devices_public") {
        deviceInfo_.onGetDevService(hwSubDevs_, pushTopic_);
    } else if (what == "device" && sub == "delete" && CheckedJson::getString(payload, "mac", mac)) {
        onDeviceRequestDelete(QN_ToolKit::MacToSn(mac));
    } else if (what == "device" && sub == "search") {
        // The search first asks the hub for its info, whose answer brings gw_NodeId_, then opens
        // or defers the join channel.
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
    // Recorded before anything else, so loadDelete skips the next DEL_DEV for this serial.
    lastDeletedSn_ = sn;
    std::unique_ptr<HwSubDev> dev = std::move(found->second);
    hwSubDevs_.erase(found);
    // An indoor unit is only dropped from the cache: its binding stays, the hub is not asked and
    // no left message is sent.
    if (dev->dev_model_id == qz_handleDeviceInfo::kIndoorUnit) {
        return;
    }
    hwBindDevMap_.erase(dev->mac);
    if (dev->dev_model_id == qz_handleDeviceInfo::kCentralAcGateway) {
        // The hub's gateway id is looked up through the first channel's node, the map being
        // ordered by channel name.
        const QZChannelDev* channel = dev->channelDevs.empty() ? nullptr : dev->channelDevs.begin()->second.get();
        auto gateway = channel == nullptr ? NodeId2gwId_.end() : NodeId2gwId_.find(channel->nodeid);
        if (gateway == NodeId2gwId_.end()) {
            LSC_WARN("centralACnodeId:%s not in gwId2NodeId.\n", channel == nullptr ? "" : channel->nodeid.c_str());
        } else {
            sendReqToCcu("DEL_CENTRAL_AC_GW", gateway->second, "*", "RQ_CentralAC");
        }
        // No left message is published for the gateway itself on this path.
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
    // discoveryEnable_ follows the request at once; only the hub command waits, with the wanted
    // state kept in pendingJoinOpen_.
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
    // Each unit is reported offline by serial and dropped from cache and binding; the controller's
    // entry is then erased, so a second call does nothing.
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
