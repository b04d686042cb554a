/*
 * Holds a delay and the time it was created. Only the delay travels in the four-byte binary body,
 * while JSON carries both values.
 */
#include "ZarniDelayCondition.h"

#include "AutomationCodec.h"
#include "XByteBuf.h"

int ZarniDelayCondition::ReadFromXByte(XByteBuf& body)
{
    uint32_t delay = body.ReadUInt32();
    if (ReadResult(body) != 0) {
        return ReadResult(body);
    }
    delay_ = delay;
    return 0;
}

int ZarniDelayCondition::WriteToXByte(XByteBuf& out) const { return out.WriteUInt32(delay_); }

int ZarniDelayCondition::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetConditionType());
    object["create"] = create_;
    object["delay"] = delay_;
    return 0;
}

int ZarniDelayCondition::ReadFromJson(const Json::Value& object)
{
    // The current stamp is passed as the fallback, so a JSON without "create" keeps whatever stamp
    // is already held.
    create_ = AutomationCodec::JsonUInt(object, "create", create_);
    delay_ = AutomationCodec::JsonUInt(object, "delay");
    return 0;
}

void ZarniDelayCondition::StampCreateTime(uint32_t now)
{
    // Stamps only once: a create time that is already set, from JSON or from an earlier call, is
    // kept.
    if (create_ == 0) {
        create_ = now;
    }
}
