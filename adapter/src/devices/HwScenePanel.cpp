#include "HwScenePanel.h"

void HwScenePanel::applyStatus(const Json::Value& /*status*/) { keyName = "switch0"; }

Json::Value HwScenePanel::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["key"] = keyName;
    return fields;
}
