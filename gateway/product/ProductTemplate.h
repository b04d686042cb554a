#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

// Rules about a product's datapoint template that need no store and no
// network: its shape and when a stored one is due for a refresh.
class ProductTemplate {
public:
    // A stored template older than this many seconds is fetched again.
    static constexpr int64_t kMaxAgeSeconds = 172799;
    // More datapoints than any product has; a bigger answer is refused.
    static constexpr unsigned kMaxDatapoints = 1024;

    // Also stale when saved "in the future": the clock was wrong then or is
    // wrong now, and either way the age says nothing.
    static bool IsStale(int64_t now, int64_t savedAt);
    // An array of datapoint objects (an integer "index" and "type" and a
    // text "name"), empty or with at least one such object. Other elements
    // are kept: a device skips the ones it cannot read and keeps the rest.
    // Anything else (an error object, null, an array of nothing usable) is
    // no template and must never replace one.
    static bool IsValid(const Json::Value& datapoints);
    // Parses and checks; out is null unless the text is a valid template.
    static bool Parse(const std::string& text, Json::Value& out);
};
