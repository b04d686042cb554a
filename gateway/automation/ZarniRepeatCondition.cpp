/*
 * Holds a one-byte repeat type and a 32-bit repeat value. In binary they are written in that order
 * as five bytes; in JSON they are "repeat_type" and "repeat_value".
 */
#include "ZarniRepeatCondition.h"

#include "AutomationCodec.h"
#include "XByteBuf.h"

int ZarniRepeatCondition::ReadFromXByte(XByteBuf& body)
{
    uint8_t repeat_type = body.ReadByte();
    uint32_t repeat_value = body.ReadUInt32();
    if (ReadResult(body) != 0) {
        // Both values are committed together, and only when ReadResult is 0.
        return ReadResult(body);
    }
    repeat_type_ = repeat_type;
    repeat_value_ = repeat_value;
    return 0;
}

int ZarniRepeatCondition::WriteToXByte(XByteBuf& out) const
{
    return out.WriteByte(repeat_type_) | out.WriteUInt32(repeat_value_);
}

int ZarniRepeatCondition::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetConditionType());
    object["repeat_type"] = static_cast<int>(repeat_type_);
    object["repeat_value"] = repeat_value_;
    return 0;
}

int ZarniRepeatCondition::ReadFromJson(const Json::Value& object)
{
    // The JSON integer is narrowed to its low byte, so 257 becomes 1.
    repeat_type_ = static_cast<uint8_t>(AutomationCodec::JsonInt(object, "repeat_type"));
    repeat_value_ = AutomationCodec::JsonUInt(object, "repeat_value");
    return 0;
}
