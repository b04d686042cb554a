#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ZarniAppCallbacks.h"

// One alarm item of settings.ini: a product whose datapoint raises the
// alarm in the at-home or the leave-home mode.
struct _tagProductAlarm {
    std::string product_id;
    int index = 0;
    int type = 0;
    bool with_value = false;
};

// The customer edition's application: turns the gateway's alarm-mode
// datapoint into push control of the sub-devices and raises the alarm
// datapoints when a listed sub-device reports.
class MorvecGateway {
public:
    static constexpr int kAlarmModeIndex = 7;
    static constexpr int kAlarmValueIndex = 8;
    static constexpr int kAlarmTextIndex = 9;
    static constexpr int kAlarmTextMax = 127;
    enum AlarmMode { kDisarmed = 0, kAtHome = 1, kLeaveHome = 2 };

    MorvecGateway();
    MorvecGateway(const MorvecGateway&) = delete;
    MorvecGateway& operator=(const MorvecGateway&) = delete;

    void InitAlarm();
    void OnGatewayDataPointUpdata(const _tagZarniExport_DataPoint* point);
    void OnGatewaySubDeviceDataPointUpdata(const ZarniExport_Device* device, const _tagZarniExport_DataPoint* point);
    void OnGatewaySubDeviceSyncNoPush(const char* product_id, const char* mac);

    int GetAlarmMode() const;
    // "true", "yes", "on", "1" are yes; "false", "no", "off", "0" no; any
    // other word yes.
    static bool alarmItemStrtoBool(const std::string& word);
    // The item matches when the product is the device's, the item's first
    // integer is the datapoint's index and its value flag tells whether the
    // datapoint carries a value.
    static bool CheckAlarm(const _tagProductAlarm& item, const ZarniExport_Device& device,
                           const _tagZarniExport_DataPoint& point);

private:
    const std::vector<_tagProductAlarm>* ListOf(int mode) const;
    void SetAlarm(const ZarniExport_Device& device, int mode);
    void SetNoAlarm();
    void PushOffForList(const std::vector<_tagProductAlarm>& items);

    mutable std::mutex mutex_;
    int alarm_mode_ = kDisarmed;
    unsigned char alarm_value_ = 0;
    std::vector<_tagProductAlarm> at_home_;
    std::vector<_tagProductAlarm> leave_home_;
    int qr_onoff_ = -1;
};
