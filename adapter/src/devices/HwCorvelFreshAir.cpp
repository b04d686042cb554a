/*
 * Reads a fresh-air panel's hub status into fan, on, mode, temperature in tenths, a shutdown delay
 * in minutes and filter hours, and reports them. fields() turns the text members into integers.
 */
#include "HwCorvelFreshAir.h"

#include <algorithm>

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "StatusReader.h"

void HwCorvelFreshAir::applyStatus(const Json::Value& status)
{
    StatusReader::text(status, "speed", fan);
    StatusReader::flag(status, "on", on);
    std::string runModel;
    if (CheckedJson::getString(status, "runModel", runModel)) {
        // Any run model other than MANUAL, including an unknown word, counts as automatic (1).
        mode = runModel == "MANUAL" ? 0 : 1;
    }
    StatusReader::tenths(status, "cur_temperature", current);
    std::string timeOff;
    // time_off in hours and minutes, for example "00:45", becomes 45; other text is logged and
    // downtime is kept.
    if (CheckedJson::getString(status, "time_off", timeOff) && !StatusReader::downtime(timeOff, downtime)) {
        LSC_WARN("not support:%s.\n", timeOff.c_str());
    }
    // A status may name only one of the filter times; the other is kept.
    const bool total = StatusReader::integer(status, "filterScreenAlarmTime", totalTime);
    const bool worked = StatusReader::integer(status, "filterScreenWorkTime", workTime);
    if (total || worked) {
        // With total 4000 and work 4200 the result is 0, not -200, because remaining time is
        // clamped at zero; when only one key is present, the stored value of the other is used.
        leftTime = std::max(0, totalTime - workTime);
    }
}

Json::Value HwCorvelFreshAir::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["fan"] = fan;
    fields["on"] = on;
    fields["mode"] = mode;
    fields["current"] = current;
    fields["downtime"] = downtime;
    fields["total_time"] = totalTime;
    fields["left_time"] = leftTime;
    return fields;
}

Json::Value HwCorvelFreshAir::fields() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    integerField(fan, fields, "fan");
    fields["mode"] = mode;
    integerField(current, fields, "current");
    fields["downtime"] = downtime;
    fields["total_time"] = totalTime;
    fields["left_time"] = leftTime;
    return fields;
}
