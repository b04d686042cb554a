/*
 * Exercises the JSON and text forms of datapoints: XDeviceDataPoint::AddDataPointFromJson and
 * ReadFromJson build or update points from parsed JSON, WriteToJson and GetValueString give them
 * back, and XDataPoint::SetValue parses text. Sets are filled with AddDataPoint and checked
 * through the getters, Compact and Snapshot from the support header. A refusal is proved by
 * comparing Snapshot before and after, so a rejected object or array must leave every value and
 * name as it was.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "DataPointTestSupport.h"

namespace {

// device_ starts empty in every test; log_ holds what is logged during the test so messages can be
// checked with Saw.
class JsonFormTest : public ::testing::Test {
protected:
    XDeviceDataPoint device_;
    LogCapture log_;
};

TEST_F(JsonFormTest, NewIndexTakesTheJsonType)
{
    // A new index takes the type the JSON names; here type 4 gives E_TYPE_INT32 holding 300.
    const XDataPoint* point = device_.AddDataPointFromJson(ParseJson(R"({"index":2,"type":4,"value":300})"));
    ASSERT_NE(nullptr, point);
    EXPECT_EQ(E_TYPE_INT32, point->GetType());
    EXPECT_EQ(300, point->GetINT32Value());
}

TEST_F(JsonFormTest, ExistingIndexKeepsItsType)
{
    // Index 2 already exists as a uint16 named level, so JSON type 4 is ignored: the same object
    // comes back, keeps E_TYPE_UINT16, takes 300, and the count stays 1.
    device_.AddDataPoint(std::make_unique<XDataPoint>(2, uint16_t{0}, "level"));
    const XDataPoint* point = device_.AddDataPointFromJson(ParseJson(R"({"index":2,"type":4,"value":300})"));
    ASSERT_EQ(device_.GetDataPointByDPIndex(2), point);
    EXPECT_EQ(E_TYPE_UINT16, point->GetType());
    EXPECT_EQ(300, point->GetUINT16Value());
    EXPECT_EQ(1, device_.GetDataPointCount());
}

TEST_F(JsonFormTest, TemplateEntryWithoutValueHasNameAndZeroValue)
{
    const XDataPoint* point = device_.AddDataPointFromJson(ParseJson(R"({"index":4,"type":7,"name":"raw"})"));
    ASSERT_NE(nullptr, point);
    EXPECT_EQ(E_TYPE_BYTES, point->GetType());
    EXPECT_EQ("raw", point->GetName());
    EXPECT_TRUE(point->GetBytesValue().empty());
    // WriteToJson writes only index, type and value, so the name raw is absent and the empty bytes
    // come out as an empty string.
    Json::Value object;
    point->WriteToJson(object);
    EXPECT_EQ(R"({"index":4,"type":7,"value":""})", Compact(object));
}

TEST_F(JsonFormTest, MissingTypeAddsNothing)
{
    // Without a type nothing is added, null is returned and the log names the keys it wanted.
    EXPECT_EQ(nullptr, device_.AddDataPointFromJson(ParseJson(R"({"index":2,"value":1})")));
    EXPECT_EQ(0, device_.GetDataPointCount());
    EXPECT_TRUE(log_.Saw("XDeviceDataPoint::AddDataPointFromJson json data have no \"index\" and \"type\""));
}

// Each object is refused whole: nothing is added and the existing datapoints
// keep their values.
struct BadJson {
    const char* name;
    const char* json;
};

// Prints only the case name, so gtest reports a failing case by its label.
void PrintTo(const BadJson& c, std::ostream* os) { *os << c.name; }

class BadJsonTest : public JsonFormTest, public ::testing::WithParamInterface<BadJson> {
protected:
    // One point per type sits at indexes 10 to 16, so each value case below hits an existing index
    // whose own type decides how the value is read: byte at 10, uint16 at 11, float at 12, string
    // at 13, bytes at 14, boolean at 15, int32 at 16.
    BadJsonTest()
    {
        device_.AddDataPoint(std::make_unique<XDataPoint>(10, uint8_t{7}, false));
        device_.AddDataPoint(std::make_unique<XDataPoint>(11, uint16_t{7}));
        device_.AddDataPoint(std::make_unique<XDataPoint>(12, 7.0f));
        device_.AddDataPoint(std::make_unique<XDataPoint>(13, "seven", 5));
        device_.AddDataPoint(std::make_unique<XDataPoint>(14, reinterpret_cast<const unsigned char*>("7"), 1));
        device_.AddDataPoint(std::make_unique<XDataPoint>(15, uint8_t{1}, true));
        device_.AddDataPoint(std::make_unique<XDataPoint>(16, int32_t{7}));
    }
};

TEST_P(BadJsonTest, IsRefusedWithNothingChanged)
{
    // Snapshot covers names and values of all seven points, so even a partly applied object would
    // show.
    std::string before = Snapshot(device_);
    EXPECT_EQ(nullptr, device_.AddDataPointFromJson(ParseJson(GetParam().json)));
    EXPECT_EQ(before, Snapshot(device_));
}

// Structural cases come first (not an object, key of the wrong JSON kind, index -1 or 256, unknown
// type, name not text), then values that do not fit the existing point, such as 256 for the byte
// at 10, 2147483648 for the int32 at 16 and 1e39 for the float at 12.
INSTANTIATE_TEST_SUITE_P(
    Objects, BadJsonTest,
    ::testing::Values(BadJson{"NotAnObject", R"([1,2])"}, BadJson{"Number", "5"},
                      BadJson{"IndexIsText", R"({"index":"20","type":2,"value":1})"},
                      BadJson{"TypeIsText", R"({"index":20,"type":"2","value":1})"},
                      BadJson{"FractionalIndex", R"({"index":20.5,"type":2,"value":1})"},
                      BadJson{"NegativeIndex", R"({"index":-1,"type":2,"value":1})"},
                      BadJson{"IndexAboveTheWire", R"({"index":256,"type":2,"value":1})"},
                      BadJson{"UnknownType", R"({"index":20,"type":10,"value":1})"},
                      BadJson{"NameIsNumber", R"({"index":20,"type":2,"name":5})"},
                      BadJson{"ByteTooLarge", R"({"index":10,"type":2,"value":256})"},
                      BadJson{"ByteIsText", R"({"index":10,"type":2,"value":"1"})"},
                      BadJson{"UInt16Negative", R"({"index":11,"type":8,"value":-1})"},
                      BadJson{"UInt16Fraction", R"({"index":11,"type":8,"value":1.5})"},
                      BadJson{"Int32TooLarge", R"({"index":16,"type":4,"value":2147483648})"},
                      BadJson{"FloatOutOfRange", R"({"index":12,"type":5,"value":1e39})"},
                      BadJson{"FloatIsBool", R"({"index":12,"type":5,"value":true})"},
                      BadJson{"StringIsNumber", R"({"index":13,"type":6,"value":5})"},
                      BadJson{"BytesNotBase64", R"({"index":14,"type":7,"value":"#%!!"})"},
                      BadJson{"BoolIsText", R"({"index":15,"type":1,"value":"no"})"},
                      BadJson{"NewPointWithBadValue", R"({"index":20,"type":3,"value":40000})"}),
    [](const ::testing::TestParamInfo<BadJson>& info) { return std::string(info.param.name); });

TEST_F(JsonFormTest, NullValueLeavesTheValue)
{
    device_.AddDataPoint(std::make_unique<XDataPoint>(1, int16_t{-9}));
    // A null value keeps the stored -9, yet the object still counts as accepted since a point is
    // returned.
    ASSERT_NE(nullptr, device_.AddDataPointFromJson(ParseJson(R"({"index":1,"type":3,"value":null})")));
    EXPECT_EQ(-9, device_.GetDataPointByDPIndex(1)->GetINT16Value());
}

TEST_F(JsonFormTest, BooleanTakesNumbersAsTruth)
{
    device_.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{0}, true));
    // Any nonzero number stores 1 in a boolean, so 5 reads back as 1; false stores 0.
    ASSERT_NE(nullptr, device_.AddDataPointFromJson(ParseJson(R"({"index":1,"type":1,"value":5})")));
    EXPECT_EQ(1, device_.GetDataPointByDPIndex(1)->GetByteValue());
    ASSERT_NE(nullptr, device_.AddDataPointFromJson(ParseJson(R"({"index":1,"type":1,"value":false})")));
    EXPECT_EQ(0, device_.GetDataPointByDPIndex(1)->GetByteValue());
}

TEST_F(JsonFormTest, ArrayReplacesTheSetInOrder)
{
    device_.AddDataPoint(std::make_unique<XDataPoint>(9, uint8_t{1}, false));
    // An array replaces the whole set: index 9 disappears, points follow array order (3 then 1)
    // rather than index order, and the element without a value becomes a false boolean.
    ASSERT_EQ(0, device_.ReadFromJson(ParseJson(
                     R"([{"index":3,"type":6,"name":"label","value":"hi"},{"index":1,"type":1,"name":"on"}])")));
    ASSERT_EQ(2, device_.GetDataPointCount());
    EXPECT_EQ("label", device_.GetDataPointInVector(0)->GetName());
    EXPECT_EQ("hi", device_.GetDataPointInVector(0)->GetStrValue());
    EXPECT_EQ(E_TYPE_BOOL, device_.GetDataPointInVector(1)->GetType());
    EXPECT_EQ(nullptr, device_.GetDataPointByDPIndex(9));

    Json::Value array(Json::arrayValue);
    // WriteToJson on an array appends one object per point, in set order.
    device_.WriteToJson(array);
    EXPECT_EQ(R"([{"index":3,"type":6,"value":"hi"},{"index":1,"type":1,"value":false}])", Compact(array));
}

TEST_F(JsonFormTest, BadArrayLeavesTheSetAsItWas)
{
    device_.AddDataPoint(std::make_unique<XDataPoint>(9, uint8_t{1}, false, "keep"));
    std::string before = Snapshot(device_);
    // A lone object is a BAD_ARGUMENT; an array with one typeless element is MALFORMED although
    // its first element is good; kMaxDataPoints plus one elements (the loop runs to <=) is
    // TOO_LARGE.
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, device_.ReadFromJson(ParseJson(R"({"index":1,"type":1})")));
    EXPECT_EQ(ZARNI_ERR_MALFORMED,
              device_.ReadFromJson(ParseJson(R"([{"index":1,"type":1},{"index":2},{"index":3,"type":2}])")));
    Json::Value many(Json::arrayValue);
    for (int i = 0; i <= XDeviceDataPoint::kMaxDataPoints; ++i) {
        many.append(ParseJson(R"({"index":1,"type":2})"));
    }
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, device_.ReadFromJson(many));
    EXPECT_EQ(before, Snapshot(device_));
}

TEST(TextFormTest, SpecimenTexts)
{
    std::string text;
    // Floats print with six decimals, so 0.5 becomes 0.500000.
    XDataPoint(1, 0.5f).GetValueString(text);
    EXPECT_EQ("0.500000", text);

    XDataPoint flag(2, uint8_t{0}, true);
    // Boolean text matches regardless of case and reads back in lower case.
    ASSERT_EQ(0, flag.SetValue("TRUE"));
    EXPECT_EQ(1, flag.GetByteValue());
    flag.GetValueString(text);
    EXPECT_EQ("true", text);

    // Empty bytes overwrite old text with an empty string, while the untyped point below leaves
    // its string untouched.
    XDataPoint empty(3, static_cast<const unsigned char*>(nullptr), 0);
    text = "old";
    empty.GetValueString(text);
    EXPECT_EQ("", text);

    XDataPoint none;
    text = "untouched";
    none.GetValueString(text);
    EXPECT_EQ("untouched", text);
}

struct TextCase {
    const char* name;
    int core;
    const char* text;
    const char* stored; // the value text afterwards; null when refused
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextInputTest : public ::testing::TestWithParam<TextCase> {};

// A refused text leaves the old value ("9" or its like) in place.
TEST_P(TextInputTest, ParsesOrRefusesWithNothingChanged)
{
    auto point = XDataPoint::Create(1, GetParam().core, "");
    // Each point first takes a text valid for its type: a base64 text for bytes, true for
    // booleans, 9 for the rest.
    const char* old_text = GetParam().core == E_TYPE_BYTES ? "OQ==" : GetParam().core == E_TYPE_BOOL ? "true" : "9";
    ASSERT_EQ(0, point->SetValue(old_text));
    int result = point->SetValue(GetParam().text);
    std::string now;
    point->GetValueString(now);
    if (GetParam().stored) {
        EXPECT_EQ(0, result);
        EXPECT_EQ(GetParam().stored, now);
    } else {
        EXPECT_LT(result, 0);
        // Only a prefix is compared because a float 9 reads back as 9.000000; a refused text must
        // leave that old value.
        EXPECT_EQ(old_text, now.substr(0, strlen(old_text)));
    }
}

// Each width is checked at its bounds: 255 fits a byte but 256, -1, 12x and empty text do not;
// twenty digits are refused for a uint32; nan and 1e39 are refused as floats; strings keep their
// spaces; base64 needs a whole length and its own alphabet, while empty text gives empty bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextInputTest,
    ::testing::Values(TextCase{"BoolFalseAnyCase", E_TYPE_BOOL, "False", "false"},
                      TextCase{"BoolZero", E_TYPE_BOOL, "0", "false"}, TextCase{"BoolTwo", E_TYPE_BOOL, "2", "true"},
                      TextCase{"BoolWord", E_TYPE_BOOL, "yes", nullptr},
                      TextCase{"ByteMax", E_TYPE_BYTE, "255", "255"}, TextCase{"ByteOver", E_TYPE_BYTE, "256", nullptr},
                      TextCase{"ByteNegative", E_TYPE_BYTE, "-1", nullptr},
                      TextCase{"ByteTrailing", E_TYPE_BYTE, "12x", nullptr},
                      TextCase{"ByteEmpty", E_TYPE_BYTE, "", nullptr},
                      TextCase{"Int16Min", E_TYPE_INT16, "-32768", "-32768"},
                      TextCase{"Int16Over", E_TYPE_INT16, "32768", nullptr},
                      TextCase{"UInt16Negative", E_TYPE_UINT16, "-1", nullptr},
                      TextCase{"Int32Min", E_TYPE_INT32, "-2147483648", "-2147483648"},
                      TextCase{"Int32Over", E_TYPE_INT32, "2147483648", nullptr},
                      TextCase{"UInt32Max", E_TYPE_UINT32, "4294967295", "4294967295"},
                      TextCase{"UInt32Over", E_TYPE_UINT32, "4294967296", nullptr},
                      TextCase{"Int64Overflow", E_TYPE_UINT32, "99999999999999999999", nullptr},
                      TextCase{"FloatText", E_TYPE_FLOAT, "-12.25", "-12.250000"},
                      TextCase{"FloatNaN", E_TYPE_FLOAT, "nan", nullptr},
                      TextCase{"FloatInfinite", E_TYPE_FLOAT, "1e39", nullptr},
                      TextCase{"FloatWord", E_TYPE_FLOAT, "warm", nullptr},
                      TextCase{"StringAsIs", E_TYPE_STRING, " 12 ", " 12 "},
                      TextCase{"BytesBase64", E_TYPE_BYTES, "AP8Q", "AP8Q"},
                      TextCase{"BytesEmpty", E_TYPE_BYTES, "", ""},
                      TextCase{"BytesBadLength", E_TYPE_BYTES, "AP8", nullptr},
                      TextCase{"BytesBadAlphabet", E_TYPE_BYTES, "AP*Q", nullptr}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(TextFormTest, NullTextOrUntypedDatapointIsABadArgument)
{
    XDataPoint number(1, int32_t{4});
    // A null text is refused; the untyped point refuses even a valid text and stays E_TYPE_NONE.
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, number.SetValue(static_cast<const char*>(nullptr)));
    XDataPoint none;
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, none.SetValue("1"));
    EXPECT_EQ(E_TYPE_NONE, none.GetType());
}

} // namespace
