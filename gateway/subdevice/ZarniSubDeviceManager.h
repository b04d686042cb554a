#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "XDeviceDataPoint.h"
#include "ZarniResult.h"
#include "ZarniSubDeviceDatabase.h"

class ISubDeviceHost;
class XDeviceDataPoint;
class ZarniSubDevice;
class ZarniSubDeviceLocalSession;

// Owns the gateway's sub-devices: creates them when a plug-in reports them,
// loads and saves them in device.db, finds them, and applies the platform's
// decisions to them.
//
// The list is used from the plug-in, cloud, local and core threads. It is
// guarded by a lock of its own that is never held while a sub-device or the
// host is called: the finders hand out shared_ptrs, so a device removed by
// one thread lives on until the others are done with it.
class ZarniSubDeviceManager : public ZarniSubDeviceDatabase {
public:
    using DevicePtr = std::shared_ptr<ZarniSubDevice>;

    static constexpr int kMacError = -1;
    // A product id must be longer than this.
    static constexpr size_t kMinProductIdLength = 7;
    // Posted to the core for a device whose activation or online failed.
    static constexpr int kMsgActivateRetry = 0x10016;
    static constexpr int kMsgOnlineRetry = 0x10019;

    explicit ZarniSubDeviceManager(ISubDeviceHost* host);
    ~ZarniSubDeviceManager() override;

    int LoadSubDevices();
    int LoadSubDevices(const std::string& path);
    void SaveSubDevices(bool close);
    void ClearSubDevices();

    int GetSubDeviceCount();
    int GetSubDevice(int position, DevicePtr& out);
    std::vector<DevicePtr> GetSubDevices();
    // 1 found (out set), 0 not found.
    int FindSubDeviceByDeviceID(int device_id, DevicePtr* out);
    // By MAC without regard to case; the product id is not compared.
    int FindSubDeviceByProductIDAndMac(const std::string& product_id, const std::string& mac, DevicePtr* out);
    int FindSubDeviceByMac(const std::string& mac, DevicePtr* out);
    int FindSubDeviceByLocalSessionID(const std::string& sub_session_hex, DevicePtr* out,
                                      std::shared_ptr<ZarniSubDeviceLocalSession>* session);
    int FindSubDeviceByLocalClientID(const std::string& client_id, DevicePtr* out);

    int AddSubDevice(const std::string& product_id, const std::string& mac, int state, DevicePtr* out,
                     bool keep_state);
    int AddSubDeviceFromDB(const std::string& product_id, const std::string& mac, DevicePtr* out);

    void OnDeviceActivated(const std::string& product_id, const std::string& mac, int device_id,
                           const std::string& device_key);
    void OnDeviceOnline(int device_id);
    void OnDeviceKicked(int device_id);
    void ReSetDeviceDeviceId(int device_id);
    void WhenPTPRemoveHandle(const std::string& ptp_id);
    // 0 deleted, 1 not found.
    int DeleteSubDevice(int device_id);
    int DeleteSubDevice(const std::string& product_id, const std::string& mac, bool force, bool reset);
    int ExecuteDeviceDataPoints(const std::string& product_id, const std::string& mac,
                                const XDeviceDataPoint& points);
    // The sub-devices the automation store lists in the category. 0.
    int GetSubDevicesByCategory(int category_id, std::vector<DevicePtr>& out);
    // For each entry in key order, the set goes to the category's devices of
    // exactly that product id. -143 when the category has no sub-device.
    int ExecuteCategoryProductDataPoints(int category_id, const std::map<std::string, XDeviceDataPoint>& points);
    // Every sub-device whose product id is that one.
    int ExecuteProductDataPoints(const std::string& product_id, const XDeviceDataPoint& points);

    // Brings every sub-device to where its state says: online, left alone
    // (kicked), offline, or activated. A device whose call fails does not
    // hold up the rest: it is posted for a retry (0x10016 to activate,
    // 0x10019 to come online) and the walk goes on. The number of failures.
    int BringSubDevicesOnline();

    // A local app closed its gateway session: the sessions it opened with
    // sub-devices go too. The number dropped.
    int OnLocalAppSessionClose(const std::string& app_session_id);
    // How many sub-devices hold a session of that app session.
    int CountSessionsOfApp(const std::string& app_session_id);
    // Drops the sessions of every sub-device whose app session is gone.
    int CloseSessionsOfAppsGone(const std::function<bool(const std::string&)>& gone);

private:
    DevicePtr FindIf(const std::function<bool(const ZarniSubDevice&)>& match);
    bool RemoveFromList(const DevicePtr& device);
    // Creates and appends a device unless another thread got there first;
    // device is then the one in the list. True when it is new.
    bool InsertNew(const std::string& product_id, const std::string& mac, DevicePtr& device);
    void ForgetAtCloud(const ZarniSubDevice& device);
    void ApplyRow(const DeviceRow& row, int substate_init);
    int RetryDelay(int message) const;

    ISubDeviceHost* host_;
    std::mutex list_mutex_;
    std::vector<DevicePtr> sub_devices_;
};
