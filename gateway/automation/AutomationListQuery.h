#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "IAutomationHost.h"

class XByteBuf;
class ZarniCategory;
class ZarniTrigger;

// The query items that may follow the fixed part of a list request: a
// limit, an offset and positive ("par") and negative ("not") filters, as a
// JSON object in an item of tag 255.
class AutomationListQuery {
public:
    static constexpr uint8_t kJsonTag = 255;

    // The items up to the end of in; false when one runs past it.
    bool Read(XByteBuf& in);
    bool HasJsonItem() const { return has_json_item_; }
    const std::string& Text() const { return text_; }
    const Json::Value& Query() const { return query_; }

    // Triggers: 0 or less is none.
    int TriggerLimit() const { return SignedMember("lim"); }
    int TriggerOffset() const { return SignedMember("oft"); }
    // Categories: 0 is none.
    unsigned CategoryLimit() const { return ShortMember("lim"); }
    unsigned CategoryOffset() const { return ShortMember("oft"); }
    int Flags() const { return SignedMember("f"); }

    bool MatchesTrigger(const ZarniTrigger& trigger) const;
    bool MatchesCategory(const ZarniCategory& category, const std::vector<IAutomationHost::DeviceId>& members) const;

private:
    int SignedMember(const char* name) const;
    unsigned ShortMember(const char* name) const;
    static bool TriggerHits(const ZarniTrigger& trigger, const Json::Value& filter, bool all_must_pass);
    static bool CategoryHits(const ZarniCategory& category, const std::vector<IAutomationHost::DeviceId>& members,
                             const Json::Value& filter, bool all_must_pass);

    Json::Value query_{Json::objectValue};
    std::string text_;
    bool has_json_item_ = false;
};
