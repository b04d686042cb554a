/*
 * Reads floor-heating status into on, an automatic or manual mode and temperatures in tenths, and
 * reports the text members as integers.
 */
#include "HwWaterElectricHeating.h"

#include "CheckedJson.h"
#include "StatusReader.h"

void HwWaterElectricHeating::applyStatus(const Json::Value& status)
{
    StatusReader::flag(status, "on", on);
    std::string runModel;
    if (CheckedJson::getString(status, "run_model", runModel)) {
        // Any run model other than AUTO, including an unknown word, is taken as manual.
        mode = runModel == "AUTO" ? "0" : "1";
    }
    // work_temperature is the target; 21.5 becomes "215".
    StatusReader::tenths(status, "work_temperature", target);
    StatusReader::tenths(status, "current_real_temperature", current);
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

Json::Value HwWaterElectricHeating::fields() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    integerField(mode, fields, "mode");
    integerField(target, fields, "target");
    integerField(current, fields, "current");
    return fields;
}
