/*
 * Tests XDeviceDataPoint::ReadTemplateFromJson, which, unlike ReadFromJson, skips each array
 * element it cannot read, logs it by position and keeps the readable rest. Each spoiled element
 * stands at position 1 between a boolean at index 1 and a string at index 3, and the set must end
 * with just those two. A template with nothing readable, or one that is not an array, must leave
 * the set unchanged, and a plain ReadFromJson must still refuse the whole array.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "DataPointTestSupport.h"
#include "ZarniResult.h"

namespace {

// Inside this namespace this ParseJson hides the one in the support header, and it fails the test
// when the text does not parse, so a broken case text cannot pass as a spoiled element.
Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

std::vector<int> Indexes(const XDeviceDataPoint& set)
{
    std::vector<int> indexes;
    for (int i = 0; i < set.GetDataPointCount(); ++i) {
        indexes.push_back(set.GetDataPointInVector(i)->GetIndex());
    }
    return indexes;
}

// Around the one element each case spoils: index 1 before it, index 3 after.
std::string TemplateAround(const std::string& element)
{
    return R"([{"index":1,"type":1,"name":"on"},)" + element + R"(,{"index":3,"type":6,"name":"label"}])";
}

struct SpoiltCase {
    const char* name;
    std::string element;
};

class TemplateElementTest : public ::testing::TestWithParam<SpoiltCase> {};

// A platform may add types and members this gateway does not know yet; the
// device keeps every datapoint it can read.
TEST_P(TemplateElementTest, UnreadableElementIsSkippedAndLogged)
{
    CapturedLog::Clear();
    XDeviceDataPoint set;
    ASSERT_EQ(0, set.ReadTemplateFromJson(ParseJson(TemplateAround(GetParam().element))));
    EXPECT_EQ((std::vector<int>{1, 3}), Indexes(set));
    EXPECT_EQ("on", set.GetDataPointByDPIndex(1)->GetName());
    EXPECT_EQ(E_TYPE_STRING, set.GetDataPointByDPIndex(3)->GetType());
    // Positions count from zero: element 1 is the spoiled second element.
    EXPECT_TRUE(CapturedLog::AnyContains("XDeviceDataPoint::ReadFromJson element 1 skipped"));
}

INSTANTIATE_TEST_SUITE_P(
    Elements, TemplateElementTest,
    ::testing::Values(SpoiltCase{"UnknownType", R"({"index":2,"type":42,"name":"future"})"},
                      SpoiltCase{"UnusedCoreCode", R"({"index":2,"type":-1,"name":"none"})"},
                      SpoiltCase{"NoType", R"({"index":2,"name":"typeless"})"},
                      SpoiltCase{"IndexAsText", R"({"index":"2","type":1,"name":"text"})"},
                      SpoiltCase{"IndexBeyondTheWire", R"({"index":300,"type":1,"name":"wide"})"},
                      SpoiltCase{"NameTooLong", R"({"index":2,"type":1,"name":")" + std::string(300, 'n') + R"("})"},
                      SpoiltCase{"ValueOfAnotherType", R"({"index":2,"type":2,"name":"level","value":"high"})"},
                      SpoiltCase{"NoObject", R"("index 2")"}),
    [](const ::testing::TestParamInfo<SpoiltCase>& info) { return info.param.name; });

TEST(TemplateReadTest, NothingReadableLeavesTheSetAsItWas)
{
    XDeviceDataPoint set;
    set.AddDataPoint(std::make_unique<XDataPoint>(9, uint8_t{1}, false, "keep"));
    const std::string before = Snapshot(set);
    // All elements unreadable gives MALFORMED and an object instead of an array gives
    // BAD_ARGUMENT; both leave index 9 and its name.
    EXPECT_EQ(ZARNI_ERR_MALFORMED, set.ReadTemplateFromJson(ParseJson(R"([{"index":2,"type":42},7])")));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, set.ReadTemplateFromJson(ParseJson(R"({"index":1,"type":1})")));
    EXPECT_EQ(before, Snapshot(set));
}

TEST(TemplateReadTest, EmptyTemplateEmptiesTheSet)
{
    XDeviceDataPoint set;
    set.AddDataPoint(std::make_unique<XDataPoint>(9, uint8_t{1}, false, "gone"));
    // An empty array is readable, so it replaces the set with nothing.
    EXPECT_EQ(0, set.ReadTemplateFromJson(ParseJson("[]")));
    EXPECT_EQ(0, set.GetDataPointCount());
}

// Whole-or-nothing stays the rule of a plain JSON read.
TEST(TemplateReadTest, PlainReadStillRefusesTheWholeArray)
{
    XDeviceDataPoint set;
    EXPECT_EQ(ZARNI_ERR_MALFORMED,
              set.ReadFromJson(ParseJson(TemplateAround(R"({"index":2,"type":42,"name":"future"})"))));
    EXPECT_EQ(0, set.GetDataPointCount());
}

} // namespace
