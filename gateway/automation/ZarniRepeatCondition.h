/*
 * Declares the repeat condition. Its type byte and 32-bit value start at 0 and are set only by its
 * binary or JSON readers.
 */
#pragma once

#include "ZarniBaseCondition.h"

// Kind 2: a repeat type and value.
class ZarniRepeatCondition : public ZarniBaseCondition {
public:
    ZarniRepeatCondition() : ZarniBaseCondition(E_CONDITION_REPEAT) {}

    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;

private:
    uint8_t repeat_type_ = 0;
    uint32_t repeat_value_ = 0;
};
