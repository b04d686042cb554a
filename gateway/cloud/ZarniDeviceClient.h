#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IZarniDevice.h"
#include "IZarniDeviceHooks.h"
#include "IZarniLocalDeviceSide.h"
#include "XDeviceDataPoint.h"
#include "ZarniMQTTClient.h"

class XByteBuf;

// The device side of the cloud device protocol on the gateway's one cloud
// connection: activation, online and offline, datapoint reports, sets, reads
// and probes, tickets, system events, platform time, the cloud log switch
// and firmware reports, for the gateway and (through the core) for its
// sub-devices.
//
// Subscriptions. A plain broker delivers only what is subscribed, so the
// client subscribes whatever the platform may send to the gateway or its
// sub-devices: on every connect "$2" (activation results, the sub-devices'
// too, whether or not the gateway has an id), "$e" (system events) and
// "$4/{id}" for the gateway and for every device whose online request went
// out through this client; after a successful online result the six online
// topics of that device. The gateway's own upstream events heard back on
// "$e" are ignored.
//
// Receiving runs on the MQTT library's callback thread; sending operations
// may be called from any thread.
class ZarniDeviceClient : public ZarniMQTTClient, public IZarniDevice {
public:
    static constexpr const char* kLocalSyncTopic = "$zarni/device/{session_id}/datapoint/sync";

    // The identity is copied from the record; its datapoint list fills the
    // gateway's datapoint set. queue_capacity as for ZarniMQTTClient.
    ZarniDeviceClient(int client_number, const std::string& server_address, const std::string& client_id,
                      const std::string& user_name, const std::string& password, int queue_capacity,
                      const ZarniCore_Device& device);
    ~ZarniDeviceClient() override;

    // IZarniDevice
    void SetZarniDeviceCallback(IZarniDeviceCallback* callback) override;
    int ReportFirmwareUpgrade(int device_id, int firmware_type, int old_version, int new_version) override;
    int GetCloudServerTime(int device_id) override;
    int SetCloudLogSwitch(int device_id) override;
    // UpdateDataPoints, then LocalUpdateDataPoints: the cloud's failure when
    // the cloud report failed, else the local result.
    int SyncDataPoint(const _tagZarniCore_DataPoint* points, uint64_t time_ms) override;

    // IZarniMQTTClient. A device online request sent through here also
    // subscribes that device's online result.
    int PublishTopic(const char* topic, int qos, const void* payload, int length) override;
    // Wraps the body in the envelope of the topic's type; -128 when the
    // topic is not in the topic table.
    int PublishMessage(const char* topic, const void* payload, int length) override;

    void SetDeviceHooks(IZarniDeviceHooks* hooks) { hooks_ = hooks; }
    void SetLocalDeviceSide(IZarniLocalDeviceSide* side) { local_side_ = side; }
    IZarniLocalDeviceSide* GetLocalDeviceSide() const { return local_side_.load(); }

    // -101 without a MAC.
    int CloudActivate();
    // -110 for an id below 1.
    int CloudOnline(int device_id);
    // -110 without a device id.
    int CloudOffline();
    // -110 without a device id; -116 not connected; -114 no datapoint of
    // the list.
    int UpdateDataPoints(const _tagZarniCore_DataPoint* points, uint64_t time_ms);
    // -114 no datapoint of the list; 0 without a local side.
    int LocalUpdateDataPoints(const _tagZarniCore_DataPoint* points, uint64_t time_ms);
    // -110 for an id below 1; -116 not connected.
    int PublishGetCloudTime(int device_id);
    int PublishSwitchCloudLog(int device_id);
    int PublishWIFIUpgradeComplete(int device_id, int firmware_type, int old_version, int new_version);
    int DoDeviceDataPointSet(bool gateway, const _tagZarniCore_DataPoint* points);
    int BuildDataPointFromList(const _tagZarniCore_DataPoint* points);

    // Subscribes "$4/{id}" now and on every later connect; ForgetDevice
    // unsubscribes it and the device's online topics.
    void WatchDevice(int device_id);
    void ForgetDevice(int device_id);
    std::vector<int> GetWatchedDevices();

    int GetDeviceID() const { return device_id_; }
    int GetCloudState() const { return cloud_state_; }
    const std::string& GetMacHex() const { return mac_hex_; }
    const std::string& GetProductID() const { return product_id_; }
    // A copy of the gateway's datapoint set.
    XDeviceDataPoint GetDataPoints();
    std::string ToString() const;

protected:
    void OnMQTTConnecting() override;
    void OnMQTTConnect() override;
    void OnMQTTConnectFailure(int code) override;
    void OnMQTTConnectLost(const char* cause) override;
    void OnMQTTDisconnect() override;
    void OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message) override;

private:
    void SetCloudState(int state, const char* cause);
    void SubscribeFixedTopics();
    void SubscribeOnlineTopics(int device_id);

    void OnRecvMessage(const std::string& topic, const unsigned char* payload, int length);
    void Dispatch(int type, const std::string& topic, int payload_type, const unsigned char* body, int length);
    void OnRecvActivationResult(const unsigned char* body, int length);
    void OnRecvOnlineResult(const std::string& topic, const unsigned char* body, int length);
    void OnRecvDataPointSet(const std::string& topic, const unsigned char* body, int length);
    void OnRecvDataPointGet(const std::string& topic, const unsigned char* body, int length, bool probe);
    void OnRecvSysEvent(const unsigned char* body, int length);
    void OnRecvSubVerify(const std::string& topic, const unsigned char* body, int length);
    void OnRecvTicketGet(const std::string& topic, const unsigned char* body, int length);
    // The device id of a downstream topic; false (logged) without one.
    bool TopicDeviceId(const std::string& topic, int& device_id);
    void LogMalformed(const std::string& topic, const char* what, int length);
    bool IsGatewayId(int device_id) const;
    int AskTicket(int device_id, int event, ZarniCore_DeviceTicket& record);

    // -110 for an id below 1; -116 not connected; else 0.
    int CheckCanSend(int device_id);
    // Envelope of that type around the body, then MQTTPublishBuffer.
    int PublishBody(const std::string& topic, int type, const XByteBuf& body, int qos, bool queued);
    int Respond(const std::string& topic, const XByteBuf& body);
    // The datapoint block of the list's indexes; -114 for an empty list.
    int WriteReportBlock(const _tagZarniCore_DataPoint* points, uint64_t time_ms, XByteBuf& out);

    std::atomic<int> device_id_{0};
    std::atomic<int> cloud_state_{0};
    std::atomic<IZarniDeviceCallback*> callback_{nullptr};
    std::atomic<IZarniDeviceHooks*> hooks_{nullptr};
    std::atomic<IZarniLocalDeviceSide*> local_side_{nullptr};

    const std::vector<unsigned char> mac_;
    const std::string mac_hex_;
    const std::string product_id_;
    const std::string serial_number_;
    const std::string device_name_;
    const int second_version_;
    const int software_version_;
    const int device_type_;

    std::mutex points_mutex_;
    XDeviceDataPoint data_points_;

    std::mutex watch_mutex_;
    std::set<int> watched_;
};
