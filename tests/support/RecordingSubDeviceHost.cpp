/*
 * Records each call a sub-device or its manager makes of the host, appending under the shared
 * mutex so a test can read the records while other threads call in. Answers come from the sets and
 * pluginResult a test fills in beforehand.
 */
#include "RecordingSubDeviceHost.h"

#include "ZarniSubDevice.h"

bool RecordingSubDeviceHost::IsSubDeviceBelongToCategory(int category_id, const std::string&,
                                                         const std::string& mac_hex)
{
    std::lock_guard<std::mutex> guard(mutex);
    // The product id is ignored; only the category and MAC pair is matched.
    return categories.count({category_id, mac_hex}) > 0;
}

void RecordingSubDeviceHost::PostSubDeviceMessage(int message, const std::shared_ptr<ZarniSubDevice>& device,
                                                  int delay_ms)
{
    // The MAC is read before the lock is taken, so the device's own call runs outside it.
    std::string mac = device->GetMacHex();
    std::lock_guard<std::mutex> guard(mutex);
    posted.push_back(Posted{message, mac, delay_ms});
}

int RecordingSubDeviceHost::SetSubDeviceDataPoint(ZarniSubDevice&, const XDeviceDataPoint& points)
{
    std::lock_guard<std::mutex> guard(mutex);
    pluginSets.push_back(points);
    // The set is recorded whatever pluginResult reports.
    return pluginResult;
}

bool RecordingSubDeviceHost::IsLocalAppConnected(const std::string& app_session_id)
{
    std::lock_guard<std::mutex> guard(mutex);
    return apps.count(app_session_id) > 0;
}

void RecordingSubDeviceHost::OnSyncDeviceState(const std::string* app_session_id, const std::string&,
                                               const std::string&, int state)
{
    std::lock_guard<std::mutex> guard(mutex);
    // A null session id is recorded as an empty string.
    syncedStates.push_back({app_session_id ? *app_session_id : std::string(), state});
}

int RecordingSubDeviceHost::PublishToLocalApp(const std::string& app_session_id,
                                              const std::vector<unsigned char>& payload)
{
    std::lock_guard<std::mutex> guard(mutex);
    published.push_back(Published{app_session_id, payload});
    // Always reports success.
    return 0;
}
