#pragma once

#include <json/value.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AsyncHttpPool.h"
#include "ISEPClientNotifyCallback.h"
#include "MosquittoBroker.h"
#include "MqttTestPeer.h"
#include "PlatformStandin.h"
#include "RecordingSubDeviceHost.h"
#include "SEPManager.h"
#include "TempDir.h"
#include "XDeviceDataPoint.h"
#include "ZarniProductManager.h"
#include "ZarniSubDeviceManager.h"

// The gateway core as the scene engine link sees it: the platform's hub
// identity, an online switch, datapoints of its own, real sub-devices and a
// real product manager.
class SceneLinkCore : public ISEPClientNotifyCallback {
public:
    SEPGatewayIdentity GetSEPGatewayIdentity() const override { return identity; }
    bool IsSEPGatewayOnline() const override { return online; }
    bool IsSEPGatewaySelf(const void* device) const override { return device == this; }
    XDeviceDataPoint CopySEPGatewayDataPoints() const override { return points; }
    ZarniSubDeviceManager* GetSEPSubDeviceManager() override { return devices; }
    ZarniProductManager* GetSEPProductManager() override { return products; }

    SEPGatewayIdentity identity;
    std::atomic<bool> online{true};
    XDeviceDataPoint points;
    ZarniSubDeviceManager* devices = nullptr;
    std::atomic<ZarniProductManager*> products{nullptr};
};

// The link on a real IPC connection to a real mosquitto, a scene engine
// played by an MQTT peer subscribed to the engine's five topics, the
// product manager against the platform stand-in over HTTPS, sub-devices on
// a device.db of their own, and a token clock of the test's.
class SceneLinkFixture : public ::testing::Test {
protected:
    static constexpr int64_t kStart = 1700000000;
    static constexpr int kWaitMs = 30000;
    static constexpr int kActivatedId = 910001;
    static constexpr const char* kLampMac = "00158D0000AA01";
    static constexpr const char* kNewMac = "00158D0000AA02";
    static constexpr const char* kLampProduct = "scene-lamp";

    void SetUp() override;
    void TearDown() override;

    // An engine on the broker, subscribed to the five topics it reads.
    std::unique_ptr<MqttTestPeer> Engine();
    void Send(const char* topic, const std::string& payload);
    // The messages of a topic the engine has received, parsed, once there
    // are at least count of them.
    std::vector<Json::Value> WaitFor(const std::string& topic, size_t count, MqttTestPeer* engine = nullptr);
    std::vector<Json::Value> Received(const std::string& topic, MqttTestPeer* engine = nullptr);
    // Token requests of each kind the platform received since the test began.
    int AuthRequests();
    int RefreshRequests();
    void Tick(int64_t seconds);
    ZarniSubDeviceManager::DevicePtr Lamp() const { return lamp_; }
    int LampValue(const std::string& name);

    PlatformStandin* standin_ = nullptr;
    int since_ = 0;
    MosquittoBroker broker_;
    TempDir dir_;
    RecordingSubDeviceHost host_;
    std::unique_ptr<ZarniSubDeviceManager> devices_;
    ZarniSubDeviceManager::DevicePtr lamp_;
    ZarniSubDeviceManager::DevicePtr unactivated_;
    std::unique_ptr<AsyncHttpPool> pool_;
    std::unique_ptr<ZarniProductManager> products_;
    SceneLinkCore core_;
    std::atomic<int64_t> now_{kStart};
    std::unique_ptr<SEPManager> sep_;
    std::unique_ptr<MqttTestPeer> engine_;
};
