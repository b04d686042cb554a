#pragma once

#include <json/json.h>

#include <map>
#include <memory>
#include <string>

#include "FamilyTable.h"
#include "GatewayPublisher.h"
#include "HubRequestQueue.h"
#include "HwSubDev.h"
#include "QZChannelDev.h"

// The translation between the hub's devices and the platform's: which hub
// products may join and what they become, how a node's status is read, how
// device states reach the gateway and the gateway's commands reach the hub,
// and where a new device is placed on the hub. Switches keep their own
// path; every other family goes by the datapoints of FamilyTable. Holds no
// device state; called under the adapter core's cache lock.
class qz_handleDeviceInfo {
public:
    enum class SwitchKind { kNone, kOneGang, kMultiGang };
    using NodeMap = std::map<std::string, std::string>;

    // The platform products of the central air conditioning, which the
    // adapter core treats apart: the indoor units hang off their gateway.
    static constexpr char kIndoorUnit[] = "450401";
    static constexpr char kCentralAcGateway[] = "450400";

    qz_handleDeviceInfo(GatewayPublisher& publisher, HubRequestQueue& queue)
        : publisher_(publisher), queue_(queue)
    {
    }

    // The platform product of a hub product, "-1" when there is none.
    static std::string platformProduct(const std::string& hubProduct);
    // {"dev_model_id": platform product}; logs an unknown product.
    static Json::Value Pikko_Zu_Wang(const std::string& hubProduct);
    static bool isValidJoinDeviceType(const std::string& operateId, const std::string& productId,
                                      const std::string& mac);
    // The channel built from the hub's status, or null when no kind fits.
    static std::unique_ptr<QZChannelDev> buildChannelDevice(const std::string& operateId, const std::string& nodeId,
                                                            const std::string& channel, const Json::Value& status,
                                                            const std::string& roomId, const std::string& name);
    static SwitchKind switchKind(const std::string& platformProduct);
    // "PowerSwitch" for one-gang switches, "PowerSwitch_" + channel otherwise.
    static std::string switchDatapointName(const std::string& platformProduct, const std::string& channel);

    // A hub status event of node; the datapoints it changed are reported to
    // the gateway, unchanged ones are not. A status read from a sync is a
    // state, never an event: a panel's last key is not pressed again.
    void handleDeviceStatusChanged(HwSubDevMap& devs, const NodeMap& nodeId2channelMap, const std::string& nodeId,
                                   const std::string& opcode, const Json::Value& arg, const std::string& pushTopic,
                                   bool fromSync = false);
    // The device list and every device's values, on the gateway's request. 0 when
    // the list went out, -1 when its publication failed.
    int onGetDevService(HwSubDevMap& devs, const std::string& pushTopic);
    // A gateway "/device/set": switch datapoints become "SWITCH" requests,
    // those of other families the table's requests. 0, or -1 when a value
    // was refused or a request could not be queued.
    int onSetDevService(HwSubDevMap& devs, const std::string& sn, const Json::Value& datapoints);
    // Queues a request for a device's node. 0 or -1.
    int on_Send_Service(const std::string& opcode, const std::string& nodeId, const Json::Value& arg,
                        const std::string& devModelId);
    // Places the device's unplaced channels in the adapter's room on the hub.
    void addCCuDevicesToRoom(HwSubDev& dev, const std::string& roomId, const NodeMap& nodeId2gwId);

private:
    void reportFamilyEvent(HwSubDev& dev, const std::string& channel, const std::string& opcode,
                           const Json::Value& arg, const std::string& pushTopic, bool fromSync);
    void syncFamilyDevice(const HwSubDev& dev, const std::string& pushTopic);
    int setFamilyDevice(const HwSubDev& dev, const Json::Value& datapoints);
    int setFamilyDatapoint(const HwSubDev& dev, const FamilyTable::Datapoint& spec, const Json::Value& datapoint);
    static const QZChannelDev* datapointChannel(const HwSubDev& dev, const FamilyTable::Datapoint& datapoint);
    int sendSwitch(const HwSubDev& dev, const std::string& channel, const Json::Value& value);
    bool placeChannel(const HwSubDev& dev, QZChannelDev& channel, const std::string& roomId,
                      const NodeMap& nodeId2gwId);

    GatewayPublisher& publisher_;
    HubRequestQueue& queue_;
};
