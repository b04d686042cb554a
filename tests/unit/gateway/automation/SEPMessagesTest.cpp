/*
 * Checks how SEPMessages reads a JSON value as text, and how it builds the configuration result
 * and the status line, by comparing each against fixed compact JSON strings.
 */
#include <string>

#include <gtest/gtest.h>

#include "JsonText.h"
#include "SEPMessages.h"

namespace {

struct ValueCase {
    const char* member;
    const char* text;
};

class AttributeValue : public ::testing::TestWithParam<ValueCase> {};

// The engine writes value texts, but a member of another type is read as
// its text form, an object or array as its compact JSON.
TEST_P(AttributeValue, IsReadAsTheEngineMeansIt)
{
    Json::Value attribute;
    // Each member is wrapped as "v" inside an object so that the parser sees a whole document; for
    // example "21.5" becomes {"v":21.5}, and ValueText must give back "21.5".
    ASSERT_TRUE(JsonText::Parse(std::string("{\"v\":") + GetParam().member + "}", attribute));
    EXPECT_EQ(GetParam().text, SEPMessages::ValueText(attribute["v"]));
}

// The cases cover a string, negative numbers and the 32-bit unsigned maximum, a real, both
// booleans, null read as the empty text, and an object whose spacing is dropped in the compact
// form.
INSTANTIATE_TEST_SUITE_P(Members, AttributeValue,
                         ::testing::Values(ValueCase{R"("1")", "1"}, ValueCase{"1", "1"}, ValueCase{"-7", "-7"},
                                           ValueCase{"4294967295", "4294967295"}, ValueCase{"21.5", "21.5"},
                                           ValueCase{"true", "true"}, ValueCase{"false", "false"},
                                           ValueCase{"null", ""}, ValueCase{R"({ "a" : [1, 2] })", R"({"a":[1,2]})"},
                                           ValueCase{"[true]", "[true]"}));

TEST(SEPMessagesTest, ConfigResultCarriesTheTokenOnlyWhenGiven)
{
    SEPGatewayIdentity gateway;
    gateway.product_id = "p";
    gateway.mac_hex = "A1B2C3D4E5F6";
    gateway.device_id = 7;
    gateway.device_key = "k";
    const std::string token = "t";
    // With a null token pointer, neither token nor expire_in appears, and the keys come out in
    // sorted order.
    EXPECT_EQ(R"({"api_host":"https://h","device_key":"k","mac":"A1B2C3D4E5F6","product_id":"p","thing_id":7})",
              JsonText::Compact(SEPMessages::ConfigResult(gateway, "https://h", nullptr, "")));
    // Given a token, both token and expire_in are added, and expire_in stays the string that was
    // passed.
    EXPECT_EQ(R"({"api_host":"https://h","device_key":"k","expire_in":"600","mac":"A1B2C3D4E5F6",)"
              R"("product_id":"p","thing_id":7,"token":"t"})",
              JsonText::Compact(SEPMessages::ConfigResult(gateway, "https://h", &token, "600")));
    // Line gives the compact form followed by a newline.
    EXPECT_EQ("{\"gateway_online\":1}\n", JsonText::Line(SEPMessages::Status(1)));
}

} // namespace
