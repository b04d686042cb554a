/*
 * Implements ISubDeviceHost with fixed answers and a record of calls. The atomic fields let a test
 * change the gateway id, the online flag, the cloud client and the result of SetSubDeviceDataPoint
 * while device code reads them from other threads. Calls that carry data append to the vectors
 * under mutex, and the apps and categories sets answer membership queries. A test reading the
 * records from a running system should hold mutex too. The product manager is always null and the
 * protocol version is always 6.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ISubDeviceHost.h"
#include "XDeviceDataPoint.h"
#include "ZarniSubDevice.h"

// The gateway core as a sub-device sees it: settings a test can change, and
// a record of every call a sub-device makes of it. The cloud client is
// whatever the test gives (none by default).
class RecordingHost : public ISubDeviceHost {
public:
    // One PostSubDeviceMessage call: the message id, the device's MAC as text, and the delay in
    // milliseconds.
    struct Posted {
        int message;
        std::string mac;
        int delay;
    };
    struct Published {
        std::string app;
        std::vector<unsigned char> payload;
    };

    // Defaults are gateway 100000, online and no client. Tests assign these directly.
    std::atomic<int> gatewayId{100000};
    std::atomic<bool> online{true};
    std::atomic<ZarniDeviceClient*> client{nullptr};
    std::atomic<int> setResult{0};

    int GetGatewayDeviceID() const override { return gatewayId; }
    bool IsGatewayOnline() const override { return online; }
    std::string GetGatewayDeviceClientID() const override { return "gw-client"; }
    ZarniDeviceClient* GetCloudDeviceClient() const override { return client; }
    ZarniProductManager* GetProductManager() const override { return nullptr; }
    int GetSNuseMAC() const override { return 0; }
    int GetDevNoBndPTP() const override { return 0; }
    // Membership is keyed by category id and MAC. The product id argument plays no part.
    bool IsSubDeviceBelongToCategory(int category_id, const std::string&, const std::string& mac) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return categories.count({category_id, mac}) > 0;
    }

    void PostSubDeviceMessage(int message, const std::shared_ptr<ZarniSubDevice>& device, int delay_ms) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Only the MAC text is kept, not the shared_ptr, so recording a post does not extend the
        // device's lifetime.
        posted.push_back(Posted{message, device->GetMacHex(), delay_ms});
    }
    int SetSubDeviceDataPoint(ZarniSubDevice&, const XDeviceDataPoint& points) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        sets.push_back(points);
        // Returns whatever setResult holds, so a test can make the set report failure.
        return setResult;
    }
    int OnSubDeviceFirmwareCheckResult(ZarniSubDevice&, uint16_t, const char*) override { return 0; }
    int OnSubDeviceFirmwareReportResult(ZarniSubDevice&, uint16_t, const char*) override { return 0; }

    bool IsLocalAppConnected(const std::string& app) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return apps.count(app) > 0;
    }
    int GetLocalAppProtocolVersion(const std::string&) override { return 6; }
    void OnSyncDeviceState(const std::string* app, const std::string&, const std::string&, int state) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // A null app is recorded as an empty string.
        syncedStates.push_back({app ? *app : std::string(), state});
    }
    void OnSyncOptResult(const std::string*, const std::string&, const std::string&, int, int,
                         const std::string&) override
    {
    }
    int PublishToLocalApp(const std::string& app, const std::vector<unsigned char>& payload) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        published.push_back(Published{app, payload});
        return 0;
    }

    // Guards every container below.
    std::mutex mutex;
    std::set<std::string> apps;
    std::set<std::pair<int, std::string>> categories;
    std::vector<Posted> posted;
    std::vector<XDeviceDataPoint> sets;
    std::vector<Published> published;
    std::vector<std::pair<std::string, int>> syncedStates;
};
