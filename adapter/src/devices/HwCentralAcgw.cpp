/*
 * Gives the gateway channel a single field, num, which any status resets to 0; describe() and
 * fields() both report it as an integer.
 */
#include "HwCentralAcgw.h"

void HwCentralAcgw::applyStatus(const Json::Value& /*status*/) { num = 0; }

Json::Value HwCentralAcgw::describe() const
{
    Json::Value fields(Json::objectValue);
    fields["num"] = num;
    return fields;
}

Json::Value HwCentralAcgw::fields() const
{
    Json::Value fields(Json::objectValue);
    fields["num"] = num;
    return fields;
}
