#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataPointTestSupport.h"
#include "ZarniResult.h"

namespace {

// The template: a boolean at 1 and a string at 2.
XDeviceDataPoint Template()
{
    XDeviceDataPoint set;
    set.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{0}, true, "on"));
    set.AddDataPoint(std::make_unique<XDataPoint>(2, "idle", 4, "label"));
    return set;
}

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
