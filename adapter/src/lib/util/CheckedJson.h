#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

// JSON reading and writing with the checks every message from outside needs:
// a size cap before parsing, an object at the root, and members read only when
// they have the expected type.
class CheckedJson {
public:
    // Parses text of at most maxBytes into an object; false (error set) otherwise.
    static bool parseObject(const std::string& text, Json::Value& out, std::string& error,
                            size_t maxBytes = kMaxMessageBytes);
    // Parses any JSON value; false when the text is not JSON.
    static bool parse(const std::string& text, Json::Value& out);
    static std::string compact(const Json::Value& value);
    static std::string indented(const Json::Value& value);

    // A string member; false when missing or of another type.
    static bool getString(const Json::Value& obj, const char* key, std::string& out);
    // A member that is a string or an integer, as text (ids arrive as either).
    static bool getText(const Json::Value& obj, const char* key, std::string& out);
    static bool getInt(const Json::Value& obj, const char* key, long long& out);
    static bool getBool(const Json::Value& obj, const char* key, bool& out);
    // A number (integer or real) or a numeric string.
    static bool getNumber(const Json::Value& obj, const char* key, double& out);
    // A string or an integer value as text.
    static bool valueText(const Json::Value& value, std::string& out);

    static constexpr size_t kMaxMessageBytes = 1 << 20;
};
