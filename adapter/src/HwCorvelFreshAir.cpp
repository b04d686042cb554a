/*
 * Reads a fresh-air unit's status into its fields, including how much filter time remains, and
 * reports them as one flat JSON object.
 */
#include "HwCorvelFreshAir.h"

#include <algorithm>

#include "LSC_Logger.h"
#include "QN_Json.h"
#include "QZStatusReader.h"

void HwCorvelFreshAir::applyStatus(const Json::Value& status)
{
    QZStatusReader::text(status, "speed", fan);
    QZStatusReader::flag(status, "on", on);
    std::string runModel;
    if (QN_Json::getString(status, "runModel", runModel)) {
        // Only the exact string MANUAL gives mode 0; any other string, even an unknown one, gives
        // 1.
        mode = runModel == "MANUAL" ? 0 : 1;
    }
    QZStatusReader::tenths(status, "cur_temperature", current);
    std::string timeOff;
    if (QN_Json::getString(status, "time_off", timeOff) && !QZStatusReader::downtime(timeOff, downtime)) {
        LSC_WARN("not support:%s.\n", timeOff.c_str());
    }
    QZStatusReader::integer(status, "filterScreenAlarmTime", totalTime);
    int workTime = 0;
    // leftTime restarts from totalTime on every call. With a work time it becomes the remainder,
    // clamped at zero: alarm 100 and work 30 give 70, while work 130 gives 0.
    leftTime = totalTime;
    if (QZStatusReader::integer(status, "filterScreenWorkTime", workTime)) {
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
