/*
 * Checks that PTPMessageBuilder produces the JSON the plug-in reads. Text gives the wire form,
 * DataPoint and DeviceSet cover datapoints, and further builders make the firmware, custom,
 * opt-call and switch messages. Most tests compare parsed Json::Value trees, so member order and
 * spacing in the expected text do not matter; only the Text test pins exact bytes.
 * FirmwareCheckResult fills an output and also reports whether the cloud information was usable,
 * leaving the output untouched when it was not.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "JsonText.h"
#include "PTPMessageBuilder.h"
#include "XDeviceDataPoint.h"

namespace {

// Parse records a failure but still returns the value, which is null when parsing failed. The
// comparison after it then fails as well, instead of the test stopping here.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(JsonText::Parse(text, value)) << text;
    return value;
}

TEST(PTPMessageBuilderTest, TextIsCompactSortedAndEndsWithOneNewline)
{
    Json::Value message(Json::objectValue);
    message["mac"] = "A";
    message["code"] = 1;
    message["datapoints"] = Json::Value(Json::arrayValue);
    // Members are sorted by key, no whitespace is added, and exactly one newline ends the text.
    EXPECT_EQ("{\"code\":1,\"datapoints\":[],\"mac\":\"A\"}\n", PTPMessageBuilder::Text(message));
}

// Every datapoint type in the form the plug-in reads, with its wire type.
TEST(PTPMessageBuilderTest, DeviceSetWritesEachTypeAsItsJson)
{
    XDeviceDataPoint points;
    const unsigned char raw[] = {0x01, 0xFF, 0x10};
    // The third argument decides the form of a uint8_t. Here true writes a boolean with type 11
    // and the given name, while false on index 2 writes the number 200 with type 0.
    points.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{1}, true, "PowerSwitch_1"));
    points.AddDataPoint(std::make_unique<XDataPoint>(2, uint8_t{200}, false));
    points.AddDataPoint(std::make_unique<XDataPoint>(3, int16_t{-300}));
    points.AddDataPoint(std::make_unique<XDataPoint>(4, uint16_t{65000}));
    points.AddDataPoint(std::make_unique<XDataPoint>(5, int32_t{-70000}));
    points.AddDataPoint(std::make_unique<XDataPoint>(6, uint32_t{4000000000u}));
    points.AddDataPoint(std::make_unique<XDataPoint>(7, 21.5f));
    // The length 8 covers the whole of on "air", whose quotes must come out escaped.
    points.AddDataPoint(std::make_unique<XDataPoint>(8, "on \"air\"", 8));
    // Raw bytes are written as base64 text: 3 bytes give the 4 characters in the expected value,
    // with no padding.
    points.AddDataPoint(std::make_unique<XDataPoint>(9, raw, 3));

    const Json::Value message = Parse(PTPMessageBuilder::Text(PTPMessageBuilder::DeviceSet(42, "P1", "AB12", points)));
    const Json::Value expected = Parse(R"({"msg_id":42,"product_id":"P1","mac":"AB12","datapoints":[
        {"index":1,"type":11,"name":"PowerSwitch_1","value":true},
        {"index":2,"type":0,"value":200},
        {"index":3,"type":1,"value":-300},
        {"index":4,"type":2,"value":65000},
        {"index":5,"type":3,"value":-70000},
        {"index":6,"type":4,"value":4000000000},
        {"index":7,"type":7,"value":21.5},
        {"index":8,"type":9,"value":"on \"air\""},
        {"index":9,"type":10,"value":"Af8Q"}]})");
    // On mismatch, the compact form of the actual message is printed.
    EXPECT_EQ(expected, message) << JsonText::Compact(message);
}

TEST(PTPMessageBuilderTest, DatapointWithoutValueHasNoValueMember)
{
    // A default point carries neither a value nor a name, and the builder omits both members
    // rather than writing null.
    XDataPoint empty;
    const Json::Value point = PTPMessageBuilder::DataPoint(empty);
    EXPECT_FALSE(point.isMember("value"));
    EXPECT_FALSE(point.isMember("name"));
}

TEST(PTPMessageBuilderTest, FirmwareCheckResultCopiesTheCloudInformation)
{
    Json::Value message;
    // The info's members are copied. A null description becomes an empty string, the unknown extra
    // member is dropped, and upgrade_count and resultcode are added as 0.
    ASSERT_TRUE(PTPMessageBuilder::FirmwareCheckResult(
        15, "P", "GW01",
        R"({"id":"77","name":"fw","from_version":1051,"target_version":1052,"target_version_url":"http://h/f",)"
        R"("target_version_md5":"abc","target_version_size":1024,"description":null,"extra":[1]})",
        message));
    EXPECT_EQ(0, message["resultcode"].asInt());
    EXPECT_EQ(15, message["msg_id"].asInt());
    EXPECT_EQ("GW01", message["mac"].asString());
    EXPECT_EQ("77", message["id"].asString());
    EXPECT_EQ(1052, message["target_version"].asInt());
    EXPECT_EQ("http://h/f", message["target_version_url"].asString());
    EXPECT_EQ("", message["description"].asString());
    EXPECT_EQ(0, message["upgrade_count"].asInt());
    EXPECT_FALSE(message.isMember("extra"));
    // The result holds 19 members even though extra was given, so unknown members do not add to
    // the count.
    EXPECT_EQ(19u, message.size());
}

TEST(PTPMessageBuilderTest, FirmwareCheckResultWithoutInformationIsEmpty)
{
    Json::Value message;
    // With no information the call still succeeds, giving resultcode 1 and empty or zero target
    // fields.
    ASSERT_TRUE(PTPMessageBuilder::FirmwareCheckResult(3, "P", "M", nullptr, message));
    EXPECT_EQ(1, message["resultcode"].asInt());
    EXPECT_EQ("", message["target_version_url"].asString());
    EXPECT_EQ(0, message["target_version"].asInt());
}

TEST(PTPMessageBuilderTest, FirmwareCheckResultRefusesUnusableInformation)
{
    // The refused inputs are text that is not JSON, a top-level array, a version as a string, a
    // URL as an array, and a fractional version.
    for (const char* info : {"not json", "[1]", R"({"target_version":"1052"})", R"({"target_version_url":["x"]})",
                             R"({"from_version":1.5})"}) {
        Json::Value message(7);
        EXPECT_FALSE(PTPMessageBuilder::FirmwareCheckResult(3, "P", "M", info, message)) << info;
        // A refused info leaves the output exactly as it was, here the preset 7.
        EXPECT_EQ(Json::Value(7), message);
    }
}

TEST(PTPMessageBuilderTest, FirmwareReportResultTellsWhetherADateCame)
{
    Json::Value dated = PTPMessageBuilder::FirmwareReportResult(4, "P", "M", "2024-05-01");
    EXPECT_EQ(0, dated["resultcode"].asInt());
    EXPECT_EQ("2024-05-01", dated["startdate"].asString());
    // A null pointer and an empty string both count as no date, giving resultcode 1 and an empty
    // startdate.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        Json::Value undated = PTPMessageBuilder::FirmwareReportResult(4, "P", "M", none);
        EXPECT_EQ(1, undated["resultcode"].asInt());
        EXPECT_EQ("", undated["startdate"].asString());
    }
}

TEST(PTPMessageBuilderTest, CustomMessageTypes)
{
    EXPECT_EQ(Parse(R"({"type":"text","body":"hi"})"), PTPMessageBuilder::CustomMessage(0, "hi"));
    EXPECT_EQ(Parse(R"({"type":"json","body":"{}"})"), PTPMessageBuilder::CustomMessage(1, "{}"));
    EXPECT_EQ(Parse(R"({"type":"base64","body":"aGk="})"), PTPMessageBuilder::CustomMessage(2, "aGk="));
    // Codes 0, 1 and 2 map to text, json and base64. Any other code, negative ones included, gives
    // type none and drops the body.
    EXPECT_EQ(Parse(R"({"type":"none","body":""})"), PTPMessageBuilder::CustomMessage(3, "dropped"));
    EXPECT_EQ(Parse(R"({"type":"none","body":""})"), PTPMessageBuilder::CustomMessage(-1, "dropped"));
}

TEST(PTPMessageBuilderTest, OptCallAndSwitch)
{
    // The two numbers are joined into param2 with a bar, so 123 and 5 give "123|5", and the mac is
    // written exactly as passed.
    EXPECT_EQ(Parse(R"({"msg_id":7,"mac":"001122","product_id":"GP","param1":"k3y","param2":"123|5","callcode":1})"),
              PTPMessageBuilder::OptCall(7, "GP", "001122", "k3y", 123, 5, 1));
    // Switch also keeps the mac unchanged, spaces included, unlike the parser, which upper-cases
    // macs it reads.
    EXPECT_EQ(Parse(R"({"msg_id":8,"product_id":"MP","mac":"00 11 22","ip":"192.0.2.4","port":23883})"),
              PTPMessageBuilder::Switch(8, "MP", "00 11 22", "192.0.2.4", 23883));
}

} // namespace
