/*
 * Declares the linkage condition: a device target plus a one-byte compare method that starts at 0.
 * GetTarget gives read-only access to the target.
 */
#pragma once

#include "AutomationDeviceTarget.h"
#include "ZarniBaseCondition.h"

// Kind 4: datapoints of a device compared by the engine's compare method.
class ZarniLinkageCondition : public ZarniBaseCondition {
public:
    ZarniLinkageCondition() : ZarniBaseCondition(E_CONDITION_LINKAGE) {}

    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;

    const AutomationDeviceTarget& GetTarget() const { return target_; }

private:
    AutomationDeviceTarget target_;
    uint8_t compare_method_ = 0;
};
