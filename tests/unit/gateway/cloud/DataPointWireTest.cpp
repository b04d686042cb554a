/*
 * Checks the binary V2 form of datapoints: each entry is an index byte, a two-byte big-endian flag
 * with the type in the high nibble and the length in the low twelve bits, then the value bytes.
 * Points are written through EntryOf and read back against a template set with
 * ParseDataPointSetV2, ParseDataPointFromBuffer or ReadDPValueV2. Blocks put a flag byte, an
 * optional eight-byte time and an optional name before the entries; DeviceDataPointV2WithFlagTime
 * writes them and XDataPointBlock::Read reads them. Failed parses must hand out nothing and leave
 * the template unchanged.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "DataPointTestSupport.h"
#include "XDataPointBlock.h"

namespace {

struct ExampleCase {
    const char* name;
    std::function<std::unique_ptr<XDataPoint>()> make;
    Bytes entry;
};

void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.name; }

class WireExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(WireExampleTest, EncodesAndDecodesExactly)
{
    auto point = GetParam().make();
    EXPECT_EQ(GetParam().entry, EntryOf(*point));

    XDeviceDataPoint device;
    // The decoding set holds a bare point of the same index and type, and false keeps the parse
    // from creating points, so the entry is read against that template.
    device.AddDataPoint(XDataPoint::Create(point->GetIndex(), point->GetType(), ""));
    XByteBuf in = Reader(GetParam().entry);
    XDeviceDataPoint parsed;
    ASSERT_EQ(0, device.ParseDataPointSetV2(in, parsed, false));
    ASSERT_EQ(1, parsed.GetDataPointCount());
    EXPECT_TRUE(SameValue(*point, *parsed.GetDataPointInVector(0)));
    EXPECT_EQ(0, in.Remaining());
}

// For example UInt16 at index 3 is 03, flag 0x2002 (nibble 2, length 2), then 0x1234 high byte
// first; float 1.5 goes as its bits 3FC00000; boolean shares nibble 0 with byte; string uses
// nibble 9 and bytes A, with length 0 for empty values.
INSTANTIATE_TEST_SUITE_P(
    Examples, WireExampleTest,
    ::testing::Values(
        ExampleCase{"UInt16", [] { return std::make_unique<XDataPoint>(3, uint16_t{0x1234}); },
                    {0x03, 0x20, 0x02, 0x12, 0x34}},
        ExampleCase{"Float", [] { return std::make_unique<XDataPoint>(1, 1.5f); },
                    {0x01, 0x70, 0x04, 0x3F, 0xC0, 0x00, 0x00}},
        ExampleCase{"Bool", [] { return std::make_unique<XDataPoint>(0, uint8_t{1}, true); }, {0x00, 0x00, 0x01, 0x01}},
        ExampleCase{"String", [] { return std::make_unique<XDataPoint>(5, "ab", 2); }, {0x05, 0x90, 0x02, 'a', 'b'}},
        ExampleCase{"EmptyString", [] { return std::make_unique<XDataPoint>(5, "", 0); }, {0x05, 0x90, 0x00}},
        ExampleCase{"EmptyBytes",
                    [] { return std::make_unique<XDataPoint>(5, static_cast<const unsigned char*>(nullptr), 0); },
                    {0x05, 0xA0, 0x00}}),
    [](const ::testing::TestParamInfo<ExampleCase>& info) { return std::string(info.param.name); });

TEST(WireIndexTest, OnlyTheLowByteTravels)
{
    // Index 0x1FF goes out as 0xFF.
    EXPECT_EQ((Bytes{0xFF, 0x00, 0x01, 0x09}), EntryOf(XDataPoint(0x1FF, uint8_t{9}, false)));
}

TEST(DataPointFlagTest, LengthFlagHelpers)
{
    LogCapture log;
    // The flag is the type nibble shifted left twelve bits, ORed with the length: UINT16 of length
    // 2 gives 0x2002.
    EXPECT_EQ(0x2002, XDataPoint::GetLengthFlag(E_TYPE_UINT16, 2));
    EXPECT_EQ(0x0001, XDataPoint::GetLengthFlag(E_TYPE_BOOL, 1));
    EXPECT_EQ(0, XDataPoint::GetLengthFlag(7, 1));
    // The field cannot hold it: no flag rather than a wrong one.
    EXPECT_EQ(0, XDataPoint::GetLengthFlag(E_TYPE_STRING, 0x1000));
    EXPECT_EQ(0x0FFF, XDataPoint::GetLengthFromFlag(0x9FFF));

    // Nibble 0 with length 1 decodes as a byte; nibbles 5 and B decode to -1, and a zero flag
    // gives -1 with a log line.
    EXPECT_EQ(E_TYPE_BYTE, XDataPoint::GetTypeFromLengthFlag(0x0001));
    EXPECT_EQ(E_TYPE_BYTES, XDataPoint::GetTypeFromLengthFlag(0xA003));
    EXPECT_EQ(-1, XDataPoint::GetTypeFromLengthFlag(0x5004));
    EXPECT_EQ(-1, XDataPoint::GetTypeFromLengthFlag(0xB001));
    EXPECT_EQ(-1, XDataPoint::GetTypeFromLengthFlag(0));
    EXPECT_TRUE(log.Saw("\nCan't get type from length 0"));
}

TEST(DataPointFlagTest, UnusedAndForeignCodesConvertToMinusOne)
{
    // Each listed code lacks a counterpart in the other numbering and maps to -1.
    for (int code : {0, 7, 11, -1}) {
        EXPECT_EQ(-1, CoreDataPointTypeToJsonDPType(code)) << code;
        EXPECT_EQ(-1, XDataPoint::GetHWDataPointType(code)) << code;
    }
    for (int code : {0, 10, -1}) {
        EXPECT_EQ(-1, JsonDPTypeToCoreDataPointType(code)) << code;
    }
}

TEST(AnnouncedTypeTest, ByteAnnouncedForABooleanFits)
{
    XDataPoint flag(4, uint8_t{0}, true);
    XByteBuf in = Reader({0x01});
    // ReadValueV2 takes the flag separately and reads only the value bytes.
    ASSERT_EQ(0, flag.ReadValueV2(0x0001, in));
    EXPECT_TRUE(flag.GetBoolValue());
    EXPECT_TRUE(flag.IsAppDataTypeTrue());
}

TEST(AnnouncedTypeTest, OwnWidthIsReadAndTheMismatchRecorded)
{
    XDataPoint level(4, int16_t{0});
    XByteBuf in = Reader({0x01, 0x02});
    // Flag 0x3002 announces an int32 of two bytes; the int16 point still reads two bytes as its
    // own 0x0102 and marks the announced type as not matching.
    ASSERT_EQ(0, level.ReadValueV2(0x3002, in));
    EXPECT_EQ(0x0102, level.GetINT16Value());
    EXPECT_EQ(E_TYPE_INT32, level.GetAppDataType());
    EXPECT_FALSE(level.IsAppDataTypeTrue());
}

TEST(AnnouncedTypeTest, NibbleTableAndOutOfRangeNibbles)
{
    XDataPoint point;
    EXPECT_EQ(-1, point.GetAppDataType());
    // Nibbles 0 to 11 map onto core types, several to the same one; a default point reports -1.
    const int expected[] = {E_TYPE_BYTE,  E_TYPE_INT16, E_TYPE_UINT16, E_TYPE_INT32, E_TYPE_UINT32, E_TYPE_INT32,
                            E_TYPE_UINT32, E_TYPE_FLOAT, E_TYPE_FLOAT,  E_TYPE_STRING, E_TYPE_BYTES, E_TYPE_BOOL};
    for (int nibble = 0; nibble < 12; ++nibble) {
        point.SetAppDataType(nibble);
        EXPECT_EQ(expected[nibble], point.GetAppDataType()) << nibble;
    }
    // Nibble 12 leaves the reported type at bool, as nibble 11 set it just before.
    point.SetAppDataType(12);
    EXPECT_EQ(E_TYPE_BOOL, point.GetAppDataType());
}

TEST(AnnouncedTypeTest, NonZeroByteForABooleanIsTrue)
{
    XDataPoint flag(4, uint8_t{0}, true);
    XByteBuf in = Reader({0x02});
    ASSERT_EQ(0, flag.ReadValueV2(0x0001, in));
    EXPECT_EQ(1, flag.GetByteValue());
}

class SetParseTest : public ::testing::Test {
protected:
    SetParseTest()
    {
        device_.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{0}, true, "switch"));
        device_.AddDataPoint(std::make_unique<XDataPoint>(2, "idle", 4, "mode"));
    }

    XDeviceDataPoint device_;
    LogCapture log_;
};

TEST_F(SetParseTest, EntriesComeInPayloadOrderAndARepeatedIndexKeepsTheLast)
{
    // Index 2 comes twice: parsed keeps it in first place with the last value x, while device_
    // still holds idle.
    XByteBuf in = Reader({0x02, 0x90, 0x02, 'o', 'n', 0x01, 0x00, 0x01, 0x01, 0x02, 0x90, 0x01, 'x'});
    XDeviceDataPoint parsed;
    ASSERT_EQ(0, device_.ParseDataPointSetV2(in, parsed, false));
    ASSERT_EQ(2, parsed.GetDataPointCount());
    EXPECT_EQ("x", parsed.GetDataPointInVector(0)->GetStrValue());
    EXPECT_TRUE(parsed.GetDataPointInVector(1)->GetBoolValue());
    EXPECT_EQ("idle", device_.GetDataPointByDPIndex(2)->GetStrValue());
}

TEST_F(SetParseTest, EmptyPayloadGivesAnEmptySet)
{
    XByteBuf in = Reader({});
    XDeviceDataPoint parsed;
    EXPECT_EQ(0, device_.ParseDataPointSetV2(in, parsed, false));
    EXPECT_EQ(0, parsed.GetDataPointCount());
}

TEST_F(SetParseTest, UnknownIndexEndsTheParseWithNothingHandedOut)
{
    XByteBuf in = Reader({0x01, 0x00, 0x01, 0x01, 0x09, 0x00, 0x01, 0x05});
    XDeviceDataPoint parsed;
    // Index 9 is not in the template and nothing is created, so the whole parse fails and even
    // index 1 before it is dropped.
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.ParseDataPointSetV2(in, parsed, false));
    EXPECT_EQ(0, parsed.GetDataPointCount());
    EXPECT_TRUE(log_.Saw("ReadDPValueV2 index:9 dp is null!"));
}

TEST_F(SetParseTest, UnknownAnnouncedTypeIsRefusedWhenCreating)
{
    // Nibble 5 and a zero flag both decode to no type, so creating index 9 fails as MALFORMED.
    for (const Bytes& payload : {Bytes{0x09, 0x50, 0x01, 0x05}, Bytes{0x09, 0x00, 0x00}}) {
        XByteBuf in = Reader(payload);
        XDeviceDataPoint parsed;
        EXPECT_EQ(ZARNI_ERR_MALFORMED, device_.ParseDataPointSetV2(in, parsed, true));
        EXPECT_EQ(0, parsed.GetDataPointCount());
    }
    EXPECT_TRUE(log_.Saw("Can not add datapoint from buffer with unknown type."));
}

TEST_F(SetParseTest, ParseDataPointFromBufferCreatesOrUpdatesInPlace)
{
    // The first entry updates index 2 in place; the second creates index 10 as a uint16 of 0x0100,
    // that is 256.
    XByteBuf in = Reader({0x02, 0x90, 0x02, 'o', 'n', 0x0A, 0x20, 0x02, 0x01, 0x00});
    XDataPoint* mode = device_.ParseDataPointFromBuffer(in);
    ASSERT_EQ(device_.GetDataPointByDPIndex(2), mode);
    EXPECT_EQ("on", mode->GetStrValue());
    XDataPoint* added = device_.ParseDataPointFromBuffer(in);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(E_TYPE_UINT16, added->GetType());
    EXPECT_EQ(256, added->GetUINT16Value());
    EXPECT_EQ(3, device_.GetDataPointCount());
}

TEST_F(SetParseTest, ParseDataPointFromBufferAddsNothingForABadEntry)
{
    std::string before = Snapshot(device_);
    // An unknown nibble, a value cut short, a string declaring 5 bytes with 2 present, and a flag
    // missing its second byte each give null.
    for (const Bytes& payload : {Bytes{0x0A, 0x50, 0x01, 0x05}, Bytes{0x0A, 0x30, 0x04, 0x00, 0x00},
                                 Bytes{0x02, 0x90, 0x05, 'o', 'n'}, Bytes{0x0A, 0x30}}) {
        XByteBuf in = Reader(payload);
        EXPECT_EQ(nullptr, device_.ParseDataPointFromBuffer(in));
    }
    EXPECT_EQ(before, Snapshot(device_));
}

TEST_F(SetParseTest, ReadDPValueV2ReadsIntoTheSetOrLeavesTheCursor)
{
    // ReadDPValueV2 starts at the flag of the index it is given; an index absent from the set
    // returns null without moving the cursor.
    XByteBuf absent = Reader({0x00, 0x01, 0x01});
    EXPECT_EQ(nullptr, device_.ReadDPValueV2(absent, 9));
    EXPECT_EQ(0, absent.BufferOffset());

    XByteBuf short_text = Reader({0x90, 0x08, 'a'});
    EXPECT_EQ(nullptr, device_.ReadDPValueV2(short_text, 2));
    EXPECT_EQ("idle", device_.GetDataPointByDPIndex(2)->GetStrValue());

    // A good read consumes only flag and value, leaving the trailing 0x33.
    XByteBuf good = Reader({0x90, 0x01, 'a', 0x33});
    EXPECT_EQ(device_.GetDataPointByDPIndex(2), device_.ReadDPValueV2(good, 2));
    EXPECT_EQ("a", device_.GetDataPointByDPIndex(2)->GetStrValue());
    EXPECT_EQ(1, good.Remaining());
}

TEST_F(SetParseTest, LongestValueTravels)
{
    std::string text(XDataPoint::kMaxValueLength, 'q');
    XDataPoint big(2, text.data(), static_cast<int>(text.size()));
    Bytes entry = EntryOf(big);
    ASSERT_EQ(static_cast<size_t>(3 + XDataPoint::kMaxValueLength), entry.size());
    // The longest value fills all twelve length bits, flag 0x9FFF, so kMaxValueLength is 0x0FFF.
    EXPECT_EQ(0x9F, entry[1]);
    EXPECT_EQ(0xFF, entry[2]);
    XByteBuf in = Reader(entry);
    XDeviceDataPoint parsed;
    ASSERT_EQ(0, device_.ParseDataPointSetV2(in, parsed, false));
    EXPECT_EQ(text, parsed.GetDataPointInVector(0)->GetStrValue());
}

class BlockTest : public ::testing::Test {
protected:
    BlockTest()
    {
        device_.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{1}, true));
        device_.AddDataPoint(std::make_unique<XDataPoint>(3, uint16_t{0x1234}));
    }

    XDeviceDataPoint device_;
    LogCapture log_;
};

TEST_F(BlockTest, TimeStampFollowsTheFlagHighWordFirst)
{
    XByteBuf out;
    ASSERT_EQ(0, out.WriteByte(0xEE)); // appended after what is there
    // The return counts only the bytes added after 0xEE: flag 1, time 8, entry 3 is 5 and entry 1
    // is 4, giving 18; entries follow the requested order.
    EXPECT_EQ(1 + 8 + 5 + 4, device_.DeviceDataPointV2WithFlagTime(0x68, {3, 1}, out, 0x0000018C12345678ull));
    EXPECT_EQ((Bytes{0xEE, 0x68, 0x00, 0x00, 0x01, 0x8C, 0x12, 0x34, 0x56, 0x78, 0x03, 0x20, 0x02, 0x12, 0x34, 0x01,
                     0x00, 0x01, 0x01}),
              Content(out));
}

TEST_F(BlockTest, NoTimeClearsTheTimeBit)
{
    XByteBuf out;
    EXPECT_EQ(5, device_.DeviceDataPointV2WithFlagTime(0x68, {1}, out, 0));
    // With time 0 the 0x08 bit is cleared, 0x68 becomes 0x60, and no time bytes are written.
    EXPECT_EQ((Bytes{0x60, 0x01, 0x00, 0x01, 0x01}), Content(out));
}

TEST_F(BlockTest, MissingIndexIsSkippedWithAWarning)
{
    XByteBuf out;
    // A block whose only index is missing is just its flag byte.
    EXPECT_EQ(1, device_.DeviceDataPointV2WithFlagTime(0x70, {9}, out, 0));
    EXPECT_EQ((Bytes{0x70}), Content(out));
    EXPECT_TRUE(log_.Saw("DeviceDataPointV2WithFlagTime require index 9 not found"));
}

TEST_F(BlockTest, WrittenBlockReadsBack)
{
    XByteBuf out;
    ASSERT_GT(device_.DeviceDataPointV2WithFlagTime(0x78, {1, 3}, out, 1700000000123ull), 0);
    XByteBuf in = Reader(Content(out));
    XDataPointBlock block;
    ASSERT_EQ(0, block.Read(in, device_, false));
    EXPECT_EQ(0x78, block.GetFlag());
    EXPECT_EQ(1700000000123ull, block.GetTime());
    ASSERT_EQ(2, block.GetDataPoints().GetDataPointCount());
    EXPECT_EQ(0x1234, block.GetDataPoints().GetDataPointByDPIndex(3)->GetUINT16Value());
}

TEST_F(BlockTest, NameFollowsTheFlag)
{
    // Flag 0xE0 carries a name: a two-byte length of 4 and the text hall come before the entries.
    XByteBuf in = Reader({0xE0, 0x00, 0x04, 'h', 'a', 'l', 'l', 0x03, 0x20, 0x02, 0x00, 0x07});
    XDataPointBlock block;
    ASSERT_EQ(0, block.Read(in, device_, false));
    EXPECT_TRUE(block.HasName());
    EXPECT_EQ("hall", block.GetName());
    EXPECT_EQ(7, block.GetDataPoints().GetDataPointByDPIndex(3)->GetUINT16Value());
}

struct BadBlock {
    const char* name;
    Bytes payload;
    int result;
};

void PrintTo(const BadBlock& c, std::ostream* os) { *os << c.name; }

class BadBlockTest : public BlockTest, public ::testing::WithParamInterface<BadBlock> {};

TEST_P(BadBlockTest, IsRefusedWhole)
{
    XByteBuf in = Reader(GetParam().payload);
    XDataPointBlock block;
    // Whatever the failure, the block keeps flag 0, no name and no points.
    EXPECT_EQ(GetParam().result, block.Read(in, device_, true));
    EXPECT_EQ(0, block.GetFlag());
    EXPECT_EQ("", block.GetName());
    EXPECT_EQ(0, block.GetDataPoints().GetDataPointCount());
}

// Flag 0x40 gives FORMAT_NOT_SUPPORTED, a name length of 0x0100 gives TOO_LARGE, and each cut
// name, time or entry gives MALFORMED.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BadBlockTest,
    ::testing::Values(BadBlock{"Empty", {}, ZARNI_ERR_MALFORMED},
                      BadBlock{"NotV2", {0x40, 0x01, 0x00, 0x01, 0x01}, ZARNI_ERR_FORMAT_NOT_SUPPORTED},
                      BadBlock{"BytesWithoutDatapoints", {0x20, 0x01}, ZARNI_ERR_MALFORMED},
                      BadBlock{"NameRunsPastTheEnd", {0xE0, 0x00, 0x09, 'h', 'a'}, ZARNI_ERR_MALFORMED},
                      BadBlock{"NameLengthCut", {0xE0, 0x00}, ZARNI_ERR_MALFORMED},
                      BadBlock{"NameTooLong", {0xE0, 0x01, 0x00}, ZARNI_ERR_TOO_LARGE},
                      BadBlock{"TimeCut", {0x68, 0x00, 0x00, 0x01, 0x8C, 0x12}, ZARNI_ERR_MALFORMED},
                      BadBlock{"EntryCut", {0x60, 0x01, 0x00, 0x01, 0x01, 0x03, 0x20, 0x02, 0x12}, ZARNI_ERR_MALFORMED}),
    [](const ::testing::TestParamInfo<BadBlock>& info) { return std::string(info.param.name); });

TEST(BlockLimitTest, TooLargeBlockAndBufferAreRefusedWithNothingAppended)
{
    XDeviceDataPoint device;
    std::string text(XDataPoint::kMaxValueLength, 'z');
    for (int index = 0; index < 3; ++index) {
        device.AddDataPoint(std::make_unique<XDataPoint>(index, text.data(), static_cast<int>(text.size())));
    }
    XByteBuf out;
    ASSERT_EQ(0, out.WriteByte(0x11));
    // Three entries of 3 + 0x0FFF bytes exceed the block limit, written either way, and nothing
    // follows the 0x11 already there.
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, device.DeviceDataPointV2WithFlagTime(0x60, {0, 1, 2}, out, 0));
    EXPECT_EQ(ZARNI_ERR_TOO_LARGE, device.DeviceDataPointV2(out));
    EXPECT_EQ((Bytes{0x11}), Content(out));
    // One entry of the longest value always fits, with a time stamp.
    EXPECT_EQ(1 + 8 + 3 + XDataPoint::kMaxValueLength, device.DeviceDataPointV2WithFlagTime(0x68, {2}, out, 1));
}

TEST(DeviceBufferTest, AllEntriesInSetOrderOrOneEntry)
{
    XDeviceDataPoint device;
    device.AddDataPoint(std::make_unique<XDataPoint>(3, uint16_t{0x1234}));
    device.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{1}, true));
    XByteBuf all;
    // Entries follow set order (3 was added first), not index order: 5 + 4 gives 9 bytes.
    EXPECT_EQ(9, device.DeviceDataPointV2(all));
    EXPECT_EQ((Bytes{0x03, 0x20, 0x02, 0x12, 0x34, 0x01, 0x00, 0x01, 0x01}), Content(all));
    EXPECT_EQ(9, device.GetTotalDataPointLengthV2());
    EXPECT_EQ(4, device.GetDatePointLengthV2(1));
    EXPECT_EQ(0, device.GetDatePointLengthV2(-1));
    EXPECT_EQ(0, device.GetDatePointLengthV2(8));

    XByteBuf one;
    EXPECT_EQ(4, device.DeviceDataPointV2(1, one));
    EXPECT_EQ((Bytes{0x01, 0x00, 0x01, 0x01}), Content(one));
    // An absent index returns an error code rather than writing nothing.
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device.DeviceDataPointV2(8, one));
}

} // namespace
