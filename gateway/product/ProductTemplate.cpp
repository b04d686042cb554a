#include "ProductTemplate.h"

#include "JsonText.h"

bool ProductTemplate::IsStale(int64_t now, int64_t savedAt)
{
    int64_t age = now - savedAt;
    return age < 0 || age > kMaxAgeSeconds;
}

bool ProductTemplate::IsValid(const Json::Value& datapoints)
{
    if (!datapoints.isArray() || datapoints.size() > kMaxDatapoints) {
        return false;
    }
    for (const Json::Value& datapoint : datapoints) {
        if (!datapoint.isObject() || !datapoint["index"].isInt() || !datapoint["type"].isInt() ||
            !datapoint["name"].isString()) {
            return false;
        }
    }
    return true;
}

bool ProductTemplate::Parse(const std::string& text, Json::Value& out)
{
    Json::Value parsed;
    if (!JsonText::Parse(text, parsed) || !IsValid(parsed)) {
        out = Json::Value();
        return false;
    }
    out = std::move(parsed);
    return true;
}
