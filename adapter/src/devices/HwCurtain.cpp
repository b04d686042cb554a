/*
 * Maps the hub's OPEN, CLOSE or STOP status word to a curtain mode digit and reports it as an
 * integer mode field.
 */
#include "HwCurtain.h"

#include "LSC_Logger.h"

void HwCurtain::applyStatus(const Json::Value& status)
{
    // A non-string status yields empty text and falls through to the warning, unless it is null,
    // in which case the mode stays as it is.
    const std::string text = status.isString() ? status.asString() : "";
    if (text == "OPEN") {
        mode = "1";
    } else if (text == "CLOSE") {
        mode = "0";
    } else if (text == "STOP") {
        mode = "2";
    } else if (!status.isNull()) {
        // A new curtain keeps the mode it starts with; an update is ignored.
        LSC_WARN("not support:%s.\n", text.c_str());
    }
}

Json::Value HwCurtain::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["mode"] = mode;
    return fields;
}

Json::Value HwCurtain::fields() const
{
    Json::Value fields(Json::objectValue);
    integerField(mode, fields, "mode");
    return fields;
}
