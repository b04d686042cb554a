#pragma once

#include "ZarniBaseCondition.h"

// Kind 6: a date range. Also the base of the delay range, which has the
// same body.
class ZarniDateRangeCondition : public ZarniBaseCondition {
public:
    ZarniDateRangeCondition() : ZarniBaseCondition(E_CONDITION_DATE_RANGE) {}

    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;

protected:
    explicit ZarniDateRangeCondition(eConditionType type) : ZarniBaseCondition(type) {}

private:
    uint32_t from_ = 0;
    uint32_t to_ = 0;
};
