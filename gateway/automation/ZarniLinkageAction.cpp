/*
 * Keeps an ordered list of trigger ids. In binary the list is a count byte followed by four bytes
 * per id; in JSON it is a "triggers" array. Execute does nothing and returns 0.
 */
#include "ZarniLinkageAction.h"

#include "XByteBuf.h"
#include "ZarniResult.h"

int ZarniLinkageAction::Execute(IAutomationHost&) const { return 0; }

int ZarniLinkageAction::ReadFromXByte(XByteBuf& body)
{
    uint8_t count = body.ReadByte();
    std::vector<uint32_t> ids;
    // Reading stops at the first buffer error instead of running on for the full count; ReadResult
    // then rejects the body and the old list is kept.
    for (int i = 0; i < count && !body.HasError(); ++i) {
        ids.push_back(body.ReadUInt32());
    }
    if (ReadResult(body) != 0) {
        return ReadResult(body);
    }
    trigger_ids_.swap(ids);
    return 0;
}

int ZarniLinkageAction::WriteToXByte(XByteBuf& out) const
{
    // More than 255 ids cannot fit the count byte, so the write returns -1 before any byte goes
    // out.
    if (trigger_ids_.size() > kMaxTriggers) {
        return -1;
    }
    int rc = out.WriteByte(static_cast<uint8_t>(trigger_ids_.size()));
    for (uint32_t id : trigger_ids_) {
        rc |= out.WriteUInt32(id);
    }
    return rc;
}

int ZarniLinkageAction::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetActionType());
    Json::Value triggers(Json::arrayValue);
    for (uint32_t id : trigger_ids_) {
        triggers.append(id);
    }
    object["triggers"] = triggers;
    return 0;
}

int ZarniLinkageAction::ReadFromJson(const Json::Value& object)
{
    std::vector<uint32_t> ids;
    // A non-object gives an empty list. Entries that are not unsigned integers are skipped, so [1,
    // "x", 2] yields ids 1 and 2.
    const Json::Value& triggers = object.isObject() ? object["triggers"] : Json::Value::nullSingleton();
    if (triggers.isArray()) {
        for (const Json::Value& id : triggers) {
            if (id.isUInt()) {
                ids.push_back(id.asUInt());
            }
        }
    }
    // Over 255 ids rejects the whole list with an error code and keeps the old ids.
    if (ids.size() > kMaxTriggers) {
        return ZARNI_ERR_INVALID_PRODUCT_ID;
    }
    trigger_ids_.swap(ids);
    return 0;
}

std::unique_ptr<ZarniBaseAction> ZarniLinkageAction::Clone() const
{
    // Uses the private copy constructor, which copies the id vector.
    return std::unique_ptr<ZarniBaseAction>(new ZarniLinkageAction(*this));
}
