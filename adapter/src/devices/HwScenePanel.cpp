/*
 * Records the last key pressed on a shortcut panel from SHORTCUT_PANEL_ACTIVE events; a status
 * only resets the key name.
 */
#include "HwScenePanel.h"

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "StatusReader.h"

namespace {

constexpr int kMaxKey = 255;

} // namespace

void HwScenePanel::applyStatus(const Json::Value& /*status*/) { keyName = "switch0"; }

Json::Value HwScenePanel::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["key"] = keyName;
    return fields;
}

Json::Value HwScenePanel::fields() const
{
    Json::Value fields(Json::objectValue);
    // Until a press arrives, fields() is empty, so no key is reported.
    if (lastKey >= 0) {
        fields["key"] = lastKey;
    }
    return fields;
}

bool HwScenePanel::applyEvent(const std::string& opcode, const Json::Value& arg)
{
    // Unlike the base class, no other opcode is read as a status.
    if (opcode != "SHORTCUT_PANEL_ACTIVE") {
        return false;
    }
    int key = -1;
    // Keys 0 to 255 are accepted; a missing, mistyped or out-of-range key is logged and the event
    // is ignored.
    if (!StatusReader::integer(arg, "key", key) || key < 0 || key > kMaxKey) {
        LSC_WARN("not support:%s.\n", CheckedJson::compact(arg).c_str());
        return false;
    }
    lastKey = key;
    return true;
}
