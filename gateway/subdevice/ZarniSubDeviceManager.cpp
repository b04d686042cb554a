/*
 * Keeps the gateway's in-memory list of sub-devices, fills it from the device database and from
 * discovery, and routes platform events and data points to single devices or groups. list_mutex_
 * guards sub_devices_ only while the list is searched or changed. Walks that call into devices
 * work on a snapshot from GetSubDevices, so those device calls run outside the lock. Lookups
 * compare macs case-insensitively. Adds, activations, kicks, id resets and deletes are written
 * back through the device database methods it calls. The host pointer supplies gateway state, the
 * cloud client and retry messages, and is checked for null before use.
 */
#include "SettingKeys.h"
#include "ZarniSubDeviceManager.h"

#include <algorithm>

#include "ISubDeviceHost.h"
#include "Property.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniIdentifiers.h"
#include "ZarniSubDevice.h"

namespace {

// Rejects the mac, with a log line, when is_mac_valid returns anything but 0.
bool MacIsValid(const std::string& mac)
{
    if (ZarniCore_Utils::is_mac_valid(mac.c_str()) != 0) {
        XLOG_ERROR("mac error![%s]", mac.c_str());
        return false;
    }
    return true;
}

// Case-insensitive equality, so a mac in lower-case or upper-case hex finds the same device.
bool SameText(const std::string& a, const std::string& b) { return ZarniCore_Utils::string_compare_no_case(a, b); }

} // namespace

ZarniSubDeviceManager::ZarniSubDeviceManager(ISubDeviceHost* host) : host_(host) {}

ZarniSubDeviceManager::~ZarniSubDeviceManager() { ClearSubDevices(); }

// ---------------------------------------------------------------------------
// The list

ZarniSubDeviceManager::DevicePtr ZarniSubDeviceManager::FindIf(const std::function<bool(const ZarniSubDevice&)>& match)
{
    // match runs with list_mutex_ held. std::mutex is not recursive, so a predicate that calls a
    // locking method of this manager would deadlock.
    std::lock_guard<std::mutex> guard(list_mutex_);
    auto found = std::find_if(sub_devices_.begin(), sub_devices_.end(),
                              [&](const DevicePtr& device) { return match(*device); });
    return found == sub_devices_.end() ? nullptr : *found;
}

bool ZarniSubDeviceManager::RemoveFromList(const DevicePtr& device)
{
    std::lock_guard<std::mutex> guard(list_mutex_);
    // Compares pointers, not macs, so only this exact instance is removed; returns false when
    // another call already took it out.
    auto found = std::find(sub_devices_.begin(), sub_devices_.end(), device);
    if (found == sub_devices_.end()) {
        return false;
    }
    sub_devices_.erase(found);
    return true;
}

std::vector<ZarniSubDeviceManager::DevicePtr> ZarniSubDeviceManager::GetSubDevices()
{
    std::lock_guard<std::mutex> guard(list_mutex_);
    // Returns a copy, so callers can iterate and call into devices without the lock; a device
    // removed meanwhile can still be visited through the copy.
    return sub_devices_;
}

void ZarniSubDeviceManager::ClearSubDevices()
{
    // The devices are swapped out under the lock but released when gone leaves scope, so any
    // destructor that runs here runs after list_mutex_ is free.
    std::vector<DevicePtr> gone;
    {
        std::lock_guard<std::mutex> guard(list_mutex_);
        gone.swap(sub_devices_);
    }
}

int ZarniSubDeviceManager::GetSubDeviceCount()
{
    std::lock_guard<std::mutex> guard(list_mutex_);
    return static_cast<int>(sub_devices_.size());
}

// Indexes the current list order; returns -1 for a position outside 0..size-1 and leaves out as it
// was.
int ZarniSubDeviceManager::GetSubDevice(int position, DevicePtr& out)
{
    std::lock_guard<std::mutex> guard(list_mutex_);
    if (position < 0 || position >= static_cast<int>(sub_devices_.size())) {
        return -1;
    }
    out = sub_devices_[position];
    return 0;
}

namespace {

// Returns 1 only when the device was found and out is non-null. A null out gives 0 even for a
// match, so callers pass an address to test existence.
int Found(const ZarniSubDeviceManager::DevicePtr& device, ZarniSubDeviceManager::DevicePtr* out)
{
    if (!device || !out) {
        return 0;
    }
    *out = device;
    return 1;
}

} // namespace

int ZarniSubDeviceManager::FindSubDeviceByDeviceID(int device_id, DevicePtr* out)
{
    return Found(FindIf([&](const ZarniSubDevice& device) { return device.GetDeviceID() == device_id; }), out);
}

// The product id is not compared; the match is by mac alone.
int ZarniSubDeviceManager::FindSubDeviceByProductIDAndMac(const std::string&, const std::string& mac, DevicePtr* out)
{
    return FindSubDeviceByMac(mac, out);
}

int ZarniSubDeviceManager::FindSubDeviceByMac(const std::string& mac, DevicePtr* out)
{
    return Found(FindIf([&](const ZarniSubDevice& device) { return SameText(device.GetMacHex(), mac); }), out);
}

// Walks a snapshot and stops at the first device whose FindSession knows the hex id; session is
// filled before Found decides the return value.
int ZarniSubDeviceManager::FindSubDeviceByLocalSessionID(const std::string& sub_session_hex, DevicePtr* out,
                                                         std::shared_ptr<ZarniSubDeviceLocalSession>* session)
{
    for (const DevicePtr& device : GetSubDevices()) {
        std::shared_ptr<ZarniSubDeviceLocalSession> found = device->FindSession(sub_session_hex);
        if (found) {
            if (session) {
                *session = found;
            }
            return Found(device, out);
        }
    }
    return 0;
}

int ZarniSubDeviceManager::FindSubDeviceByLocalClientID(const std::string& client_id, DevicePtr* out)
{
    return Found(FindIf([&](const ZarniSubDevice& device) { return device.GetDeviceClientID() == client_id; }), out);
}

// ---------------------------------------------------------------------------
// Adding

int ZarniSubDeviceManager::AddSubDeviceFromDB(const std::string& product_id, const std::string& mac, DevicePtr* out)
{
    if (!MacIsValid(mac)) {
        return kMacError;
    }
    // The product id must be longer than kMinProductIdLength; an id of exactly that length is
    // rejected.
    if (product_id.size() <= kMinProductIdLength) {
        XLOG_ERROR("ZarniSubDeviceManager::AddSubDeviceFromDB product_id : %s , mac %s, invalid", product_id.c_str(),
                   mac.c_str());
        return ZARNI_ERR_INVALID_PRODUCT_ID;
    }
    // An existing device with the same mac is reused whatever its product id, and the call returns
    // 0 for new and existing devices alike.
    DevicePtr device = FindIf([&](const ZarniSubDevice& known) { return SameText(known.GetMacHex(), mac); });
    // InsertNew returns false if another thread added the mac in between; device then points at
    // that one and nothing is logged.
    if (!device && InsertNew(product_id, mac, device)) {
        XLOG_INFO("ZarniSubDeviceManager::AddSubDeviceFromDB %s:%s ok.", product_id.c_str(), mac.c_str());
    }
    if (out) {
        *out = device;
    }
    return 0;
}

// For a known mac, a kicked device or an offline gateway ends the call with out set. An activated
// device only gets its state pushed, unless keep_state is set and the state is unchanged. A device
// not yet activated falls through to activation. An unknown mac is inserted, saved and activated.
// Every path returns 0 except a bad mac.
int ZarniSubDeviceManager::AddSubDevice(const std::string& product_id, const std::string& mac, int state,
                                        DevicePtr* out, bool keep_state)
{
    if (out) {
        *out = nullptr;
    }
    if (!MacIsValid(mac)) {
        return kMacError;
    }
    const char* pid = product_id.c_str();
    DevicePtr device = FindIf([&](const ZarniSubDevice& known) { return SameText(known.GetMacHex(), mac); });
    if (device) {
        int old_state = device->GetSubDeviceState();
        XLOG_INFO("AddSubDevice %s:%s already exists.Device old state:%d.", pid, mac.c_str(), old_state);
        if (out) {
            *out = device;
        }
        if (old_state == ZarniSubDevice::E_STATE_KICKED) {
            XLOG_WARN("AddSubDevice %s:%s is kicked!!", pid, mac.c_str());
            return 0;
        }
        if (!host_ || !host_->IsGatewayOnline()) {
            XLOG_WARN("Gateway is not online!!");
            return 0;
        }
        if (device->IsActivated()) {
            device->CheckDataPointTemplate();
            // Example: with keep_state true and both old state and state E_STATE_ONLINE, the call
            // returns here without a new DeviceOnline.
            if (keep_state && state == old_state) {
                XLOG_INFO("AddSubDevice %s:%s not change state!![%d]", pid, mac.c_str(), state);
                return 0;
            }
            device->SetSubDeviceState(state);
            if (state == ZarniSubDevice::E_STATE_ONLINE) {
                XLOG_INFO("AddSubDevice %s:%s go Online!![%d]", pid, mac.c_str(), state);
                device->DeviceOnline();
            } else {
                XLOG_INFO("AddSubDevice %s:%s go Offline!![%d]", pid, mac.c_str(), state);
                device->DeviceOffline();
            }
            return 0;
        }
        XLOG_INFO("AddSubDevice %s:%s go Activate!!", pid, mac.c_str());
    } else {
        InsertNew(product_id, mac, device);
        XLOG_INFO("AddSubDevice %s:%s ok.", pid, mac.c_str());
        if (out) {
            *out = device;
        }
        // Saved even when InsertNew handed back a device another thread added, in which case the
        // save updates that row.
        SaveSubDevice(*device);
    }
    device->DeviceActivate();
    device->CheckDataPointTemplate();
    return 0;
}

// Another thread may add the same mac between the caller's FindIf and this lock, so the search is
// repeated here. On a hit, fresh is dropped and the existing device is returned.
bool ZarniSubDeviceManager::InsertNew(const std::string& product_id, const std::string& mac, DevicePtr& device)
{
    // Built outside the list lock: construction asks for the template, whose
    // answer may come back at once.
    auto fresh = std::make_shared<ZarniSubDevice>(host_, this, product_id, mac);
    std::lock_guard<std::mutex> guard(list_mutex_);
    auto found = std::find_if(sub_devices_.begin(), sub_devices_.end(),
                              [&](const DevicePtr& known) { return SameText(known->GetMacHex(), mac); });
    if (found != sub_devices_.end()) {
        device = *found;
        return false;
    }
    sub_devices_.push_back(fresh);
    device = fresh;
    return true;
}

// ---------------------------------------------------------------------------
// Store

int ZarniSubDeviceManager::LoadSubDevices() { return LoadSubDevices(""); }

// An empty path opens the default device database. The list is cleared only after the open
// succeeds, and the load's return code is passed through.
int ZarniSubDeviceManager::LoadSubDevices(const std::string& path)
{
    int rc = path.empty() ? OpenDeviceDB() : OpenDeviceDB(path);
    if (rc != 0) {
        return rc;
    }
    ClearSubDevices();
    return LoadDevicesFromDB([this](const DeviceRow& row) {
        int substate_init = 0;
        // The setting is read again for each row.
        Property::GetInstance()->GetProperty(PropertyKey::kSubStateInit, substate_init, 0);
        XLOG_DEBUG("load_devices_callback subsinit:%d", substate_init);
        ApplyRow(row, substate_init);
    });
}

// Rows without an id, product id or mac are skipped. substate_init 1 forces state 0, and 2 forces
// E_STATE_ONLINE, before the stored fields are applied. 0 applies the stored state last. Any other
// value keeps the state the device already had.
void ZarniSubDeviceManager::ApplyRow(const DeviceRow& row, int substate_init)
{
    if (!row.hasId || row.productId.empty() || row.mac.empty()) {
        return;
    }
    DevicePtr device;
    // A nonzero result means a bad mac or a short product id, so such rows are dropped.
    if (AddSubDeviceFromDB(row.productId, row.mac, &device) != 0) {
        return;
    }
    if (substate_init == 1) {
        device->SetSubDeviceState(0);
    } else if (substate_init == 2) {
        device->SetSubDeviceState(ZarniSubDevice::E_STATE_ONLINE);
    }
    if (!row.name.empty()) {
        device->SetDeviceNameAndCheck(row.name.c_str());
    }
    device->SetSubDeviceProductName(row.productName);
    device->SetDeviceConnectInfo(row.deviceId, row.deviceKey);
    device->SetSubDevicePaired(row.paired);
    if (substate_init == 0) {
        device->SetSubDeviceState(row.state);
    }
}

// Saves a snapshot of every device. With close, the database is shut before the list is emptied,
// so later saves return ZARNI_ERR_DB_NOT_OPEN until the database is opened again.
void ZarniSubDeviceManager::SaveSubDevices(bool close)
{
    SaveDevicesToDB(GetSubDevices());
    if (close) {
        CloseDeviceDB();
        ClearSubDevices();
    }
}

// ---------------------------------------------------------------------------
// Platform decisions

void ZarniSubDeviceManager::OnDeviceActivated(const std::string& product_id, const std::string& mac, int device_id,
                                              const std::string& device_key)
{
    DevicePtr device;
    // Only devices already in the list are activated, and the new id and key are written to the
    // database right away.
    if (!FindSubDeviceByProductIDAndMac(product_id, mac, &device)) {
        return;
    }
    device->OnDeviceActivated(device_id, device_key);
    SaveSubDevice(*device);
}

void ZarniSubDeviceManager::OnDeviceOnline(int device_id)
{
    DevicePtr device;
    if (FindSubDeviceByDeviceID(device_id, &device)) {
        device->OnDeviceOnline();
    }
}

void ZarniSubDeviceManager::OnDeviceKicked(int device_id)
{
    DevicePtr device;
    if (!FindSubDeviceByDeviceID(device_id, &device)) {
        return;
    }
    // The kicked state is saved; AddSubDevice and BringSubDevicesOnline both skip kicked devices.
    device->SetSubDeviceState(ZarniSubDevice::E_STATE_KICKED);
    device->OnDeviceStateSyne(true, true);
    SaveSubDevice(*device);
    XLOG_INFO("Device %ld set state:KICKOFF", static_cast<long>(device_id));
}

void ZarniSubDeviceManager::ReSetDeviceDeviceId(int device_id)
{
    DevicePtr device;
    if (!FindSubDeviceByDeviceID(device_id, &device)) {
        return;
    }
    // The reset id is saved before activation restarts, and the try-active state is set back to 0
    // afterwards.
    device->ReSetDeviceId();
    SaveSubDevice(*device);
    device->DeviceActivate();
    device->SetSubDeviceTryActiveState(0);
}

void ZarniSubDeviceManager::WhenPTPRemoveHandle(const std::string& ptp_id)
{
    // A host answer of 1 from GetDevNoBndPTP leaves every device as it is.
    if (host_ && host_->GetDevNoBndPTP() == 1) {
        XLOG_INFO("PTP remove not handle,ptpid:%s", ptp_id.c_str());
        return;
    }
    XLOG_INFO("PTP remove handle,ptpid:%s", ptp_id.c_str());
    for (const DevicePtr& device : GetSubDevices()) {
        if (device->GetSubDevicePTPId() != ptp_id) {
            continue;
        }
        // The cleared PTP id and E_STATE_PTP_GONE are synced but not saved to the database here.
        device->SetSubDevicePTPId("");
        device->SetSubDeviceState(ZarniSubDevice::E_STATE_PTP_GONE);
        device->OnDeviceStateSyne(true, true);
    }
}

// Asks the cloud to forget the device only when a client exists and the device has a positive id.
void ZarniSubDeviceManager::ForgetAtCloud(const ZarniSubDevice& device)
{
    ZarniDeviceClient* client = host_ ? host_->GetCloudDeviceClient() : nullptr;
    if (client && device.GetDeviceID() > 0) {
        client->ForgetDevice(device.GetDeviceID());
    }
}

// Returns 1 when no device has the id. Otherwise the state is synced first, then the device leaves
// the list and the database and is forgotten at the cloud. The local pointer keeps the device
// alive through these steps.
int ZarniSubDeviceManager::DeleteSubDevice(int device_id)
{
    DevicePtr device;
    if (!FindSubDeviceByDeviceID(device_id, &device)) {
        return 1;
    }
    device->DeviceResetSendActivate();
    device->SetSubDeviceState(ZarniSubDevice::E_STATE_REMOVED_BY_ID);
    device->OnDeviceStateSyne(true, false);
    RemoveFromList(device);
    DeleteDeviceFromDB(*device);
    ForgetAtCloud(*device);
    XLOG_INFO("delete device,id:%d del ok.", device_id);
    return 0;
}

int ZarniSubDeviceManager::DeleteSubDevice(const std::string& product_id, const std::string& mac, bool force,
                                           bool reset)
{
    // Product id and mac must both match, case-insensitively.
    DevicePtr device = FindIf([&](const ZarniSubDevice& known) {
        return SameText(known.GetProductID(), product_id) && SameText(known.GetMacHex(), mac);
    });
    if (!device) {
        return 1;
    }
    device->DeviceResetSendActivate();
    device->SetSubDeviceState(reset ? ZarniSubDevice::E_STATE_REMOVED_RESET : ZarniSubDevice::E_STATE_REMOVED);
    // A reset delete passes false as the second sync flag, and a plain delete passes true.
    device->OnDeviceStateSyne(true, !reset);
    // A paired device without force keeps its row and list entry, though its removed state was
    // already set and synced; the call still returns 0.
    if (!force && device->IsPaired()) {
        XLOG_INFO("ZarniSubDeviceManager::%s %s:%s not del ok.", "DeleteSubDevice", product_id.c_str(), mac.c_str());
        return 0;
    }
    RemoveFromList(device);
    DeleteDeviceFromDB(*device);
    ForgetAtCloud(*device);
    XLOG_INFO("ZarniSubDeviceManager::%s %s:%s del ok.", "DeleteSubDevice", product_id.c_str(), mac.c_str());
    return 0;
}

int ZarniSubDeviceManager::ExecuteDeviceDataPoints(const std::string& product_id, const std::string& mac,
                                                   const XDeviceDataPoint& points)
{
    DevicePtr device;
    if (!FindSubDeviceByProductIDAndMac(product_id, mac, &device)) {
        XLOG_WARN("ZarniSubDeviceManager::ExecuteDeviceDataPoints NO SUCH A DEVICE %s:%s", product_id.c_str(),
                  mac.c_str());
        return 1;
    }
    return device->ExecuteDatapoints(points);
}

int ZarniSubDeviceManager::ExecuteProductDataPoints(const std::string& product_id, const XDeviceDataPoint& points)
{
    for (const DevicePtr& device : GetSubDevices()) {
        // Exact, case-sensitive product id comparison; each device's result is ignored and the
        // call returns 0.
        if (device->GetProductID() == product_id) {
            device->ExecuteDatapoints(points);
        }
    }
    return 0;
}

// Appends to out without clearing it, and returns 0 even when there is no host.
int ZarniSubDeviceManager::GetSubDevicesByCategory(int category_id, std::vector<DevicePtr>& out)
{
    if (!host_) {
        return 0;
    }
    for (const DevicePtr& device : GetSubDevices()) {
        if (host_->IsSubDeviceBelongToCategory(category_id, device->GetProductID(), device->GetMacHex())) {
            out.push_back(device);
        }
    }
    return 0;
}

int ZarniSubDeviceManager::ExecuteCategoryProductDataPoints(int category_id,
                                                            const std::map<std::string, XDeviceDataPoint>& points)
{
    std::vector<DevicePtr> devices;
    GetSubDevicesByCategory(category_id, devices);
    if (devices.empty()) {
        XLOG_WARN("ZarniSubDeviceManager::ExecuteCategoryProductDataPoints can not find device belong to category %d",
                  category_id);
        return ZARNI_ERR_NO_DEVICE_IN_CATEGORY;
    }
    // Each map entry holds points for one product id, and a device gets only the entry naming its
    // product. Example: {A: p, B: q} sends p to every A device in the category and q to every B
    // device.
    for (const auto& entry : points) {
        for (const DevicePtr& device : devices) {
            if (device->GetProductID() == entry.first) {
                device->ExecuteDatapoints(entry.second);
            }
        }
    }
    return 0;
}

// Returns the number of devices whose call failed. Kicked devices are skipped, activated ones are
// pushed to their current state, and the rest are activated.
int ZarniSubDeviceManager::BringSubDevicesOnline()
{
    // Offline, every call would fail alike; the follow-up after the next
    // online runs the walk again.
    if (!host_ || !host_->IsGatewayOnline()) {
        return 0;
    }
    int failures = 0;
    for (const DevicePtr& device : GetSubDevices()) {
        int rc;
        int retry = 0;
        if (device->IsActivated()) {
            int state = device->GetSubDeviceState();
            XLOG_INFO("Bring SubDevice State:%d", state);
            if (state == ZarniSubDevice::E_STATE_KICKED) {
                continue;
            }
            if (state == ZarniSubDevice::E_STATE_ONLINE) {
                rc = device->DeviceOnline();
                retry = kMsgOnlineRetry;
            } else {
                rc = device->DeviceOffline();
            }
        } else {
            rc = device->DeviceActivate();
            retry = kMsgActivateRetry;
        }
        if (rc == 0) {
            continue;
        }
        ++failures;
        XLOG_WARN("%s could not be brought up (%d %s), retried later", device->toString().c_str(), rc,
                  ZarniResultText(rc));
        // Only failed online and activation calls post a retry; a failed DeviceOffline is counted
        // but not rescheduled.
        if (retry != 0) {
            host_->PostSubDeviceMessage(retry, device, RetryDelay(retry));
        }
    }
    return failures;
}

// Any message other than kMsgOnlineRetry gets the activation delay.
int ZarniSubDeviceManager::RetryDelay(int message) const
{
    return message == kMsgOnlineRetry ? ZARNI_DELAY_ONLINE_RETRY : ZARNI_DELAY_ACTIVATION_RETRY;
}

// Sums the counts CloseSessionsWhere returns from each device for the apps that gone reports.
int ZarniSubDeviceManager::CloseSessionsOfAppsGone(const std::function<bool(const std::string&)>& gone)
{
    int dropped = 0;
    for (const DevicePtr& device : GetSubDevices()) {
        dropped += device->CloseSessionsWhere(gone);
    }
    return dropped;
}

// Counts devices holding the app session, not sessions, so a device adds at most 1.
int ZarniSubDeviceManager::CountSessionsOfApp(const std::string& app_session_id)
{
    int count = 0;
    for (const DevicePtr& device : GetSubDevices()) {
        count += device->HoldsAppSession(app_session_id) ? 1 : 0;
    }
    return count;
}

// Returns how many devices reported closing a session for the app.
int ZarniSubDeviceManager::OnLocalAppSessionClose(const std::string& app_session_id)
{
    int dropped = 0;
    for (const DevicePtr& device : GetSubDevices()) {
        dropped += device->CloseAppSession(app_session_id) ? 1 : 0;
    }
    return dropped;
}
