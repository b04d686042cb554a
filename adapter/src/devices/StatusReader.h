#pragma once

#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

// Reading of the hub's status objects: values are taken only when present
// and of a usable type; a value outside its mapping is reported and the
// field keeps what it had.
class StatusReader {
public:
    using Mapping = std::vector<std::pair<const char*, const char*>>;

    // Degrees from the hub, stored as tenths in decimal text.
    static bool tenths(const Json::Value& status, const char* key, std::string& out);
    // A string or integer member as text.
    static bool text(const Json::Value& status, const char* key, std::string& out);
    static bool flag(const Json::Value& status, const char* key, bool& out);
    static bool integer(const Json::Value& status, const char* key, int& out);
    // The hub text of member key looked up in mapping; unknown values log
    // "warning" with the value.
    static bool mapped(const Json::Value& status, const char* key, const Mapping& mapping, std::string& out,
                       const char* warning = "not support");
    // "HH:MM" as minutes until shut-down; "00:00" is 0. False when malformed.
    static bool downtime(const std::string& hhmm, int& out);
};
