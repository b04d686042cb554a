/*
 * Copies an air-conditioning panel's status object into its fields and reports them back as one
 * flat JSON object. Fields read through QZStatusReader's tenths and mapped keep their old value
 * when the key is missing or not understood, so several partial statuses add up. describe shows
 * whatever the last calls left.
 */
#include "HwConditionerPanel.h"

#include "LSC_Logger.h"
#include "QN_Json.h"
#include "QZStatusReader.h"

void HwConditionerPanel::applyStatus(const Json::Value& status)
{
    // Hub names become the numeric codes kept in fan and mode. A name not listed is logged with
    // the given warning and leaves the field as it was.
    static const QZStatusReader::Mapping kFan = {{"AUTO", "0"}, {"LOW", "1"}, {"MID", "2"}, {"HIGH", "3"}};
    static const QZStatusReader::Mapping kMode = {
        {"COLD", "1"}, {"HOT", "2"}, {"WIND", "3"}, {"DEHUMIDIFICATION", "4"}};
    QZStatusReader::flag(status, "on", on);
    QZStatusReader::mapped(status, "fan_speed", kFan, fan, "UNKNOWN style speed");
    QZStatusReader::tenths(status, "room_temperature", current);
    QZStatusReader::tenths(status, "setting_temperature", target);
    QZStatusReader::mapped(status, "run_model", kMode, mode, "UNKNOWN style model");
    // The timer settings sit in a nested object; without one, downtime and enable stay as they
    // were.
    if (!status.isObject() || !status["timing_shutdown"].isObject()) {
        return;
    }
    const Json::Value& shutdown = status["timing_shutdown"];
    std::string time;
    if (QN_Json::getString(shutdown, "time", time) && !QZStatusReader::downtime(time, downtime)) {
        LSC_WARN("not support:%s.\n", time.c_str());
    }
    QZStatusReader::flag(shutdown, "enable", enable);
}

Json::Value HwConditionerPanel::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    fields["fan"] = fan;
    fields["current"] = current;
    fields["target"] = target;
    fields["mode"] = mode;
    fields["downtime"] = downtime;
    fields["enable"] = enable;
    return fields;
}
