#include "HwSensor.h"

#include "CheckedJson.h"
#include "StatusReader.h"

void HwSensor::applyStatus(const Json::Value& status)
{
    if (operateid == "3004" || operateid == "3007") {
        if (status.isObject()) {
            StatusReader::text(status["alarm"], "normal", alarm);
        }
        StatusReader::text(status, "battery", battery);
    } else if (operateid == "11002") {
        sound = "0";
        powerStyle = "1";
        StatusReader::text(status, "alarm", alarm);
        StatusReader::text(status, "battery", battery);
        StatusReader::text(status, "sound", sound);
        StatusReader::text(status, "power", powerStyle);
    } else if (operateid == "3504") {
        StatusReader::text(status, "alarm", alarm);
        StatusReader::text(status, "battery", battery);
    } else if (operateid == "3497") {
        leftBattery = "100";
        std::string open;
        state = status.isNull() || (CheckedJson::getString(status, "status", open) && open == "OPEN") ? "1" : "0";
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
