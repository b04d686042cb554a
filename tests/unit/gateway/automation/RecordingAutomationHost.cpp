/*
 * Records each datapoint set that an automation asks of the host as a Set. A Set holds the
 * product, the MAC, the category (0 for a direct device set) and the points as compact JSON, so
 * tests can read back what was sent and in what order. The test fills the public devices and
 * members fields itself. sets_ is appended to under the public mutex and read back through Sets,
 * which copies it under the same lock.
 */
#include "RecordingAutomationHost.h"

#include "JsonText.h"
#include "ZarniResult.h"

namespace {
// Writes the points into a JSON array and compacts it, so two equal sets of points compare as
// equal strings.
std::string JsonOf(const XDeviceDataPoint& points)
{
    Json::Value array(Json::arrayValue);
    points.WriteToJson(array);
    return JsonText::Compact(array);
}
} // namespace

int RecordingAutomationHost::ExecuteDeviceDataPoints(const std::string& product_id, const std::string& mac,
                                                     const XDeviceDataPoint& points)
{
    std::lock_guard<std::mutex> guard(mutex);
    // The set is recorded even when the device is not listed; only the return code tells the
    // caller that.
    sets_.push_back({product_id, mac, 0, JsonOf(points)});
    // HasSubDevice takes no lock of its own, so it can run here with the guard already held; 0
    // means the device is listed and 1 that it is not.
    return HasSubDevice(product_id, mac) ? 0 : 1;
}

int RecordingAutomationHost::ExecuteCategoryProductDataPoints(unsigned category_id,
                                                              const std::map<std::string, XDeviceDataPoint>& products)
{
    std::lock_guard<std::mutex> guard(mutex);
    // An unknown category and an empty one both answer ZARNI_ERR_NO_DEVICE_IN_CATEGORY and record
    // nothing.
    auto it = members.find(category_id);
    if (it == members.end() || it->second.empty()) {
        return ZARNI_ERR_NO_DEVICE_IN_CATEGORY;
    }
    // Products go in map key order, and each one records one Set per member device with that
    // product id, tagged with the category; a product with no member device records nothing.
    for (const auto& [product_id, points] : products) {
        for (const DeviceId& device : it->second) {
            if (device.product_id == product_id) {
                sets_.push_back({product_id, device.mac, category_id, JsonOf(points)});
            }
        }
    }
    return 0;
}

// A linear scan of devices with no locking of its own, which lets ExecuteDeviceDataPoints call it
// while holding the mutex.
bool RecordingAutomationHost::HasSubDevice(const std::string& product_id, const std::string& mac)
{
    for (const DeviceId& device : devices) {
        if (device.product_id == product_id && device.mac == mac) {
            return true;
        }
    }
    return false;
}

std::vector<IAutomationHost::DeviceId> RecordingAutomationHost::ListSubDevices()
{
    std::lock_guard<std::mutex> guard(mutex);
    return devices;
}

bool RecordingAutomationHost::DescribeEventDevice(void* first, void* third, EventDevice& device,
                                                  XDeviceDataPoint& points)
{
    // The event source is read as a pair of EventDevice and points, taken from first when it is
    // non-null and from third otherwise; both halves are copied out, and the call reports true.
    auto* source = static_cast<const std::pair<EventDevice, XDeviceDataPoint>*>(first ? first : third);
    device = source->first;
    points = source->second;
    return true;
}

std::vector<RecordingAutomationHost::Set> RecordingAutomationHost::Sets()
{
    std::lock_guard<std::mutex> guard(mutex);
    return sets_;
}

// Sets() copies the records under the lock, so every MAC comes from one snapshot.
std::vector<std::string> RecordingAutomationHost::SetMacs()
{
    std::vector<std::string> macs;
    for (const Set& set : Sets()) {
        macs.push_back(set.mac);
    }
    return macs;
}
