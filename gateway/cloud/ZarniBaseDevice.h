#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "IProductDevice.h"
#include "IZarniDeviceHooks.h"
#include "IZarniLocalDeviceSide.h"
#include "XDeviceDataPoint.h"
#include "ZarniCloudLogin.h"
#include "ZarniCore_Device.h"
#include "ZarniResult.h"
#include "ZarniTicketList.h"

class ZarniDeviceClient;

// The identity of one platform device: the gateway (base of the gateway
// core) or a sub-device. For the gateway it also owns the cloud connection:
// it reads the connection settings, creates the cloud device client, picks
// the MQTT client identifier and the credentials, and starts, stops,
// reconnects, activates and brings the device online.
//
// The identity is set on the core thread before the client starts. The
// device id and key, the name marks and the tickets may change afterwards
// and are safe to use from any thread.
class ZarniBaseDevice : public IZarniDeviceHooks, public IProductDevice {
public:
    static constexpr int kDefaultCmPort = 1884;
    static constexpr int kDefaultPtpPort = 23883;
    static constexpr int kDefaultDetectedMode = ZarniCloudLogin::kDefaultDetectedMode;
    // The run mode of a slave gateway, which has no cloud device client, and
    // of a gateway that works locally only.
    static constexpr int kRunModeSlave = 1;
    static constexpr int kRunModeLocalOnly = 2;
    static constexpr int kNoClient = -1;
    static constexpr int kMacTooShort = -2;

    explicit ZarniBaseDevice(eZarniCore_DeviceType type);
    ~ZarniBaseDevice() override;
    ZarniBaseDevice(const ZarniBaseDevice&) = delete;
    ZarniBaseDevice& operator=(const ZarniBaseDevice&) = delete;

    // Identity, connection settings and, for the gateway, its cloud client
    // (none in run mode 1). 0.
    int InitDevice(const std::string& product_id, const std::string& product_key, const std::string& mac_hex,
                   const std::string& serial_number, int software_version, const std::string& certification_id,
                   const std::string& certification_key);
    void InitDeviceClientID();
    // Forgets the identity and destroys the cloud client.
    void ClearDevice();
    int SetDeviceConnectInfo(int device_id, const std::string& device_key);

    // -1 without a cloud client; otherwise the connect's result (0 in run
    // mode 2, which stays local).
    int StartDevice();
    void StopDevice();
    int ReconnectToServer();
    // A kicked device is never activated or brought online again: 0 without
    // sending.
    int DeviceActivation();
    int DeviceConnectCM();

    uint32_t QueryNewTicket() { return tickets_.QueryNewTicket(); }
    void DelTicket(uint32_t ticket) { tickets_.DelTicket(ticket); }
    bool TicketVerify(uint32_t ticket) { return tickets_.TicketVerify(ticket, device_id_); }
    ZarniTicketList& GetTickets() { return tickets_; }

    bool EqualToInfo(const std::string& product_id, const std::string& mac_hex) const;
    bool EqualToMac(const std::string& mac_hex) const;
    // The MAC bytes; length in: the buffer's size, out: the MAC's. -2 when
    // the MAC text is shorter than 2 characters; -134 when the buffer is
    // too small.
    int GetMacPtr(unsigned char* buffer, int& length) const;

    void SetDeviceName(const char* name);
    // Also marks the name as confirmed by the cloud when it is not empty.
    void SetDeviceNameAndCheck(const char* name);
    // The name once the cloud has confirmed it, empty before.
    std::string GetDeviceName() const;
    void SetDeviceNameCloudInit(bool confirmed) { name_cloud_init_ = confirmed; }

    // IProductDevice
    std::string GetProductID() const override { return product_id_; }
    std::string GetMacHex() const override { return mac_hex_; }
    std::string GetDeviceKey() const override;
    int GetDeviceID() const override { return device_id_; }
    std::string GetDeviceNameForInit() const override;
    bool IsDeviceNameCloudInit() const override { return name_cloud_init_; }
    bool IsDeviceNameUpdateing() const override { return name_updating_; }
    void SetDeviceNameUpdateing(bool updating) override { name_updating_ = updating; }

    void SetProductID(const std::string& product_id) { product_id_ = product_id; }
    void SetMacHex(const std::string& mac_hex);
    int GetMacPtrLen() const { return static_cast<int>(mac_bytes_.size()); }
    void SetSN(const std::string& serial_number) { serial_number_ = serial_number; }
    const std::string& GetSN() const { return serial_number_; }
    void SetDeviceClientID(const std::string& client_id) { device_client_id_ = client_id; }
    const std::string& GetDeviceClientID() const { return device_client_id_; }
    void SetDeviceID(int device_id) { device_id_ = device_id; }
    void SetDeviceKey(const std::string& device_key);
    int GetDeviceType() const { return device_type_; }
    bool IsSyncNoPush() const { return sync_no_push_; }
    XDeviceDataPoint& GetDeviceDataPoint() { return data_points_; }
    const XDeviceDataPoint& GetDeviceDataPoint() const { return data_points_; }
    void SetKicked(bool kicked) { kicked_ = kicked; }
    bool IsKicked() const { return kicked_; }
    const std::string& GetCertificationID() const { return certification_id_; }
    const std::string& GetCertificationKEY() const { return certification_key_; }
    int GetClientNumber() const { return client_number_; }
    bool IsStarted() const { return started_; }
    bool NeedReconnect() const { return need_reconnect_; }
    void SetNeedReconnect(bool need) { need_reconnect_ = need; }
    const std::string& GetServerAddress() const { return server_address_; }
    const std::string& GetCmHost() const { return cm_host_; }
    int GetCmPort() const { return cm_port_; }
    // Null without a cloud client.
    ZarniDeviceClient* GetDeviceClient() const { return client_.load(); }
    // The local (MQTT-SN) side started and stopped with the device.
    void SetLocalDeviceSide(IZarniLocalDeviceSide* side);

    // IZarniDeviceHooks: 1 connecting, 2 connected, 3 to 5 gone, 101 online.
    void OnCloudStateCallback(int state, const char* cause) override;
    int OnDeviceTicketEventCallback(int event, void* record) override;
    int OnLocalPairEventCallback(int event, void* p, void* q) { return OnLocalPairEvent(event, p, q); }
    int OnLocalGetPairIdEventCallback(int event, void* p, void* q) { return OnLocalGetPairIdEvent(event, p, q); }
    // A datapoint set from a local app, handed to the cloud client's
    // receiver.
    int OnLocalRecvDataPointSetCallback(bool gateway, const _tagZarniCore_DataPoint* points);

    // Events; they do nothing here.
    virtual void SetSyncNoPush(bool on) { sync_no_push_ = on; }
    virtual void OnDeviceConnecting() {}
    virtual void OnMQTTServerConnect() {}
    virtual void OnDeviceDisconnect() {}
    virtual void OnDeviceOnline(int) {}
    virtual void OnDeviceActivation(int) {}
    virtual int OnLocalPairEvent(int, void*, void*) { return 0; }
    virtual int OnDeviceTicketEvent(int, void*, void*) { return 0; }
    virtual int OnLocalGetPairIdEvent(int, void*, void*) { return ZARNI_ERR_NOT_HANDLED; }

    // Destroys the cloud client, after which no event comes any more. A
    // derived class that overrides the events calls it first thing in its
    // destructor.
    void CloseCloudClient();

protected:
    // The ticket work of a ticket event on a ZarniCore_DeviceTicket: a new
    // ticket into the record (result -1), which is returned; or the
    // record's ticket checked (result 1 and removed when valid, else 0),
    // which is returned when valid and 0 otherwise.
    uint32_t IssueTicket(ZarniCore_DeviceTicket& record);
    uint32_t VerifyAndUseTicket(ZarniCore_DeviceTicket& record);

private:
    void ReadConnectSettings();
    void CreateCloudClient();
    int ConnectCloud();

    const eZarniCore_DeviceType device_type_;
    std::atomic<int> client_number_{0};
    std::atomic<ZarniDeviceClient*> client_{nullptr};
    std::atomic<IZarniLocalDeviceSide*> local_side_{nullptr};

    bool cm_ssl_ = false;
    std::string cm_host_;
    int cm_port_ = kDefaultCmPort;
    std::string server_address_;
    std::string mqtt_client_id_;
    int detected_mode_ = kDefaultDetectedMode;
    int slave_allow_ = 0;
    int ptp_port_ = kDefaultPtpPort;
    int pairing_switch_ = 1;
    int queue_capacity_ = 0;
    int run_mode_ = 0;

    std::string device_client_id_;
    std::string product_id_;
    std::string product_key_;
    std::string mac_hex_;
    std::vector<unsigned char> mac_bytes_;
    std::string serial_number_;
    std::string certification_id_;
    std::string certification_key_;
    int software_version_ = 0;

    mutable std::mutex mutex_;
    std::string device_name_;
    std::string device_key_;

    std::atomic<int> device_id_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> need_reconnect_{false};
    std::atomic<bool> sync_no_push_{false};
    std::atomic<bool> name_cloud_init_{false};
    std::atomic<bool> name_updating_{false};
    std::atomic<bool> kicked_{false};

    ZarniTicketList tickets_;
    XDeviceDataPoint data_points_;
};
