#pragma once

#include "ZarniBaseCondition.h"

// Kind 1: a delay, and when the trigger took it (not in the binary form).
class ZarniDelayCondition : public ZarniBaseCondition {
public:
    ZarniDelayCondition() : ZarniBaseCondition(E_CONDITION_DELAY) {}

    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;
    void StampCreateTime(uint32_t now) override;

    uint32_t GetDelay() const { return delay_; }
    uint32_t GetCreate() const { return create_; }

private:
    uint32_t delay_ = 0;
    uint32_t create_ = 0;
};
