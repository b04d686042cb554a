/*
 * Stores one 32-bit date, as a four-byte binary body or as a JSON "date" field, and tags its JSON
 * with the condition's type number.
 */
#include "ZarniDateCondition.h"

#include "AutomationCodec.h"
#include "XByteBuf.h"

int ZarniDateCondition::ReadFromXByte(XByteBuf& body)
{
    uint32_t date = body.ReadUInt32();
    // The date is committed only when ReadResult of the buffer is 0, so a short body leaves the
    // old date in place.
    if (ReadResult(body) != 0) {
        return ReadResult(body);
    }
    date_ = date;
    return 0;
}

int ZarniDateCondition::WriteToXByte(XByteBuf& out) const { return out.WriteUInt32(date_); }

int ZarniDateCondition::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetConditionType());
    object["date"] = date_;
    return 0;
}

int ZarniDateCondition::ReadFromJson(const Json::Value& object)
{
    date_ = AutomationCodec::JsonUInt(object, "date");
    return 0;
}
