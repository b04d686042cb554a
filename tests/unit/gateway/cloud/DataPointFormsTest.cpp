/*
 * Checks each datapoint type in every form it travels in: its codes in the core, JSON and hardware
 * tables, the V2 binary entry, JSON, value text and the core linked-list node. Each row of
 * kTypeCases builds a datapoint at index 7 and lists that value in each form. The fixture gives
 * every test a model device that knows index 7 with the row's type, and ParseDataPointSetV2
 * decodes entries against it. The last two tests feed short or wrongly sized entries and require
 * the parse to refuse them without touching either the model or the output set.
 */
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DataPointTestSupport.h"
#include "ZarniCoreDataPointList.h"

namespace {

// One row per type: a datapoint at index 7 with a value that tells its
// encoding apart, and that value in every form.
struct TypeCase {
    const char* name;
    std::function<std::unique_ptr<XDataPoint>()> make;
    // core, json and hw are the row's type code in the core, JSON and hardware tables.
    int core;
    int json;
    int hw;
    // The V2 entry is an index, a type byte, a length byte and the value, most significant byte
    // first.
    Bytes entry;
    Json::Value json_value;
    // The value as GetValueString writes it.
    std::string text;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

const unsigned char kSampleBytes[] = {0x00, 0xFF, 0x10};

// In these rows the high nibble of the type byte equals the hardware code, except for Bool, whose
// entry uses the byte type 0x00 while its hardware code is 11. Float -2.25 is the IEEE 754 single
// 0xC0100000, and the bytes 00 FF 10 appear in JSON and text as base64 AP8Q.
const TypeCase kTypeCases[] = {
    {"Bool", [] { return std::make_unique<XDataPoint>(7, uint8_t{1}, true); }, E_TYPE_BOOL, 1, 11,
     {0x07, 0x00, 0x01, 0x01}, Json::Value(true), "true"},
    {"Byte", [] { return std::make_unique<XDataPoint>(7, uint8_t{200}, false); }, E_TYPE_BYTE, 2, 0,
     {0x07, 0x00, 0x01, 0xC8}, Json::Value(200), "200"},
    {"Int16", [] { return std::make_unique<XDataPoint>(7, int16_t{-2}); }, E_TYPE_INT16, 3, 1,
     {0x07, 0x10, 0x02, 0xFF, 0xFE}, Json::Value(-2), "-2"},
    {"UInt16", [] { return std::make_unique<XDataPoint>(7, uint16_t{65535}); }, E_TYPE_UINT16, 8, 2,
     {0x07, 0x20, 0x02, 0xFF, 0xFF}, Json::Value(65535), "65535"},
    {"Int32", [] { return std::make_unique<XDataPoint>(7, int32_t{-100000}); }, E_TYPE_INT32, 4, 3,
     {0x07, 0x30, 0x04, 0xFF, 0xFE, 0x79, 0x60}, Json::Value(-100000), "-100000"},
    {"UInt32", [] { return std::make_unique<XDataPoint>(7, uint32_t{4294967295u}); }, E_TYPE_UINT32, 9, 4,
     {0x07, 0x40, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, Json::Value(Json::UInt(4294967295u)), "4294967295"},
    {"Float", [] { return std::make_unique<XDataPoint>(7, -2.25f); }, E_TYPE_FLOAT, 5, 7,
     {0x07, 0x70, 0x04, 0xC0, 0x10, 0x00, 0x00}, Json::Value(-2.25), "-2.250000"},
    {"String", [] { return std::make_unique<XDataPoint>(7, "a\"b", 3); }, E_TYPE_STRING, 6, 9,
     {0x07, 0x90, 0x03, 'a', '"', 'b'}, Json::Value("a\"b"), "a\"b"},
    {"Bytes", [] { return std::make_unique<XDataPoint>(7, kSampleBytes, 3); }, E_TYPE_BYTES, 7, 10,
     {0x07, 0xA0, 0x03, 0x00, 0xFF, 0x10}, Json::Value("AP8Q"), "AP8Q"},
};

class DataPointTypeTest : public ::testing::TestWithParam<TypeCase> {
protected:
    // The receiving device knows index 7 with the row's type and a zero value.
    DataPointTypeTest() { model_.AddDataPoint(XDataPoint::Create(7, GetParam().core, "power")); }

    // Parses a payload against the model and checks, when refused, that
    // nothing was handed out and the model is as it was.
    int ParseRefused(const Bytes& payload)
    {
        std::string before = Snapshot(model_);
        XByteBuf in = Reader(payload);
        XDeviceDataPoint parsed;
        // A datapoint is put in first, so a refused parse must also empty the output set, not just
        // leave it unfilled.
        parsed.AddDataPoint(std::make_unique<XDataPoint>(1, int16_t{5}));
        int result = model_.ParseDataPointSetV2(in, parsed, true);
        EXPECT_EQ(0, parsed.GetDataPointCount());
        // The model must match the snapshot taken before, so a refused parse changes no value in
        // it.
        EXPECT_EQ(before, Snapshot(model_));
        return result;
    }

    XDeviceDataPoint model_;
};

TEST_P(DataPointTypeTest, CodesAgreeAcrossTheTables)
{
    const TypeCase& c = GetParam();
    // Mapping the core code to JSON and back must give both codes of the row.
    EXPECT_EQ(c.json, CoreDataPointTypeToJsonDPType(c.core));
    EXPECT_EQ(c.core, JsonDPTypeToCoreDataPointType(c.json));
    EXPECT_EQ(c.hw, c.make()->GetHWDataPointType());
    EXPECT_EQ(c.core, c.make()->GetType());
}

TEST_P(DataPointTypeTest, EncodesItsV2Entry)
{
    auto point = GetParam().make();
    EXPECT_EQ(GetParam().entry, EntryOf(*point));
    // GetDataPointLengthV2 counts the whole entry, header bytes included.
    EXPECT_EQ(static_cast<int>(GetParam().entry.size()), point->GetDataPointLengthV2());
}

TEST_P(DataPointTypeTest, DecodesItsV2EntryIntoACopyOfTheTemplate)
{
    XByteBuf in = Reader(GetParam().entry);
    XDeviceDataPoint parsed;
    // Decoding against the model copies the template for index 7, so the result keeps the
    // template's name and type and takes the entry's value.
    ASSERT_EQ(0, model_.ParseDataPointSetV2(in, parsed, false));
    ASSERT_EQ(1, parsed.GetDataPointCount());
    const XDataPoint* point = parsed.GetDataPointInVector(0);
    EXPECT_TRUE(SameValue(*GetParam().make(), *point));
    EXPECT_EQ("power", point->GetName());
    EXPECT_TRUE(point->IsAppDataTypeTrue());
    // The template keeps its zero value until the caller applies the set.
    XDataPoint zero(*XDataPoint::Create(7, GetParam().core, ""));
    EXPECT_TRUE(SameValue(zero, *model_.GetDataPointByDPIndex(7)));
}

TEST_P(DataPointTypeTest, UnknownIndexTakesTheAnnouncedType)
{
    XByteBuf in = Reader(GetParam().entry);
    XDeviceDataPoint empty;
    XDeviceDataPoint parsed;
    // The empty model has no template, so the entry's own type byte decides the datapoint's type.
    ASSERT_EQ(0, empty.ParseDataPointSetV2(in, parsed, true));
    ASSERT_EQ(1, parsed.GetDataPointCount());
    const XDataPoint* point = parsed.GetDataPointInVector(0);
    // A boolean travels as a byte.
    int expected = GetParam().core == E_TYPE_BOOL ? E_TYPE_BYTE : GetParam().core;
    EXPECT_EQ(expected, point->GetType());
    // Re-encoding gives back the same bytes, so a Bool that became a Byte loses nothing on the
    // wire.
    EXPECT_EQ(GetParam().entry, EntryOf(*point));
}

TEST_P(DataPointTypeTest, JsonRoundTrip)
{
    Json::Value object;
    GetParam().make()->WriteToJson(object);
    EXPECT_EQ(7, object["index"].asInt());
    EXPECT_EQ(GetParam().json, object["type"].asInt());
    EXPECT_EQ(GetParam().json_value, object["value"]);

    // Through the text of the JSON, as it travels.
    XDeviceDataPoint set;
    // The JSON goes through compact text and back before AddDataPointFromJson rebuilds the
    // datapoint from index, type and value.
    const XDataPoint* back = set.AddDataPointFromJson(ParseJson(Compact(object)));
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(SameValue(*GetParam().make(), *back));
    EXPECT_EQ(7, back->GetIndex());
}

TEST_P(DataPointTypeTest, TextRoundTrip)
{
    std::string text;
    GetParam().make()->GetValueString(text);
    EXPECT_EQ(GetParam().text, text);
    auto back = XDataPoint::Create(7, GetParam().core, "");
    // SetValue must accept the text, returning 0, and give back the same value in a fresh
    // datapoint of the row's type.
    ASSERT_EQ(0, back->SetValue(text.c_str()));
    EXPECT_TRUE(SameValue(*GetParam().make(), *back));
}

TEST_P(DataPointTypeTest, CoreNodeRoundTrip)
{
    XDeviceDataPoint set;
    set.AddDataPoint(GetParam().make());
    // The list turns the set into a chain of core nodes; a single datapoint gives one head node
    // with no next.
    ZarniCoreDataPointList list(set);
    _tagZarniCore_DataPoint* node = list.Head();
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(GetParam().hw, node->hwType);
    EXPECT_EQ(nullptr, node->next);
    // A datapoint built from the node must carry the index and the value again.
    XDataPoint back(node);
    EXPECT_EQ(7, back.GetIndex());
    EXPECT_TRUE(SameValue(*GetParam().make(), back));
}

TEST_P(DataPointTypeTest, ShortEntryIsRefusedWithNothingApplied)
{
    // A good entry first, so that a partial set would have something in it.
    const Bytes good = {0x01, 0x10, 0x02, 0x00, 0x09};
    const Bytes& entry = GetParam().entry;
    // Every cut, from one byte up to one short of the whole entry, must be refused, and the good
    // entry before it must not be applied either.
    for (size_t cut = 1; cut < entry.size(); ++cut) {
        Bytes payload = good;
        payload.insert(payload.end(), entry.begin(), entry.begin() + static_cast<long>(cut));
        EXPECT_EQ(ZARNI_ERR_MALFORMED, ParseRefused(payload)) << "cut at " << cut;
    }
}

TEST_P(DataPointTypeTest, LengthThatContradictsTheValueIsRefused)
{
    Bytes longer = GetParam().entry;
    // The length byte is raised by one.
    longer[2] = static_cast<unsigned char>(longer[2] + 1);
    // Types with a positive width have a fixed size; for the others the raised length runs one
    // byte past the end of the entry.
    bool fixed = CoreDataPointTypeWidth(GetParam().core) > 0;
    if (fixed) {
        // The bytes are there, but a fixed-size value cannot take them.
        longer.push_back(0x00);
    }
    EXPECT_EQ(ZARNI_ERR_MALFORMED, ParseRefused(longer));
    if (fixed) {
        // For fixed-size types, a length one lower with the last value byte dropped is refused as
        // well.
        Bytes shorter = GetParam().entry;
        shorter[2] = static_cast<unsigned char>(shorter[2] - 1);
        shorter.pop_back();
        EXPECT_EQ(ZARNI_ERR_MALFORMED, ParseRefused(shorter));
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, DataPointTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

} // namespace
