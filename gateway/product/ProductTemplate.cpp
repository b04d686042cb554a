/*
 * Checks a datapoint template's age and shape, and parses one from text, without touching any
 * store or the network.
 */
#include "ProductTemplate.h"

#include <algorithm>

#include "JsonText.h"

namespace {

bool IsDatapoint(const Json::Value& element)
{
    return element.isObject() && element["index"].isInt() && element["type"].isInt() && element["name"].isString();
}

} // namespace

bool ProductTemplate::IsStale(int64_t now, int64_t savedAt)
{
    // Example: saved at 1000 and now 173800 gives an age of 172800, above kMaxAgeSeconds, so it is
    // stale. Now 500 gives an age of -500, which is also stale.
    int64_t age = now - savedAt;
    return age < 0 || age > kMaxAgeSeconds;
}

bool ProductTemplate::IsValid(const Json::Value& datapoints)
{
    if (!datapoints.isArray() || datapoints.size() > kMaxDatapoints) {
        return false;
    }
    // One well-formed datapoint among at most kMaxDatapoints elements is enough. An empty array
    // passes as a template with no datapoints.
    return datapoints.empty() || std::any_of(datapoints.begin(), datapoints.end(), IsDatapoint);
}

bool ProductTemplate::Parse(const std::string& text, Json::Value& out)
{
    Json::Value parsed;
    if (!JsonText::Parse(text, parsed) || !IsValid(parsed)) {
        // Reset, so that after a failure the caller never keeps the template from an earlier call.
        out = Json::Value();
        return false;
    }
    out = std::move(parsed);
    return true;
}
