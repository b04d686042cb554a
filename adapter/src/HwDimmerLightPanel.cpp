/*
 * Reads a dimmer's switch and brightness and reports them as JSON.
 */
#include "HwDimmerLightPanel.h"

#include "QN_Json.h"
#include "QZStatusReader.h"

void HwDimmerLightPanel::applyStatus(const Json::Value& status)
{
    // Every call starts from on and full brightness, so a status lacking switch or bri reports
    // these defaults rather than earlier values.
    on = true;
    brightness = "100";
    std::string state;
    if (QN_Json::getString(status, "switch", state)) {
        on = state == "ON";
    }
    int bri = 0;
    if (QZStatusReader::integer(status, "bri", bri)) {
        brightness = std::to_string(bri);
    }
}

Json::Value HwDimmerLightPanel::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    fields["brightness"] = brightness;
    return fields;
}
