#pragma once

#include <json/json.h>

#include <string>

// JSON to and from text the one way the whole program writes and reads it.
class JsonText {
public:
    // Nesting deeper than this is refused rather than recursed into.
    static constexpr int kMaxDepth = 64;

    // true when the whole text is one JSON value (with nothing but blanks
    // after it); out is null otherwise.
    static bool Parse(const std::string& text, Json::Value& out);
    // Parse, true only when the value is an object: every message between
    // the gateway's services is one.
    static bool ParseObject(const std::string& text, Json::Value& out);
    // One line, no blanks between tokens, no trailing newline.
    static std::string Compact(const Json::Value& value);
    // Compact, with the one newline that ends a message on the local broker.
    static std::string Line(const Json::Value& value);
};
