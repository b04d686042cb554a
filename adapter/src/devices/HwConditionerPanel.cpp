/*
 * Reads a fan-coil panel's hub status into on, lock, fan and mode texts, tenths-of-a-degree
 * temperatures and a timed-shutdown delay in minutes. Each member goes through StatusReader, so a
 * partial status updates only what it names. fields() converts the text members to integers, while
 * describe() logs them as text and leaves out lock.
 */
#include "HwConditionerPanel.h"

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "StatusReader.h"

void HwConditionerPanel::applyStatus(const Json::Value& status)
{
    static const StatusReader::Mapping kFan = {{"AUTO", "0"}, {"LOW", "1"}, {"MID", "2"}, {"HIGH", "3"}};
    static const StatusReader::Mapping kMode = {{"COLD", "1"}, {"HOT", "2"}, {"WIND", "3"}, {"DEHUMIDIFICATION", "4"}};
    StatusReader::flag(status, "on", on);
    StatusReader::mapped(status, "fan_speed", kFan, fan, "UNKNOWN style speed");
    StatusReader::tenths(status, "room_temperature", current);
    StatusReader::tenths(status, "setting_temperature", target);
    StatusReader::mapped(status, "run_model", kMode, mode, "UNKNOWN style model");
    StatusReader::flag(status, "lock", lock);
    // Without a timing_shutdown object, downtime and enable keep their previous values; the
    // members above have already been read by this point.
    if (!status.isObject() || !status["timing_shutdown"].isObject()) {
        return;
    }
    const Json::Value& shutdown = status["timing_shutdown"];
    std::string time;
    // A time such as "01:30" becomes 90 minutes; text that does not parse is logged and leaves
    // downtime as it was.
    if (CheckedJson::getString(shutdown, "time", time) && !StatusReader::downtime(time, downtime)) {
        LSC_WARN("not support:%s.\n", time.c_str());
    }
    StatusReader::flag(shutdown, "enable", enable);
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

Json::Value HwConditionerPanel::fields() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    integerField(fan, fields, "fan");
    integerField(mode, fields, "mode");
    integerField(current, fields, "current");
    integerField(target, fields, "target");
    fields["downtime"] = downtime;
    fields["enable"] = enable;
    fields["lock"] = lock;
    return fields;
}
