#pragma once

#include "ZarniBaseCondition.h"

// Kind 7: a trigger reached through a linkage is not run at once; the
// engine is told to start this delay instead.
class ZarniDelayTriggerCondition : public ZarniBaseCondition {
public:
    ZarniDelayTriggerCondition() : ZarniBaseCondition(E_CONDITION_DELAY_TRIGGER) {}

    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;

private:
    uint32_t delay_ = 0;
    uint32_t last_trigger_time_ = 0;
};
