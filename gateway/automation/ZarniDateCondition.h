/*
 * Declares the condition that holds a single unsigned 32-bit date, which is 0 until one of its
 * readers sets it.
 */
#pragma once

#include "ZarniBaseCondition.h"

// Kind 5: a date.
class ZarniDateCondition : public ZarniBaseCondition {
public:
    ZarniDateCondition() : ZarniBaseCondition(E_CONDITION_DATE) {}

    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;

private:
    uint32_t date_ = 0;
};
