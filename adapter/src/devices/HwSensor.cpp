/*
 * Reads several sensor kinds from hub statuses, choosing which members to read by operateid, and
 * reports them. Members are held as text, and empty text means not yet read, so fields() leaves it
 * out. fields() converts the numeric members with integerField and turns alarm and state into
 * booleans. An operateid not listed here leaves every member unchanged.
 */
#include "HwSensor.h"

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "StatusReader.h"

namespace {

constexpr int kMaxPercent = 100;

// A "0" or "1" member; other values are reported and leave out as it was.
void ReadBit(const Json::Value& status, const char* key, std::string& out)
{
    std::string value;
    if (!StatusReader::text(status, key, value)) {
        return;
    }
    if (value != "0" && value != "1") {
        LSC_WARN("not support:%s.\n", value.c_str());
        return;
    }
    out = value;
}

// Only integers from 0 to 100 are stored, as decimal text; others are logged and out is kept.
void ReadPercent(const Json::Value& status, const char* key, std::string& out)
{
    int value = 0;
    if (!StatusReader::integer(status, key, value)) {
        return;
    }
    if (value < 0 || value > kMaxPercent) {
        LSC_WARN("not support:%d.\n", value);
        return;
    }
    out = std::to_string(value);
}

} // namespace

void HwSensor::applyStatus(const Json::Value& status)
{
    // For these two ids the bit is read from the nested member alarm.normal, so "1" means quiet.
    if (operateid == "3004" || operateid == "3007") {
        if (status.isObject()) {
            ReadBit(status["alarm"], "normal", alarm);
        }
        ReadPercent(status, "battery", battery);
    } else if (operateid == "11002") {
        // On the first status, including a null one, sound and power get "0" and "1" before the
        // status is read; a later status lacking them then keeps the earlier values.
        if (sound.empty()) {
            sound = "0";
            powerStyle = "1";
        }
        ReadBit(status, "alarm", alarm);
        ReadPercent(status, "battery", battery);
        StatusReader::text(status, "sound", sound);
        StatusReader::text(status, "power", powerStyle);
    } else if (operateid == "3504") {
        ReadBit(status, "alarm", alarm);
        ReadPercent(status, "battery", battery);
    } else if (operateid == "3497") {
        applyDoorStatus(status);
    }
}

void HwSensor::applyDoorStatus(const Json::Value& status)
{
    // left_battery is set to 100 on every door status, whatever it holds.
    leftBattery = "100";
    // A null status sets state to "1" (open) only if no state has been read before.
    if (status.isNull()) {
        if (state.empty()) {
            state = "1";
        }
        return;
    }
    std::string open;
    // A status without a status string sets closed on the first read and is otherwise ignored.
    if (!CheckedJson::getString(status, "status", open)) {
        if (state.empty()) {
            state = "0";
        }
        return;
    }
    if (open == "OPEN" || open == "CLOSE") {
        state = open == "OPEN" ? "1" : "0";
        return;
    }
    LSC_WARN("not support:%s.\n", open.c_str());
    if (state.empty()) {
        state = "0";
    }
}

Json::Value HwSensor::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["alarm"] = alarm;
    fields["battery"] = battery;
    fields["sound"] = sound;
    fields["power_style"] = powerStyle;
    fields["state"] = state;
    fields["left_battery"] = leftBattery;
    return fields;
}

Json::Value HwSensor::fields() const
{
    Json::Value fields(Json::objectValue);
    if (!alarm.empty()) {
        // The leak and motion sensors tell "normal", the others "alarm".
        const std::string quiet = operateid == "3004" || operateid == "3007" ? "1" : "0";
        // For 3004 or 3007 an alarm of "0" reports true; for the other ids "1" does.
        fields["alarm"] = alarm != quiet;
    }
    integerField(battery, fields, "battery");
    integerField(sound, fields, "sound");
    integerField(powerStyle, fields, "power_style");
    if (!state.empty()) {
        // A state of "1" (open) reports true, and any other text reports false.
        fields["state"] = state == "1";
    }
    integerField(leftBattery, fields, "left_battery");
    return fields;
}
