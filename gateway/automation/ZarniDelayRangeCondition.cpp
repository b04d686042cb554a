/*
 * Adds a create stamp to the date-range JSON only. Binary reading and writing stay those of the
 * base, so the stamp never enters the body.
 */
#include "ZarniDelayRangeCondition.h"

#include "AutomationCodec.h"

int ZarniDelayRangeCondition::WriteToJson(Json::Value& object) const
{
    ZarniDateRangeCondition::WriteToJson(object);
    object["create"] = create_;
    return 0;
}

int ZarniDelayRangeCondition::ReadFromJson(const Json::Value& object)
{
    ZarniDateRangeCondition::ReadFromJson(object);
    create_ = AutomationCodec::JsonUInt(object, "create", create_);
    return 0;
}

void ZarniDelayRangeCondition::StampCreateTime(uint32_t now)
{
    // Set once; later stamps leave it as it is.
    if (create_ == 0) {
        create_ = now;
    }
}
