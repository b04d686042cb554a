/*
 * Reads and writes a from/to pair of 32-bit values, either as eight binary bytes with from first
 * or as JSON "from" and "to". The delay range inherits this body unchanged.
 */
#include "ZarniDateRangeCondition.h"

#include "AutomationCodec.h"
#include "XByteBuf.h"

int ZarniDateRangeCondition::ReadFromXByte(XByteBuf& body)
{
    uint32_t from = body.ReadUInt32();
    uint32_t to = body.ReadUInt32();
    // Both values are committed together, and only when ReadResult is 0, so a short body keeps the
    // old pair.
    if (ReadResult(body) != 0) {
        return ReadResult(body);
    }
    from_ = from;
    to_ = to;
    return 0;
}

// Bitwise OR runs both writes and returns nonzero if either write failed.
int ZarniDateRangeCondition::WriteToXByte(XByteBuf& out) const { return out.WriteUInt32(from_) | out.WriteUInt32(to_); }

int ZarniDateRangeCondition::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetConditionType());
    object["from"] = from_;
    object["to"] = to_;
    return 0;
}

int ZarniDateRangeCondition::ReadFromJson(const Json::Value& object)
{
    from_ = AutomationCodec::JsonUInt(object, "from");
    to_ = AutomationCodec::JsonUInt(object, "to");
    return 0;
}
