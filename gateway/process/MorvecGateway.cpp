/*
 * Connects the core's callbacks to one MorvecGateway object and runs the alarm logic on them. The
 * constructor registers free functions that turn the user-data pointer back into the object. The
 * start callback loads the alarm lists from the settings. A gateway datapoint update sets the
 * alarm mode and the sub-devices' push state, and a sub-device update in an armed mode raises the
 * alarm datapoints. alarm_mode_ and the two lists are shared under mutex_, which is held only to
 * read or copy them; calls into the core are made after it is released.
 */
#include "MorvecGateway.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "GatewaySettings.h"
#include "SettingKeys.h"
#include "XLog.h"
#include "ZarniCore_DataPoint.h"
#include "ZarniCore_Utils.h"
#include "ZarniEntryApi.h"

namespace {

// user_data is the this given to zarni_init_core, so the object must outlive every callback the
// core can make.
MorvecGateway* Self(void* user_data) { return static_cast<MorvecGateway*>(user_data); }

void OnGatewayStart(void* user_data) { Self(user_data)->InitAlarm(); }
void OnGatewayEnd(void*) {}
void OnGatewayDataPoint(const _tagZarniExport_DataPoint* point, void* user_data)
{
    Self(user_data)->OnGatewayDataPointUpdata(point);
}
void OnSubDeviceDataPoint(const ZarniExport_Device* device, const _tagZarniExport_DataPoint* point, void* user_data)
{
    Self(user_data)->OnGatewaySubDeviceDataPointUpdata(device, point);
}
void OnOptEvent(int, void*) {}
void OnSyncNoPush(const char* product_id, const char* mac, void* user_data)
{
    Self(user_data)->OnGatewaySubDeviceSyncNoPush(product_id, mac);
}
void OnGatewayEvent(int, const char*, void*) {}

// Only casts the pointer to the registration type; each handler above keeps the parameter list of
// its callback kind.
template <typename Function> ZarniAppCallback Slot(Function function)
{
    return reinterpret_cast<ZarniAppCallback>(function);
}

} // namespace

MorvecGateway::MorvecGateway()
{
    qr_onoff_ = zarni_get_qrcode();
    zarni_init_core(nullptr, nullptr, nullptr, this);
    zarni_set_callback(ZARNI_CALLBACK_START, Slot(&OnGatewayStart));
    zarni_set_callback(ZARNI_CALLBACK_END, Slot(&OnGatewayEnd));
    zarni_set_callback(ZARNI_CALLBACK_GATEWAY_DATAPOINT, Slot(&OnGatewayDataPoint));
    zarni_set_callback(ZARNI_CALLBACK_SUBDEVICE_DATAPOINT, Slot(&OnSubDeviceDataPoint));
    zarni_set_callback(ZARNI_CALLBACK_OPT_EVENT, Slot(&OnOptEvent));
    zarni_set_callback(ZARNI_CALLBACK_SUBDEVICE_SYNC_NOPUSH, Slot(&OnSyncNoPush));
    zarni_set_callback(ZARNI_CALLBACK_GATEWAY_EVENT, Slot(&OnGatewayEvent));
}

// Case is folded first, so "OFF" and "No" are false; an empty word is true.
bool MorvecGateway::alarmItemStrtoBool(const std::string& word)
{
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return !(lower == "false" || lower == "no" || lower == "off" || lower == "0");
}

void MorvecGateway::InitAlarm()
{
    GatewaySettings settings;
    int count = settings.GetAlarmSettingsCount(SettingsKey::kAlarmCount);
    std::lock_guard<std::mutex> guard(mutex_);
    // Cleared so that each call rebuilds the lists instead of appending to them.
    at_home_.clear();
    leave_home_.clear();
    // Each AlarmN is product|index|type|value flag|at home|leave home. "P1|3|1|1|1|0" puts P1 with
    // index 3 and a value into the at-home list only. Lines with any other field count are
    // skipped, and atoi turns a non-number into 0.
    for (int n = 1; n <= count; ++n) {
        std::string text;
        settings.GetAlarmSettings(ZarniCore_Utils::string_format("Alarm%d", n), text, "");
        std::vector<std::string> fields = ZarniCore_Utils::string_split(text, "|");
        if (fields.size() != 6) {
            continue;
        }
        _tagProductAlarm item;
        item.product_id = fields[0];
        item.index = atoi(fields[1].c_str());
        item.type = atoi(fields[2].c_str());
        item.with_value = alarmItemStrtoBool(fields[3]);
        if (alarmItemStrtoBool(fields[4])) {
            at_home_.push_back(item);
        }
        if (alarmItemStrtoBool(fields[5])) {
            leave_home_.push_back(item);
        }
    }
}

int MorvecGateway::GetAlarmMode() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return alarm_mode_;
}

// Reads the lists, so the caller must hold mutex_; returns null for disarmed and for any unknown
// mode.
const std::vector<_tagProductAlarm>* MorvecGateway::ListOf(int mode) const
{
    if (mode == kAtHome) {
        return &at_home_;
    }
    if (mode == kLeaveHome) {
        return &leave_home_;
    }
    return nullptr;
}

void MorvecGateway::PushOffForList(const std::vector<_tagProductAlarm>& items)
{
    for (const _tagProductAlarm& item : items) {
        zarni_set_subdev_syncnopush(0, item.product_id.c_str(), nullptr);
    }
}

void MorvecGateway::OnGatewayDataPointUpdata(const _tagZarniExport_DataPoint* point)
{
    if (!point) {
        return;
    }
    if (point->index == kAlarmModeIndex && point->value && point->length > 0) {
        // The mode is the first byte of the value, e.g. 2 for leave home.
        int mode = *static_cast<const unsigned char*>(point->value);
        std::vector<_tagProductAlarm> items;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            alarm_mode_ = mode;
            if (const std::vector<_tagProductAlarm>* list = ListOf(mode)) {
                items = *list;
            }
        }
        // A mode outside 0 to 2 is stored but changes no push state, and because ListOf gives null
        // for it, sub-device reports then raise nothing.
        if (mode == kAtHome || mode == kLeaveHome) {
            XLOG_INFO(mode == kAtHome ? "ALARM_AT_HOME..." : "ALARM_LEAVE_HOME...");
            // The call with no product or MAC comes first, so for listed products the 0 set by
            // PushOffForList is the last value set.
            zarni_set_subdev_syncnopush(1, nullptr, nullptr);
            PushOffForList(items);
        } else if (mode == kDisarmed) {
            SetNoAlarm();
            zarni_set_subdev_syncnopush(1, nullptr, nullptr);
        }
    }
    // Every gateway datapoint, the alarm mode included, is still handed to the core.
    zarni_set_gw_datapoint(point->index, point->type, point->value, point->length);
}

bool MorvecGateway::CheckAlarm(const _tagProductAlarm& item, const ZarniExport_Device& device,
                               const _tagZarniExport_DataPoint& point)
{
    bool has_value = point.value && point.length > 0;
    // An item without the value flag matches only a datapoint that carries no value.
    return item.product_id == device.product_id && item.index == point.index && item.with_value == has_value;
}

void MorvecGateway::OnGatewaySubDeviceDataPointUpdata(const ZarniExport_Device* device,
                                                      const _tagZarniExport_DataPoint* point)
{
    if (!device || !point) {
        return;
    }
    int mode;
    bool matched = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mode = alarm_mode_;
        const std::vector<_tagProductAlarm>* list = ListOf(mode);
        if (!list) {
            return;
        }
        matched = std::any_of(list->begin(), list->end(),
                              [&](const _tagProductAlarm& item) { return CheckAlarm(item, *device, *point); });
    }
    if (matched) {
        SetAlarm(*device, mode);
    }
}

void MorvecGateway::SetAlarm(const ZarniExport_Device& device, int mode)
{
    // The alarm value datapoint takes the armed mode, 1 or 2; SetNoAlarm writes 0 to it.
    unsigned char value = static_cast<unsigned char>(mode);
    zarni_set_gw_datapoint(kAlarmValueIndex, E_TYPE_BYTE, &value, 1);
    char text[kAlarmTextMax + 1];
    // snprintf cuts the text, which names the device's MAC, to kAlarmTextMax bytes; the length
    // sent leaves out the terminator.
    snprintf(text, sizeof(text), "您的设备%s发生告警", device.mac);
    zarni_set_gw_datapoint(kAlarmTextIndex, E_TYPE_STRING, text, static_cast<int>(strlen(text)));
}

void MorvecGateway::SetNoAlarm()
{
    unsigned char value = 0;
    zarni_set_gw_datapoint(kAlarmValueIndex, E_TYPE_BYTE, &value, 1);
    const char* text = "告警解除";
    zarni_set_gw_datapoint(kAlarmTextIndex, E_TYPE_STRING, text, static_cast<int>(strlen(text)));
}

void MorvecGateway::OnGatewaySubDeviceSyncNoPush(const char* product_id, const char* mac)
{
    int mode;
    std::vector<_tagProductAlarm> items;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mode = alarm_mode_;
        if (const std::vector<_tagProductAlarm>* list = ListOf(mode)) {
            items = *list;
        }
    }
    // Outside the armed modes, the device is given 1 at once.
    if (mode != kAtHome && mode != kLeaveHome) {
        zarni_set_subdev_syncnopush(1, product_id, mac);
        return;
    }
    // Without a MAC, the whole set is reset as on entering an armed mode.
    if (!mac) {
        zarni_set_subdev_syncnopush(1, nullptr, nullptr);
        PushOffForList(items);
        return;
    }
    if (!product_id) {
        return;
    }
    bool listed = std::any_of(items.begin(), items.end(),
                              [&](const _tagProductAlarm& item) { return item.product_id == product_id; });
    // Only the product is compared; an unlisted product gets no call.
    if (listed) {
        zarni_set_subdev_syncnopush(0, product_id, mac);
    }
}
