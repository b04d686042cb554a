/*
 * Reads an indoor unit's hub status into whole-degree temperatures, a fan text and a numeric mode,
 * and reports them. applyStatus maps the hub's fan and mode words through StatusReader tables, so
 * a partial status updates only what it names. describe() logs the fields as kept, while fields()
 * turns the fan text into an integer for the platform.
 */
#include "HwCentralAcindoor.h"

#include <cmath>
#include <cstdlib>

#include "CheckedJson.h"
#include "StatusReader.h"

namespace {

// Truncates toward zero, so 23.7 becomes 23 and -0.5 becomes 0; magnitudes beyond a million are
// refused so the int cast cannot overflow, and the output is then left unchanged.
bool WholeDegrees(const Json::Value& status, const char* key, int& out)
{
    double degrees = 0;
    if (!CheckedJson::getNumber(status, key, degrees) || std::fabs(degrees) > 1e6) {
        return false;
    }
    out = static_cast<int>(degrees);
    return true;
}

} // namespace

void HwCentralAcindoor::applyStatus(const Json::Value& status)
{
    static const StatusReader::Mapping kFan = {{"LOW", "1"}, {"MID", "2"}, {"HIGH", "3"}};
    static const StatusReader::Mapping kMode = {
        {"COLD", "1"}, {"HOT", "2"}, {"AIR_SUPPLY", "3"}, {"DEHUMIDIFICATION", "4"}, {"AUTO", "5"}};
    StatusReader::flag(status, "on", on);
    WholeDegrees(status, "roomTemperature", current);
    WholeDegrees(status, "settingTemperature", target);
    StatusReader::mapped(status, "fanSpeed", kFan, fan, "UNKNOWN style speed");
    std::string modeText;
    // An unknown run model is logged by mapped and leaves mode unchanged; a known one maps to
    // digit text, so atoi gives 1 to 5.
    if (StatusReader::mapped(status, "runModel", kMode, modeText, "UNKNOWN style model")) {
        mode = std::atoi(modeText.c_str());
    }
}

Json::Value HwCentralAcindoor::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    fields["current"] = current;
    fields["target"] = target;
    fields["fan"] = fan;
    fields["mode"] = mode;
    return fields;
}

Json::Value HwCentralAcindoor::fields() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    fields["current"] = current;
    fields["target"] = target;
    // fan is held as text; integerField leaves it out if it is empty or not an integer.
    integerField(fan, fields, "fan");
    fields["mode"] = mode;
    return fields;
}
