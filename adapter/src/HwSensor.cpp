/*
 * Reads a sensor's status by its operateid, each known id looking at its own keys. It reports all
 * six fields as JSON whether or not that id fills them.
 */
#include "HwSensor.h"

#include "QN_Json.h"
#include "QZStatusReader.h"

void HwSensor::applyStatus(const Json::Value& status)
{
    // An operateid not listed here leaves every field untouched.
    if (operateid == "3004" || operateid == "3007") {
        if (status.isObject()) {
            // These ids carry the alarm as the normal member of a nested alarm object rather than
            // as a plain value.
            QZStatusReader::text(status["alarm"], "normal", alarm);
        }
        QZStatusReader::text(status, "battery", battery);
    } else if (operateid == "11002") {
        // Defaults are set first, so a status without sound or power reports these values.
        sound = "0";
        powerStyle = "1";
        QZStatusReader::text(status, "alarm", alarm);
        QZStatusReader::text(status, "battery", battery);
        QZStatusReader::text(status, "sound", sound);
        QZStatusReader::text(status, "power", powerStyle);
    } else if (operateid == "3504") {
        QZStatusReader::text(status, "alarm", alarm);
        QZStatusReader::text(status, "battery", battery);
    } else if (operateid == "3497") {
        leftBattery = "100";
        std::string open;
        // A null status counts as open. Otherwise state is 1 only when status reads OPEN, and 0
        // for any other text or a missing key.
        state = status.isNull() || (QN_Json::getString(status, "status", open) && open == "OPEN") ? "1" : "0";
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
