/*
 * Checks JsonText's parsing limits and its one-line message form. Nesting deeper than kMaxDepth is
 * refused, and ParseObject accepts only a single whole JSON object. Line writes compact JSON with
 * one trailing newline, which ParseObject reads back unchanged.
 */
#include <string>

#include <json/json.h>

#include <gtest/gtest.h>

#include "JsonText.h"

namespace {

TEST(JsonTextLimits, DeepNestingIsRefusedNotRecursedInto)
{
    // kMaxDepth + 10 opening brackets, each closed, nest ten levels over the limit.
    std::string deep(JsonText::kMaxDepth + 10, '[');
    deep += std::string(JsonText::kMaxDepth + 10, ']');
    Json::Value parsed;
    EXPECT_FALSE(JsonText::Parse(deep, parsed));
    // A refused parse leaves the output null.
    EXPECT_TRUE(parsed.isNull());
}

TEST(JsonTextMessages, OnlyAnObjectIsAMessage)
{
    Json::Value parsed;
    EXPECT_TRUE(JsonText::ParseObject(R"( {"code":1} )", parsed));
    EXPECT_EQ(1, parsed["code"].asInt());
    // Arrays, scalars, null, empty text, a second value after the object and a cut-off object are
    // all refused.
    for (const char* text : {"[1]", "\"text\"", "1", "null", "", "{\"a\":1}{}", "{\"a\":"}) {
        EXPECT_FALSE(JsonText::ParseObject(text, parsed)) << text;
    }
}

TEST(JsonTextMessages, ALineIsCompactAndEndsInOneNewline)
{
    Json::Value message(Json::objectValue);
    message["b"] = "x y";
    message["a"] = Json::Value(Json::arrayValue);
    message["a"].append(1);
    // Members come out in key order, a before b, although b was set first.
    EXPECT_EQ("{\"a\":[1],\"b\":\"x y\"}\n", JsonText::Line(message));
    Json::Value back;
    EXPECT_TRUE(JsonText::ParseObject(JsonText::Line(message), back));
    EXPECT_EQ(message, back);
}

} // namespace
