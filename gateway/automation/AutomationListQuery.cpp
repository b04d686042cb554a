/*
 * Parses the tagged items after a list request, keeping the last JSON item's text and, when that
 * text parses to an object, its query. It then tests triggers and categories against the query's
 * filters. A record is rejected when any member of "not" hits, and otherwise kept only when every
 * non-empty member of "par" hits. An absent or non-object filter has no members, so it neither
 * excludes nor restricts.
 */
#include "AutomationListQuery.h"

#include "JsonText.h"
#include "XByteBuf.h"
#include "ZarniCategory.h"
#include "ZarniTrigger.h"

namespace {

const Json::Value& ArrayOf(const Json::Value& filter, const char* name)
{
    // A static empty array lets a missing or mistyped member be returned by reference and iterate
    // as nothing.
    static const Json::Value empty(Json::arrayValue);
    if (!filter.isObject()) {
        return empty;
    }
    const Json::Value& value = filter[name];
    return value.isArray() ? value : empty;
}

bool HasNumber(const Json::Value& array, int64_t number)
{
    for (const Json::Value& element : array) {
        // Only integral elements compare, so the string "5" never matches id 5.
        if (element.isIntegral() && element.asInt64() == number) {
            return true;
        }
    }
    return false;
}

bool HasText(const Json::Value& array, const std::string& text)
{
    for (const Json::Value& element : array) {
        if (element.isString() && element.asString() == text) {
            return true;
        }
    }
    return false;
}

// One filter member against a record: true when it hits. An empty member
// never hits; with all_must_pass an empty member counts as passed.
struct Test {
    bool empty;
    bool hit;
};

// Without all_must_pass the tests are ORed and an all-empty list gives false; with it they are
// ANDed and an all-empty list gives true. Tests {empty}, {not hit} give false either way.
bool Combine(const std::vector<Test>& tests, bool all_must_pass)
{
    for (const Test& test : tests) {
        if (test.empty) {
            continue;
        }
        if (all_must_pass && !test.hit) {
            return false;
        }
        if (!all_must_pass && test.hit) {
            return true;
        }
    }
    return all_must_pass;
}

} // namespace

bool AutomationListQuery::Read(XByteBuf& in)
{
    // Each item is a tag byte and a 16-bit length, read until no bytes remain.
    while (in.Remaining() > 0) {
        uint8_t tag = in.ReadByte();
        uint16_t item_length = in.ReadUInt16();
        if (in.HasError()) {
            return false;
        }
        if (tag != kJsonTag || (item_length & 0xFF) < 2) {
            if (item_length > in.Remaining()) {
                return false;
            }
            // A skipped item is consumed by its length, so the next tag starts where it ends.
            in.ReadBytes(item_length);
            continue;
        }
        has_json_item_ = true;
        // A JSON item carries its own 16-bit text length, and that length decides how many bytes
        // are read as text.
        uint16_t json_length = in.ReadUInt16();
        if (in.HasError() || json_length > in.Remaining()) {
            return false;
        }
        text_ = in.ReadFixUTF(json_length);
        Json::Value query;
        // Text that fails to parse or is not an object stays in text_ while query_ keeps its
        // earlier value, an empty object at first.
        if (JsonText::Parse(text_, query) && query.isObject()) {
            query_ = query;
        }
    }
    return !in.HasError();
}

int AutomationListQuery::SignedMember(const char* name) const
{
    const Json::Value& value = query_[name];
    // Values that are not int, large unsigned ones included, read as 0.
    return value.isInt() ? value.asInt() : 0;
}

unsigned AutomationListQuery::ShortMember(const char* name) const
{
    const Json::Value& value = query_[name];
    // The value is cut to its low 16 bits: 65537 gives 1 and -1 gives 65535.
    return value.isIntegral() ? static_cast<unsigned>(static_cast<uint16_t>(value.asInt64())) : 0;
}

bool AutomationListQuery::TriggerHits(const ZarniTrigger& trigger, const Json::Value& filter, bool all_must_pass)
{
    const Json::Value& ids = ArrayOf(filter, "tid");
    const Json::Value& names = ArrayOf(filter, "tnm");
    const Json::Value& action_kinds = ArrayOf(filter, "actp");
    const Json::Value& condition_kinds = ArrayOf(filter, "cotp");
    bool action_hit = false;
    for (const auto& action : trigger.GetActionList()) {
        // The member hits if the type of any action is among the listed kinds, and the
        // short-circuit stops testing after the first hit.
        action_hit = action_hit || HasNumber(action_kinds, action->GetActionType());
    }
    bool condition_hit = false;
    for (const auto& condition : trigger.GetConditionList()) {
        condition_hit = condition_hit || HasNumber(condition_kinds, condition->GetConditionType());
    }
    return Combine({{ids.empty(), HasNumber(ids, trigger.GetTriggerID())},
                    {names.empty(), HasText(names, trigger.GetName())},
                    {action_kinds.empty(), action_hit},
                    {condition_kinds.empty(), condition_hit}},
                   all_must_pass);
}

bool AutomationListQuery::MatchesTrigger(const ZarniTrigger& trigger) const
{
    // query_ is always an object, so an absent "not" or "par" yields null, which ArrayOf treats as
    // empty.
    if (TriggerHits(trigger, query_["not"], false)) {
        return false;
    }
    return TriggerHits(trigger, query_["par"], true);
}

bool AutomationListQuery::CategoryHits(const ZarniCategory& category,
                                       const std::vector<IAutomationHost::DeviceId>& members, const Json::Value& filter,
                                       bool all_must_pass)
{
    const Json::Value& ids = ArrayOf(filter, "cid");
    const Json::Value& types = ArrayOf(filter, "typ");
    const Json::Value& names = ArrayOf(filter, "cnm");
    const Json::Value& parents = ArrayOf(filter, "parid");
    const Json::Value& products = ArrayOf(filter, "cpid");
    const Json::Value& devices = ArrayOf(filter, "dev");
    bool product_hit = false;
    bool device_hit = false;
    for (const IAutomationHost::DeviceId& member : members) {
        product_hit = product_hit || HasText(products, member.product_id);
        // "dev" holds MAC and product id pairs at even and odd positions, and a trailing odd
        // element is ignored. The pair ["A1B2", "p7"] hits a member with mac "A1B2" and product
        // "p7".
        for (Json::ArrayIndex i = 0; i + 1 < devices.size(); i += 2) {
            if (devices[i].isString() && devices[i + 1].isString() &&
                devices[i].asString() + devices[i + 1].asString() == member.mac + member.product_id) {
                device_hit = true;
            }
        }
    }
    // Devices are asked about only when no product is.
    Test member_test = products.empty() ? Test{devices.empty(), device_hit} : Test{false, product_hit};
    return Combine({{ids.empty(), HasNumber(ids, category.GetCategoryID())},
                    {types.empty(), HasNumber(types, category.GetCategoryType())},
                    {names.empty(), HasText(names, category.GetName())},
                    {parents.empty(), HasNumber(parents, category.GetParentCategoryID())},
                    member_test},
                   all_must_pass);
}

bool AutomationListQuery::MatchesCategory(const ZarniCategory& category,
                                          const std::vector<IAutomationHost::DeviceId>& members) const
{
    if (CategoryHits(category, members, query_["not"], false)) {
        return false;
    }
    return CategoryHits(category, members, query_["par"], true);
}
