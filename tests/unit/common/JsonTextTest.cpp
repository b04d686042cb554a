#include <string>

#include <json/json.h>

#include <gtest/gtest.h>

#include "JsonText.h"

namespace {

TEST(JsonTextLimits, DeepNestingIsRefusedNotRecursedInto)
{
    std::string deep(JsonText::kMaxDepth + 10, '[');
    deep += std::string(JsonText::kMaxDepth + 10, ']');
    Json::Value parsed;
    EXPECT_FALSE(JsonText::Parse(deep, parsed));
    EXPECT_TRUE(parsed.isNull());
}

} // namespace
