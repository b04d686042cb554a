#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "IZarniDeviceCallback.h"
#include "ZarniBaseDevice.h"

// The gateway core as far as the cloud link sees it: it derives from the
// device identity, receives the cloud client's calls, activates when it has
// no device id and comes online once it has one, issues and checks the
// gateway's tickets, and records everything for the test.
class FakeGatewayCore : public ZarniBaseDevice, public IZarniDeviceCallback {
public:
    struct Activation {
        int result;
        std::string mac;
        int deviceId;
        std::string key;
    };
    struct Online {
        int result;
        int deviceId;
    };
    struct Set {
        int deviceId;
        std::vector<unsigned char> payload;
    };
    struct TicketEvent {
        int deviceId;
        int event;
    };
    struct Unknown {
        std::string topic;
        int type;
        std::vector<unsigned char> body;
    };
    struct SysEvent {
        int type;
        std::vector<unsigned char> data;
    };

    FakeGatewayCore();
    ~FakeGatewayCore() override;

    // InitDevice and this core as the cloud client's receiver.
    void Init(const std::string& product_id, const std::string& product_key, const std::string& mac_hex,
              const std::string& certification_id = "", const std::string& certification_key = "");

    // ZarniBaseDevice
    void OnCloudStateCallback(int state, const char* cause) override;
    void OnMQTTServerConnect() override;
    int OnDeviceTicketEvent(int event, void* p, void* q) override;

    // IZarniDeviceCallback
    int OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result) override;
    int OnInterfaceDeviceOnline(int result, int device_id) override;
    int OnInterfaceDeviceOffline(int result, int device_id) override;
    int OnInterfaceDeviceDataPointSet(int device_id, const unsigned char* payload, int length) override;
    int OnInterfaceDeviceDataPointSet(bool gateway, const _tagZarniCore_DataPoint* points) override;
    int OnInterfaceDeviceDataPointGet(ZarniCore_Device* device) override;
    int OnInterfaceDeviceProbe(ZarniCore_Device* device) override;
    int OnInterfaceDeviceTicketEvent(int device_id, int event, void* p, void* q) override;
    int OnInterfaceDeviceRecvUnknownTopic(const char* topic, int payload_type, const unsigned char* body,
                                          int length) override;
    int OnInterfaceDeviceSysEvent(ZarniCore_SysEvent* event) override;
    int OnInterfaceDeviceUpgradeEvent(int device_type) override;

    // True once the condition holds (checked under the record's lock).
    bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 10000);
    bool WaitForState(int state, int timeout_ms = 10000);
    bool HasState(int state);

    // What the core answers.
    int setResult = 0;
    std::vector<unsigned char> readResponse;
    int readResult = 0;
    // A sub-device's ticket, 0 for none.
    uint32_t subDeviceTicket = 0;

    // What it was told; read under Lock() or after WaitFor.
    std::mutex& Lock() { return mutex_; }
    std::vector<int> states;
    std::vector<Activation> activations;
    std::vector<Online> onlines;
    std::vector<Set> sets;
    std::vector<int> reads;
    std::vector<int> probes;
    std::vector<TicketEvent> ticketEvents;
    std::vector<Unknown> unknowns;
    std::vector<SysEvent> sysEvents;
    std::vector<int> upgradeEvents;
    std::vector<uint32_t> issuedTickets;

private:
    template <typename Change> void Record(Change change)
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            change();
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
};
