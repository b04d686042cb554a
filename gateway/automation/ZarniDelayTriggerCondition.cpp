/*
 * Holds a delay and a last trigger time, both 32-bit. Both travel in the binary body (delay first)
 * and in JSON, unlike the plain delay condition, whose stamp stays out of the binary form.
 */
#include "ZarniDelayTriggerCondition.h"

#include "AutomationCodec.h"
#include "XByteBuf.h"

int ZarniDelayTriggerCondition::ReadFromXByte(XByteBuf& body)
{
    uint32_t delay = body.ReadUInt32();
    uint32_t last = body.ReadUInt32();
    // Both values are committed together, and only when ReadResult is 0, so a short body leaves
    // the old pair.
    if (ReadResult(body) != 0) {
        return ReadResult(body);
    }
    delay_ = delay;
    last_trigger_time_ = last;
    return 0;
}

int ZarniDelayTriggerCondition::WriteToXByte(XByteBuf& out) const
{
    return out.WriteUInt32(delay_) | out.WriteUInt32(last_trigger_time_);
}

int ZarniDelayTriggerCondition::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetConditionType());
    object["delay"] = delay_;
    object["last_trigger_time"] = last_trigger_time_;
    return 0;
}

int ZarniDelayTriggerCondition::ReadFromJson(const Json::Value& object)
{
    delay_ = AutomationCodec::JsonUInt(object, "delay");
    last_trigger_time_ = AutomationCodec::JsonUInt(object, "last_trigger_time");
    return 0;
}
