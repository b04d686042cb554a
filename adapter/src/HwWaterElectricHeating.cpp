/*
 * Reads a water heater's switch, run mode and temperatures (in tenths of a degree) and reports
 * them as JSON.
 */
#include "HwWaterElectricHeating.h"

#include "QN_Json.h"
#include "QZStatusReader.h"

void HwWaterElectricHeating::applyStatus(const Json::Value& status)
{
    QZStatusReader::flag(status, "on", on);
    std::string runModel;
    if (QN_Json::getString(status, "run_model", runModel)) {
        // AUTO maps to mode 0 and any other run_model to 1.
        mode = runModel == "AUTO" ? "0" : "1";
    }
    QZStatusReader::tenths(status, "work_temperature", target);
    QZStatusReader::tenths(status, "current_real_temperature", current);
}

Json::Value HwWaterElectricHeating::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    fields["mode"] = mode;
    fields["target"] = target;
    fields["current"] = current;
    return fields;
}
