#pragma once

#include "ZarniDateRangeCondition.h"

// Kind 3: a delay range, and when the trigger took it (not in the binary
// form).
class ZarniDelayRangeCondition : public ZarniDateRangeCondition {
public:
    ZarniDelayRangeCondition() : ZarniDateRangeCondition(E_CONDITION_DELAY_RANGE) {}

    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;
    void StampCreateTime(uint32_t now) override;

private:
    uint32_t create_ = 0;
};
