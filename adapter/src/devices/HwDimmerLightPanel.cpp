/*
 * Keeps a dimmer panel's switch state and brightness percentage from hub statuses and SWITCH
 * events; brightness is held as text and reported as an integer.
 */
#include "HwDimmerLightPanel.h"

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "StatusReader.h"

namespace {

constexpr int kMaxBrightness = 100;

} // namespace

void HwDimmerLightPanel::applyStatus(const Json::Value& status)
{
    std::string state;
    if (CheckedJson::getString(status, "switch", state)) {
        // Any switch text other than ON, not only OFF, turns the flag off here, whereas applyEvent
        // rejects words other than ON and OFF.
        on = state == "ON";
    }
    int bri = 0;
    if (!StatusReader::integer(status, "bri", bri)) {
        return;
    }
    // Brightness outside 0 to 100 is logged and the previous value is kept.
    if (bri < 0 || bri > kMaxBrightness) {
        LSC_WARN("not support:%d.\n", bri);
        return;
    }
    brightness = std::to_string(bri);
}

Json::Value HwDimmerLightPanel::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    fields["brightness"] = brightness;
    return fields;
}

Json::Value HwDimmerLightPanel::fields() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    integerField(brightness, fields, "brightness");
    return fields;
}

bool HwDimmerLightPanel::applyEvent(const std::string& opcode, const Json::Value& arg)
{
    if (opcode != "SWITCH") {
        return QZChannelDev::applyEvent(opcode, arg);
    }
    const std::string state = arg.isString() ? arg.asString() : "";
    if (state == "ON" || state == "OFF") {
        on = state == "ON";
    } else {
        LSC_WARN("not support:%s.\n", CheckedJson::compact(arg).c_str());
    }
    // A switch change is never news in itself, so it is reported only when on actually changed.
    return false;
}
