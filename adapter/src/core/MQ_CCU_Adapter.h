#pragma once

#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AdapterOptions.h"
#include "DelayedCalls.h"
#include "GatewayPublisher.h"
#include "HubRequestQueue.h"
#include "HwSubDev.h"
#include "QN_Client.h"
#include "QN_ClientCallBackHandler.h"
#include "QN_SDKCallbackHandler.h"
#include "QZDevmapinfo.h"
#include "QZRoomId.h"
#include "QZ_HwDevManager.h"
#include "QZ_IotHandler.h"
#include "QZ_MQTTSDK.h"
#include "QZ_OTA.h"
#include "qz_PTPO.h"
#include "qz_handleDeviceInfo.h"

// The adapter's centre: owns the hub link and the gateway link, keeps the
// caches of hub devices, turns hub events into gateway messages and gateway
// messages into hub requests, paces requests through its queue and keeps one
// room of its own on the hub for the devices it adds.
//
// The hub link's thread and the thread of the delayed calls (which handles
// the gateway's messages) enter it; every cache and flag below is guarded by one mutex,
// held for the whole of each handler.
class MQ_CCU_Adapter : public QN_ClientCallBackHandler,
                       public QN_SDKCallbackHandler,
                       public GatewayPublisher,
                       public HubRequestQueue {
public:
    explicit MQ_CCU_Adapter(const AdapterOptions& options);
    ~MQ_CCU_Adapter() override;
    MQ_CCU_Adapter(const MQ_CCU_Adapter&) = delete;
    MQ_CCU_Adapter& operator=(const MQ_CCU_Adapter&) = delete;

    // Starts the queue, both links and the firmware check. 0, or -1 when the
    // box has no hub id or no gateway id.
    int open();
    // Stops everything in reverse order.
    void close();
    QZ_MQTTSDK& mqttSdk() { return mqttSdk_; }

    void onClientStatusChanged(ClientStatus status) override;
    void onRecvMsg(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                   const std::string& status) override;
    void onCloudConnect() override;
    void onCloudDisConnect() override;
    void onCloudMsgRecv(const std::string& payload, const std::string& topic) override;
    int publishToGateway(const std::string& topic, const Json::Value& message) override;
    int sendReqToCcu(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                     const std::string& requester) override;

    static constexpr const char* kRoomName = "Lunet特定房间不可删";
    // The join map never holds more; a new device past it starts it afresh.
    static constexpr size_t kMaxJoinRecords = 50;

protected:
    // A gateway message as the thread of the delayed calls handles it, after
    // onCloudMsgRecv handed it over.
    void handleCloudMsg(const std::string& payload, const std::string& topic);

private:
    enum class RoomState { kUnknown, kScheduled, kRequested, kKnown };

    struct DeviceEntry {
        std::string operateType;
        std::string nodeid;
        std::string mac;
        std::string channel;
        std::string roomId = "-1";
        std::string name;
        bool read(const Json::Value& entry);
    };

    void dispatchHubEvent(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                          const std::string& status);
    void onBindList(const Json::Value& arg);
    void onCcuInfo(const Json::Value& arg);
    void onJoinNotify(const Json::Value& arg);
    void onNewDevices(const Json::Value& arg);
    void onInstallCode(const std::string& nodeid);
    void openForInstallCode(const std::string& nodeid);
    void handleSyncInfo(const Json::Value& arg, const std::string& opcode);
    // Offers the whole cache when a sync added devices the gateway was not told of.
    void offerGrownCache();
    void recordAcGateways(const Json::Value& acGateways);
    void clearNewDevices();
    void handleNewDevice(const Json::Value& devices, const Json::Value& indoorUnits, const Json::Value& acGateways);
    void collectJoinedDevice(const DeviceEntry& entry, const Json::Value& status,
                             std::vector<std::unique_ptr<HwSubDev>>& collected);
    void addCCuDevicesToCloud(std::vector<std::unique_ptr<HwSubDev>>& collected);
    void handleCcuDeviceToHwSubDev(const DeviceEntry& entry, const Json::Value& status, const std::string& roomId,
                                   const std::string& name);
    void handleDevOnlinePush(const Json::Value& arg);
    // Indoor units of a bound central air-conditioning gateway become devices
    // of their own; those of a gateway collected in this pass join with it.
    void handleIndoorUnits(const Json::Value& units, const std::map<std::string, Json::Value>& statuses,
                           std::vector<std::unique_ptr<HwSubDev>>* collected);
    void collectIndoorUnit(const DeviceEntry& entry, const std::string& controllerSn, const Json::Value& status,
                           std::vector<std::unique_ptr<HwSubDev>>& collected);
    void loadDelete(const Json::Value& arg);

    void dispatchGatewayMessage(const std::vector<std::string>& pieces, const std::string& topic,
                                const Json::Value& payload);
    void onDeviceRequestDelete(const std::string& sn);
    void onDeviceRequestJoin(bool enable);
    void onACindoorDelete(const std::string& controllerSn);
    void publishDeviceLeft(const HwSubDev& dev);

    // The adapter's room (MQ_CCU_AdapterRooms.cpp).
    void loadRoom();
    void scheduleRoomCreation();
    void forgetRoomRequest();
    void checkRooms(const Json::Value& rooms);
    void addCCuroom();
    void onRoomAdded(const Json::Value& arg, const std::string& status);
    void placeInRoom(HwSubDev& dev);

    void oninitmqttsdk();
    void subscribeAfterConnect();
    void requestDeviceList();
    int sendDirect(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                   const std::string& requester);

    AdapterOptions options_;
    std::string ccuId_;
    std::string gwId_;
    std::string gw_NodeId_;
    std::string pushTopic_;
    std::string subscribeTopic_;
    std::string ptpoTopic_;
    std::string willTopic_;

    DelayedCalls delayed_;
    QZ_IotHandler iot_;
    QN_Client client_;
    QZ_MQTTSDK mqttSdk_;
    QZ_OTA ota_;
    qz_PTPO ptpo_;
    qz_handleDeviceInfo deviceInfo_;
    QZ_HwDevManager roomManager_;

    std::mutex cacheMutex_;
    HwSubDevMap hwSubDevs_;
    std::map<std::string, QZDevmapinfo> hwBindDevMap_;
    std::map<std::string, std::string> nodeId2channelMap_;
    std::map<std::string, std::string> gwId2NodeId_;
    std::map<std::string, std::string> NodeId2gwId_;
    std::map<std::string, std::string> operate2NodeId_;
    std::map<std::string, std::set<std::string>> controllerModel_;
    std::map<std::string, std::string> Join_productid_Map_;
    std::set<std::string> ccuDeleteMacs_;
    Json::Value newDevices_;
    Json::Value newCentralAcDevices_;
    Json::Value newCentralAcGwsDevices_;
    std::map<std::string, QZRoomId> onlyroomid_;
    std::string roomId_;
    RoomState roomState_ = RoomState::kUnknown;
    std::string lastDeletedSn_;

    bool mqttOnline_ = true;
    bool ccuSyncOK_ = false;
    bool handleNewDevices_ = false;
    // A sync added devices that the gateway has not been told of yet; stays
    // set until the list has gone out.
    bool cacheGrew_ = false;
    bool discoveryEnable_ = false;
    bool pendingJoinOpen_ = false;
    // The node of an install code that waits for the hub to name its gateway.
    std::string pendingInstallCodeNode_;
    bool KKdiscover_ = false;
};
