#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ISubDeviceHost.h"
#include "XDeviceDataPoint.h"

// The gateway core as a sub-device sees it: answers a test can change, and a
// record of every call a sub-device or its manager makes of it. A gateway
// fake with an identity of its own derives from it and answers the identity
// calls itself.
class RecordingSubDeviceHost : public ISubDeviceHost {
public:
    struct Posted {
        int message;
        std::string mac;
        int delay;
    };
    struct Published {
        std::string app;
        std::vector<unsigned char> payload;
    };

    std::atomic<int> gatewayId{100000};
    std::atomic<bool> online{true};
    // None by default.
    std::atomic<ZarniDeviceClient*> client{nullptr};
    // What the plug-in answers to a set.
    std::atomic<int> pluginResult{0};

    int GetGatewayDeviceID() const override { return gatewayId; }
    bool IsGatewayOnline() const override { return online; }
    std::string GetGatewayDeviceClientID() const override { return "gw-client"; }
    ZarniDeviceClient* GetCloudDeviceClient() const override { return client; }
    ZarniProductManager* GetProductManager() const override { return nullptr; }
    int GetSNuseMAC() const override { return 0; }
    int GetDevNoBndPTP() const override { return 0; }
    bool IsSubDeviceBelongToCategory(int category_id, const std::string& product_id,
                                     const std::string& mac_hex) override;

    void PostSubDeviceMessage(int message, const std::shared_ptr<ZarniSubDevice>& device, int delay_ms) override;
    int SetSubDeviceDataPoint(ZarniSubDevice& device, const XDeviceDataPoint& points) override;
    int OnSubDeviceFirmwareCheckResult(ZarniSubDevice&, uint16_t, const char*) override { return 0; }
    int OnSubDeviceFirmwareReportResult(ZarniSubDevice&, uint16_t, const char*) override { return 0; }

    bool IsLocalAppConnected(const std::string& app_session_id) override;
    int GetLocalAppProtocolVersion(const std::string&) override { return 6; }
    void OnSyncDeviceState(const std::string* app_session_id, const std::string& mac_hex,
                           const std::string& product_id, int state) override;
    void OnSyncOptResult(const std::string*, const std::string&, const std::string&, int, int,
                         const std::string&) override
    {
    }
    int PublishToLocalApp(const std::string& app_session_id, const std::vector<unsigned char>& payload) override;

    // The settings below and the records after them are read and changed
    // under this lock once a thread other than the test's may call.
    std::mutex mutex;
    std::set<std::string> apps;
    std::set<std::pair<int, std::string>> categories;
    std::vector<Posted> posted;
    std::vector<XDeviceDataPoint> pluginSets;
    std::vector<Published> published;
    std::vector<std::pair<std::string, int>> syncedStates;
};
