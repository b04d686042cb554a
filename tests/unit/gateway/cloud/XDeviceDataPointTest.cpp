/*
 * Tests for the datapoint set and its single datapoints. They cover lookups, merges from another
 * set or from a core linked list, deep copies, typed setters with their length limits, and set
 * capacity. They also cover template reading from JSON and `ParseKnownDataPointsV2`, which steps
 * over unknown indexes. Most tests start from a fixture set of three points. They check results
 * through getters, `Snapshot` comparisons, and log lines recorded by `LogCapture` or
 * `CapturedLog`.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "DataPointTestSupport.h"
#include "LogCapture.h"
#include "ZarniBase64.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniResult.h"

namespace {

// Fixture set: a boolean at index 1, an int32 at 2 holding 20, and a four-character string "auto"
// at 3, named so that name lookups can be tested. `log_` records the set's log lines for the `Saw`
// checks.
class DeviceSetTest : public ::testing::Test {
protected:
    DeviceSetTest()
    {
        device_.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{0}, true, "PowerSwitch"));
        device_.AddDataPoint(std::make_unique<XDataPoint>(2, int32_t{20}, "Temperature"));
        device_.AddDataPoint(std::make_unique<XDataPoint>(3, "auto", 4, "Mode"));
    }

    XDeviceDataPoint device_;
    LogCapture log_;
};

// Name lookup is case-sensitive, so "mode" misses "Mode". Position lookup accepts only 0 to
// count-1: both 3 and -1 return nullptr, and an out-of-range position is logged.
TEST_F(DeviceSetTest, LookupsByIndexNameAndPosition)
{
    EXPECT_EQ("Temperature", device_.GetDataPointByDPIndex(2)->GetName());
    EXPECT_EQ(3, device_.GetDataPointByDPName("Mode")->GetIndex());
    EXPECT_EQ(nullptr, device_.GetDataPointByDPName("mode"));
    EXPECT_EQ(1, device_.GetDataPointInVector(0)->GetIndex());
    EXPECT_EQ(nullptr, device_.GetDataPointInVector(3));
    EXPECT_EQ(nullptr, device_.GetDataPointInVector(-1));
    EXPECT_TRUE(log_.Saw("XDeviceDataPoint::GetDataPointInVector over index"));
}

// The source holds four points. Index 1 has the same type, so its value is copied. Index 9 does
// not exist in the destination. Index 2 is int16 against the destination's int32. Index 3 is a
// string on both sides. Only 1 and 3 land in `updated`, in source order. The other two are logged
// and left alone: index 2 keeps 20. Destination names survive even though the source points have
// none.
TEST_F(DeviceSetTest, UpdateCopiesMatchingTypesAndReportsThem)
{
    XDeviceDataPoint source;
    source.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{1}, true));
    source.AddDataPoint(std::make_unique<XDataPoint>(9, uint8_t{1}, true));
    source.AddDataPoint(std::make_unique<XDataPoint>(2, int16_t{5}));
    source.AddDataPoint(std::make_unique<XDataPoint>(3, "auto", 4));
    std::vector<int> updated;
    device_.UpdateDataPointSet(source, updated);
    EXPECT_EQ((std::vector<int>{1, 3}), updated);
    EXPECT_TRUE(device_.GetDataPointByDPIndex(1)->GetBoolValue());
    EXPECT_EQ(20, device_.GetDataPointByDPIndex(2)->GetINT32Value());
    EXPECT_EQ("PowerSwitch", device_.GetDataPointByDPIndex(1)->GetName());
    EXPECT_TRUE(log_.Saw("XDeviceDataPoint::UpdateDataPointSet dest datapoint 9 not exists."));
    EXPECT_TRUE(log_.Saw("XDeviceDataPoint::UpdateDataPointSet  datapoint type not match src: 3, dest: 4."));
}

// Copying a value from another point needs an identical type. On mismatch the error code comes
// back, the old value stays, and the refusal is logged.
TEST_F(DeviceSetTest, ValueCopyNeedsTheSameType)
{
    XDataPoint other(2, int16_t{5});
    EXPECT_EQ(ZARNI_ERR_TYPE_MISMATCH, device_.GetDataPointByDPIndex(2)->SetValue(&other));
    EXPECT_EQ(20, device_.GetDataPointByDPIndex(2)->GetINT32Value());
    EXPECT_TRUE(log_.Saw("XDataPoint::SetValue type not match"));
}

// For an index the set already holds, the list entry replaces both type and value, but the name
// stays. An index the set lacks is appended. A string takes exactly the entry's length, so 2 bytes
// of "heat" give "he", and the count goes from 3 to 4.
TEST_F(DeviceSetTest, ListMergeReplacesTypeAndValueKeepsNameAndAppends)
{
    const char text[] = "heat";
    const uint16_t level = 700;
    ZarniCoreDataPointList list;
    list.Append(2, E_TYPE_UINT16, &level, sizeof(level));
    list.Append(3, E_TYPE_STRING, text, 4);
    list.Append(8, E_TYPE_STRING, text, 2);
    // Entry 3 carries "heat" with length 4, so no terminating byte is needed.
    ASSERT_EQ(0, device_.BuildDataPointFromList(list.Head()));
    XDataPoint* temperature = device_.GetDataPointByDPIndex(2);
    EXPECT_EQ(E_TYPE_UINT16, temperature->GetType());
    EXPECT_EQ(700, temperature->GetUINT16Value());
    EXPECT_EQ("Temperature", temperature->GetName());
    EXPECT_EQ("heat", device_.GetDataPointByDPIndex(3)->GetStrValue());
    EXPECT_EQ("he", device_.GetDataPointByDPIndex(8)->GetStrValue());
    EXPECT_EQ(4, device_.GetDataPointCount());
}

// Each malformed list must leave the set byte-for-byte as it was, compared through `Snapshot`.
// Even the first list, whose valid entry for index 2 comes before the bad one, changes nothing. So
// the whole list is checked before any entry is applied.
TEST_F(DeviceSetTest, BadListChangesNothing)
{
    const uint8_t one = 1;
    const uint16_t level = 700;
    std::string before = Snapshot(device_);

    ZarniCoreDataPointList short_value;
    short_value.Append(2, E_TYPE_UINT16, &level, sizeof(level));
    // One byte offered for an INT32 value is too short for the type.
    short_value.Append(9, E_TYPE_INT32, &one, 1);
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, device_.BuildDataPointFromList(short_value.Head()));

    ZarniCoreDataPointList unknown_type;
    // Type code 7 is not one the set accepts.
    unknown_type.Append(2, 7, &level, sizeof(level));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, device_.BuildDataPointFromList(unknown_type.Head()));

    ZarniCoreDataPointList null_value;
    null_value.Append(1, E_TYPE_BOOL, nullptr, 1);
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, device_.BuildDataPointFromList(null_value.Head()));

    // A hand-made node whose next pointer points back at itself. The walk must stop with
    // `ZARNI_ERR_TOO_LARGE` instead of looping forever.
    _tagZarniCore_DataPoint loop{1, E_TYPE_BOOL, &one, 1, -1, nullptr};
    loop.next = &loop;
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, device_.BuildDataPointFromList(&loop));

    EXPECT_EQ(before, Snapshot(device_));
}

// The list built from the set keeps the requested order and drops 7, which the set lacks, leaving
// 2 nodes. Each node's value is the set's own buffer, as the pointer-equality check shows. So the
// list is only valid while `device_` is alive and unchanged.
TEST_F(DeviceSetTest, CoreListBorrowsTheValuesOfTheListedIndexes)
{
    ZarniCoreDataPointList list(device_, {3, 7, 1});
    ASSERT_EQ(2, list.Count());
    _tagZarniCore_DataPoint* first = list.Head();
    int length = 0;
    EXPECT_EQ(device_.GetDataPointByDPIndex(3)->GetVoidValue(length), first->value);
    // The length 4 comes from "auto".
    EXPECT_EQ(4u, first->length);
    EXPECT_EQ(9, first->hwType);
    ASSERT_NE(nullptr, first->next);
    EXPECT_EQ(1, first->next->index);
    EXPECT_EQ(11, first->next->hwType);
    EXPECT_EQ(nullptr, first->next->next);

    // Moving the list keeps its links.
    ZarniCoreDataPointList moved(std::move(list));
    // A set built from the moved-from list's head still gets both values, so moving keeps the node
    // chain and the borrowed pointers.
    XDeviceDataPoint copy;
    ASSERT_EQ(0, copy.BuildDataPointFromList(moved.Head()));
    EXPECT_EQ("auto", copy.GetDataPointByDPIndex(3)->GetStrValue());
    EXPECT_EQ(E_TYPE_BOOL, copy.GetDataPointByDPIndex(1)->GetType());
}

// `ReadDPValueV2` reads index 2's value from the bytes and records the type it announced. The copy
// constructor copies values deeply: changing the copy's string leaves "auto" in the original. The
// copy keeps the value 1 but resets the announced type to -1.
TEST_F(DeviceSetTest, CopyIsDeepAndForgetsTheAnnouncedType)
{
    XByteBuf in = Reader({0x30, 0x04, 0x00, 0x00, 0x00, 0x01});
    ASSERT_NE(nullptr, device_.ReadDPValueV2(in, 2));
    XDeviceDataPoint copy(device_);
    copy.GetDataPointByDPIndex(3)->SetValue("manual");
    EXPECT_EQ("auto", device_.GetDataPointByDPIndex(3)->GetStrValue());
    EXPECT_EQ(E_TYPE_INT32, device_.GetDataPointByDPIndex(2)->GetAppDataType());
    EXPECT_EQ(-1, copy.GetDataPointByDPIndex(2)->GetAppDataType());
    EXPECT_EQ(1, copy.GetDataPointByDPIndex(2)->GetINT32Value());
}

// `Set` is handed a pointer into the point's own byte buffer and must still end with {1, 2, 3}. A
// nullptr with length 3 empties the bytes. After that, `GetVoidValue` returns nullptr and writes 0
// into the length, overwriting the -1.
TEST(DataPointValueTest, ByteArrayFromItselfOrFromNothing)
{
    const unsigned char raw[] = {1, 2, 3};
    XDataPoint blob(4, raw, 3);
    const std::vector<unsigned char>& bytes = blob.GetBytesValue();
    ASSERT_EQ(0, blob.Set(4, bytes.data(), 3));
    EXPECT_EQ((Bytes{1, 2, 3}), blob.GetBytesValue());
    ASSERT_EQ(0, blob.Set(4, static_cast<const unsigned char*>(nullptr), 3));
    EXPECT_TRUE(blob.GetBytesValue().empty());
    int length = -1;
    EXPECT_EQ(nullptr, blob.GetVoidValue(length));
    EXPECT_EQ(0, length);
}

// `Set` with a new index and type replaces the index and type and keeps the name. It also drops
// the old string, so the string getter gives "", and the value length becomes 2, the size of
// int16.
TEST(DataPointValueTest, NewTypeEmptiesTheOldValue)
{
    XDataPoint point(4, "text", 4, "label");
    point.Set(5, int16_t{3});
    EXPECT_EQ(E_TYPE_INT16, point.GetType());
    EXPECT_EQ(5, point.GetIndex());
    EXPECT_EQ("label", point.GetName());
    EXPECT_EQ("", point.GetStrValue());
    EXPECT_EQ(2, point.GetValueLen());
}

// A raw `SetValue` must supply exactly the size of the current type. 4 bytes for a uint32 is
// accepted; 2 bytes is refused and the stored value stays.
TEST(DataPointValueTest, RawValueOfTheCurrentType)
{
    XDataPoint point(4, uint32_t{0});
    const uint32_t value = 0xA1B2C3D4;
    ASSERT_EQ(0, point.SetValue(&value, sizeof(value)));
    EXPECT_EQ(0xA1B2C3D4u, point.GetUINT32Value());
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, point.SetValue(&value, 2));
    EXPECT_EQ(0xA1B2C3D4u, point.GetUINT32Value());
}

// Values at and above the longest one the wire can frame, through every way
// in.
class ValueLimitTest : public ::testing::Test {
protected:
    // `at_limit_` is exactly `kMaxValueLength` characters, the largest accepted. `over_limit_` is
    // one more, the smallest refused.
    std::string at_limit_ = std::string(XDataPoint::kMaxValueLength, 'a');
    std::string over_limit_ = std::string(XDataPoint::kMaxValueLength + 1, 'a');
    LogCapture log_;
};

TEST_F(ValueLimitTest, TextSetters)
{
    XDataPoint point(1, "old", 3);
    EXPECT_EQ(0, point.Set(1, at_limit_.data(), static_cast<int>(at_limit_.size())));
    EXPECT_EQ(at_limit_, point.GetStrValue());
    point.SetValue("old");
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, point.Set(1, over_limit_.data(), static_cast<int>(over_limit_.size())));
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, point.SetValue(over_limit_.c_str()));
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE,
              point.Set(1, E_TYPE_STRING, over_limit_.data(), static_cast<unsigned>(over_limit_.size())));
    EXPECT_EQ("old", point.GetStrValue());

    XDataPoint refused(1, over_limit_.data(), static_cast<int>(over_limit_.size()));
    EXPECT_EQ(E_TYPE_STRING, refused.GetType());
    EXPECT_EQ("", refused.GetStrValue());
}

// The bytes constructor at the limit keeps every byte. An over-long raw `Set` is refused. So is
// Base64 text through `SetValue`, because the decoded length is one over the limit. The value
// stays at the limit afterwards.
TEST_F(ValueLimitTest, ByteArraySetters)
{
    std::vector<unsigned char> big(XDataPoint::kMaxValueLength + 1, 0x5A);
    XDataPoint point(1, big.data(), XDataPoint::kMaxValueLength);
    EXPECT_EQ(static_cast<size_t>(XDataPoint::kMaxValueLength), point.GetBytesValue().size());
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, point.Set(1, big.data(), static_cast<int>(big.size())));
    std::string base64 = ZarniBase64Encode(big.data(), big.size());
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, point.SetValue(base64.c_str()));
    EXPECT_EQ(static_cast<size_t>(XDataPoint::kMaxValueLength), point.GetBytesValue().size());
}

// `AddDataPointFromJson` on an index the set already holds updates that point. An over-long value
// returns nullptr and keeps the previous at-limit text. The bytes point starts empty and stays
// empty after the refused Base64. A name one longer than `kMaxNameLength` is refused too.
TEST_F(ValueLimitTest, JsonValues)
{
    XDeviceDataPoint device;
    device.AddDataPoint(std::make_unique<XDataPoint>(1, "old", 3));
    device.AddDataPoint(std::make_unique<XDataPoint>(2, static_cast<const unsigned char*>(nullptr), 0));
    Json::Value text;
    text["index"] = 1;
    text["type"] = E_JSON_DP_STRING;
    text["value"] = at_limit_;
    EXPECT_NE(nullptr, device.AddDataPointFromJson(text));
    text["value"] = over_limit_;
    EXPECT_EQ(nullptr, device.AddDataPointFromJson(text));
    EXPECT_EQ(at_limit_, device.GetDataPointByDPIndex(1)->GetStrValue());

    std::vector<unsigned char> big(XDataPoint::kMaxValueLength + 1, 0x5A);
    Json::Value blob;
    blob["index"] = 2;
    blob["type"] = E_JSON_DP_BYTES;
    blob["value"] = ZarniBase64Encode(big.data(), big.size());
    EXPECT_EQ(nullptr, device.AddDataPointFromJson(blob));
    EXPECT_TRUE(device.GetDataPointByDPIndex(2)->GetBytesValue().empty());

    Json::Value named;
    named["index"] = 3;
    named["type"] = E_JSON_DP_BYTE;
    named["name"] = std::string(XDataPoint::kMaxNameLength + 1, 'n');
    EXPECT_EQ(nullptr, device.AddDataPointFromJson(named));
}

// Indexes 0 to `kMaxDataPoints`-1 fill the set. After that any add, here one reusing index 1,
// returns `ZARNI_ERR_TOO_LARGE`, and a null point returns `ZARNI_ERR_BAD_ARGUMENT`. A list entry
// for the absent index 300 would need an append, so it is refused as well and the count stays at
// the limit.
TEST(SetLimitTest, SetHoldsAtMostItsLimit)
{
    XDeviceDataPoint device;
    for (int index = 0; index < XDeviceDataPoint::kMaxDataPoints; ++index) {
        ASSERT_EQ(0, device.AddDataPoint(std::make_unique<XDataPoint>(index, uint8_t{0}, false)));
    }
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, device.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{0}, false)));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, device.AddDataPoint(nullptr));
    EXPECT_EQ(XDeviceDataPoint::kMaxDataPoints, device.GetDataPointCount());

    const uint8_t one = 1;
    ZarniCoreDataPointList list;
    list.Append(300, E_TYPE_BYTE, &one, 1);
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, device.BuildDataPointFromList(list.Head()));
    EXPECT_EQ(XDeviceDataPoint::kMaxDataPoints, device.GetDataPointCount());
}

// Parses with jsoncpp's `CharReader`. A parse failure is recorded as a test failure showing the
// text, and whatever value the reader produced is still returned.
Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

// Indexes in the set's vector order, which is insertion order.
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

// `name` becomes the instantiated test's name suffix and `element` is the JSON spliced between the
// two good elements.
struct SpoiltCase {
    const char* name;
    std::string element;
};

class TemplateElementTest : public ::testing::TestWithParam<SpoiltCase> {};

// A platform may add types and members this gateway does not know yet; the
// device keeps every datapoint it can read.
TEST_P(TemplateElementTest, UnreadableElementIsSkippedAndLogged)
{
    // The log is cleared first so that `AnyContains` only sees lines from this read.
    CapturedLog::Clear();
    XDeviceDataPoint set;
    // The read still returns 0. The spoilt element is at array position 1, which is where the
    // logged "element 1" comes from. Index 3 keeps its string type from type 6.
    ASSERT_EQ(0, set.ReadTemplateFromJson(ParseJson(TemplateAround(GetParam().element))));
    EXPECT_EQ((std::vector<int>{1, 3}), Indexes(set));
    EXPECT_EQ("on", set.GetDataPointByDPIndex(1)->GetName());
    EXPECT_EQ(E_TYPE_STRING, set.GetDataPointByDPIndex(3)->GetType());
    EXPECT_TRUE(CapturedLog::AnyContains("XDeviceDataPoint::ReadFromJson element 1 skipped"));
}

// Cases: an unrecognised type code, -1, no type, an index given as text, index 300, a
// 300-character name, a value that does not fit its declared type, and an element that is not an
// object.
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

// When no element is readable the result is `ZARNI_ERR_MALFORMED`, and a top-level object instead
// of an array gives `ZARNI_ERR_BAD_ARGUMENT`. Both leave the existing point 9 untouched.
TEST(TemplateReadTest, NothingReadableLeavesTheSetAsItWas)
{
    XDeviceDataPoint set;
    set.AddDataPoint(std::make_unique<XDataPoint>(9, uint8_t{1}, false, "keep"));
    const std::string before = Snapshot(set);
    EXPECT_EQ(ZARNI_ERR_MALFORMED, set.ReadTemplateFromJson(ParseJson(R"([{"index":2,"type":42},7])")));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, set.ReadTemplateFromJson(ParseJson(R"({"index":1,"type":1})")));
    EXPECT_EQ(before, Snapshot(set));
}

// An empty array is a valid template that replaces the set, so point 9 is dropped and the count is
// 0.
TEST(TemplateReadTest, EmptyTemplateEmptiesTheSet)
{
    XDeviceDataPoint set;
    set.AddDataPoint(std::make_unique<XDataPoint>(9, uint8_t{1}, false, "gone"));
    EXPECT_EQ(0, set.ReadTemplateFromJson(ParseJson("[]")));
    EXPECT_EQ(0, set.GetDataPointCount());
}

// Whole-or-nothing stays the rule of a plain JSON read.
TEST(TemplateReadTest, PlainReadStillRefusesTheWholeArray)
{
    // Unlike the template read, one unreadable element makes `ReadFromJson` refuse the whole array
    // and add no point.
    XDeviceDataPoint set;
    EXPECT_EQ(ZARNI_ERR_MALFORMED,
              set.ReadFromJson(ParseJson(TemplateAround(R"({"index":2,"type":42,"name":"future"})"))));
    EXPECT_EQ(0, set.GetDataPointCount());
}

// The template: a boolean at 1 and a string at 2.
XDeviceDataPoint Template()
{
    XDeviceDataPoint set;
    set.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{0}, true, "on"));
    set.AddDataPoint(std::make_unique<XDataPoint>(2, "idle", 4, "label"));
    return set;
}

// `payload` is the raw entry bytes. `parsed` is the expected indexes in output order, and
// `unknown` is the expected skipped indexes in payload order.
struct KnownCase {
    const char* name;
    Bytes payload;
    std::vector<int> parsed;
    std::vector<int> unknown;
};

class KnownEntriesTest : public ::testing::TestWithParam<KnownCase> {};

// Entries of indexes the template lacks are stepped over by their length,
// wherever they stand, so that the known ones around them are read.
TEST_P(KnownEntriesTest, UnknownIndexesAreSkippedAndNamed)
{
    // `model` is const, so parsing reads the template without changing it. `unknown` is seeded
    // with 99. The expected lists never contain 99, so a successful parse replaces the vector's
    // contents rather than appending.
    const KnownCase& c = GetParam();
    const XDeviceDataPoint model = Template();
    XByteBuf in = Reader(c.payload);
    XDeviceDataPoint parsed;
    std::vector<int> unknown{99};
    ASSERT_EQ(0, model.ParseKnownDataPointsV2(in, parsed, unknown));
    std::vector<int> indexes;
    for (int i = 0; i < parsed.GetDataPointCount(); ++i) {
        indexes.push_back(parsed.GetDataPointInVector(i)->GetIndex());
    }
    EXPECT_EQ(c.parsed, indexes);
    EXPECT_EQ(c.unknown, unknown);
}

// The cases put an unknown entry between known ones, put an unknown string first, and use an
// unknown entry whose type code the reader does not recognise. An all-unknown payload gives an
// empty parsed set, and an all-known payload gives an empty unknown list.
INSTANTIATE_TEST_SUITE_P(
    Payloads, KnownEntriesTest,
    ::testing::Values(
        KnownCase{"UnknownBetweenKnown", {0x01, 0x00, 0x01, 0x01, 0x09, 0x30, 0x04, 0, 0, 0, 7, 0x02, 0x90, 0x01, 'x'},
                  {1, 2}, {9}},
        KnownCase{"UnknownTextFirst", {0x07, 0x90, 0x03, 'a', 'b', 'c', 0x01, 0x00, 0x01, 0x01}, {1}, {7}},
        KnownCase{"UnknownOfAnUnknownType", {0x08, 0xF0, 0x02, 0xAA, 0xBB, 0x02, 0x90, 0x00}, {2}, {8}},
        KnownCase{"OnlyUnknown", {0x09, 0x00, 0x01, 0x05, 0x0A, 0x00, 0x01, 0x06}, {}, {9, 10}},
        KnownCase{"OnlyKnown", {0x02, 0x90, 0x02, 'o', 'n'}, {2}, {}}),
    [](const ::testing::TestParamInfo<KnownCase>& info) { return info.param.name; });

// Skipping does not loosen the reading of the bytes: a payload that is cut
// or contradicts the template is still refused whole.
TEST(KnownEntriesLimits, MalformedPayloadIsRefusedWhole)
{
    // For each refused payload, both outputs must stay exactly as the caller passed them: `parsed`
    // empty and `unknown` still {99}.
    const XDeviceDataPoint model = Template();
    for (const Bytes& payload : {Bytes{0x01, 0x00, 0x01, 0x01, 0x09, 0x90, 0x05, 'a'},
                                 Bytes{0x01, 0x00, 0x01, 0x01, 0x09, 0x00},
                                 Bytes{0x09, 0x00, 0x01, 0x05, 0x01, 0x10, 0x02, 0x00, 0x01}}) {
        XByteBuf in = Reader(payload);
        XDeviceDataPoint parsed;
        std::vector<int> unknown{99};
        EXPECT_EQ(ZARNI_ERR_MALFORMED, model.ParseKnownDataPointsV2(in, parsed, unknown));
        EXPECT_EQ(0, parsed.GetDataPointCount());
        EXPECT_EQ(std::vector<int>{99}, unknown);
    }
}

} // namespace
