#include "HwDimmerLightPanel.h"

#include "CheckedJson.h"
#include "StatusReader.h"

void HwDimmerLightPanel::applyStatus(const Json::Value& status)
{
    on = true;
    brightness = "100";
    std::string state;
    if (CheckedJson::getString(status, "switch", state)) {
        on = state == "ON";
    }
    int bri = 0;
    if (StatusReader::integer(status, "bri", bri)) {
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
