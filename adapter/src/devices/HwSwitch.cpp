/*
 * Keeps a switch channel's on flag from the hub's status word and from SWITCH events.
 */
#include "HwSwitch.h"

// Anything other than the string ON, including null, sets the flag off.
void HwSwitch::applyStatus(const Json::Value& status) { on = status.isString() && status.asString() == "ON"; }

Json::Value HwSwitch::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    return fields;
}

Json::Value HwSwitch::fields() const
{
    Json::Value fields(Json::objectValue);
    fields["on"] = on;
    return fields;
}

bool HwSwitch::applyEvent(const std::string& opcode, const Json::Value& arg)
{
    if (opcode == "SWITCH") {
        applyStatus(arg);
    }
    // Other opcodes are ignored, and no event counts as news in itself.
    return false;
}
