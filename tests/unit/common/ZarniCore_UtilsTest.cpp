/*
 * Unit tests for the ZarniCore_Utils string, hex, bit, MAC, timestamp, date, CRC, path and random
 * helpers, mostly table-driven through parameterised suites. Each case type has a PrintTo so a
 * failure names its input. Most tests call the static helpers directly with no set-up; the CRC
 * test calls init_crc_table first, and the byte-randomness test calls SRandom before drawing.
 */
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ZarniCore_Utils.h"

namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
    const char* text;
    const char* separator;
    Pieces pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.text << "\" by \"" << c.separator << '"'; }

class StringSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(StringSplitTest, Pieces)
{
    EXPECT_EQ(GetParam().pieces, ZarniCore_Utils::string_split(GetParam().text, GetParam().separator));
}

// The cases show the splitting rules. Empty text or an empty separator gives no pieces. Empty
// pieces before or between separators are kept, but the piece after a final separator is dropped:
// "a||" gives "a" and one empty piece, "a::b::" gives two pieces.
INSTANTIATE_TEST_SUITE_P(Cases, StringSplitTest,
                         ::testing::Values(SplitCase{"a||b|", "|", {"a", "", "b"}}, SplitCase{"a|b", "|", {"a", "b"}},
                                           SplitCase{"|a", "|", {"", "a"}}, SplitCase{"a||", "|", {"a", ""}},
                                           SplitCase{"|", "|", {""}}, SplitCase{"abc", "|", {"abc"}},
                                           SplitCase{"a::b::", "::", {"a", "b"}}, SplitCase{"", "|", {}},
                                           SplitCase{"abc", "", {}}));

TEST(StringTest, ReplaceFirstOnly)
{
    // string_replace changes only the first match and returns 1, or 0 when the text is absent or
    // the pattern empty. The int overload inserts the number as decimal text, so -42 becomes
    // "-42".
    std::string text = "x-x";
    EXPECT_EQ(1, ZarniCore_Utils::string_replace(text, "x", "yy"));
    EXPECT_EQ("yy-x", text);
    EXPECT_EQ(0, ZarniCore_Utils::string_replace(text, "z", "q"));
    EXPECT_EQ(0, ZarniCore_Utils::string_replace(text, "", "q"));
    EXPECT_EQ(1, ZarniCore_Utils::string_replace(text, "x", -42));
    EXPECT_EQ("yy--42", text);
}

TEST(StringTest, JoinAndCompare)
{
    // string_from_list leaves a trailing separator while string_from_vector does not. The
    // 5000-character format case checks that long output comes back whole rather than cut short.
    EXPECT_EQ("a,b,", ZarniCore_Utils::string_from_list({"a", "b"}, ","));
    EXPECT_EQ("a,b", ZarniCore_Utils::string_from_vector({"a", "b"}, ","));
    EXPECT_EQ("", ZarniCore_Utils::string_from_vector({}, ","));
    EXPECT_TRUE(ZarniCore_Utils::string_compare_no_case("AbC", "aBc"));
    EXPECT_FALSE(ZarniCore_Utils::string_compare_no_case("abc", "abcd"));
    EXPECT_EQ("7:x", ZarniCore_Utils::string_format("%d:%s", 7, "x"));
    EXPECT_EQ(std::string(5000, 'w'), ZarniCore_Utils::string_format("%s", std::string(5000, 'w').c_str()));
}

// topic is the real topic, pattern holds the {device_id} placeholder, and segment is the expected
// extraction, or empty when there is no match.
struct TopicCase {
    std::string topic;
    const char* pattern;
    std::string segment;
};

void PrintTo(const TopicCase& c, std::ostream* os) { *os << c.pattern << " on " << c.topic.size() << " bytes"; }

class TopicScanTest : public ::testing::TestWithParam<TopicCase> {};

TEST_P(TopicScanTest, Segment)
{
    EXPECT_EQ(GetParam().segment, ZarniCore_Utils::topic_scan(GetParam().topic, GetParam().pattern, "{device_id}"));
}

// A match needs the literal parts to agree and the placeholder to cover one non-empty segment
// without '/'. 63 characters are accepted but 64 give empty, so extracted ids are capped below 64.
// A pattern without the placeholder always yields empty here.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopicScanTest,
    ::testing::Values(TopicCase{"$3/abc123", "$3/{device_id}", "abc123"},
                      TopicCase{"$zarni/ptp/p1/device/set", "$zarni/ptp/{device_id}/device/set", "p1"},
                      TopicCase{"$zarni/ptp/p1/other", "$zarni/ptp/{device_id}/device/set", ""},
                      TopicCase{"$4/abc", "$3/{device_id}", ""}, TopicCase{"$3/", "$3/{device_id}", ""},
                      TopicCase{"$3/a/b", "$3/{device_id}", ""}, TopicCase{"$3/abc", "$3/id", ""},
                      TopicCase{"$3/" + std::string(63, 's'), "$3/{device_id}", std::string(63, 's')},
                      TopicCase{"$3/" + std::string(64, 's'), "$3/{device_id}", ""},
                      TopicCase{"$3/" + std::string(200, 's') + "/x", "$3/{device_id}/x", ""}));

TEST(HexTest, BufToHexFormsAndBounds)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
    char out[9];
    // Returns the number of bytes converted. The spaced form "0A FF 00" needs 9 chars with the
    // NUL. The unspaced form needs 6 hex chars plus NUL, so 7 fits and 6 gives -1. A negative
    // input length gives 0.
    EXPECT_EQ(3, ZarniCore_Utils::BufToHex(out, sizeof(out), bytes, 3, true, false));
    EXPECT_STREQ("0A FF 00", out);
    EXPECT_EQ(3, ZarniCore_Utils::BufToHex(out, 7, bytes, 3, false, true));
    EXPECT_STREQ("0aff00", out);
    EXPECT_EQ(-1, ZarniCore_Utils::BufToHex(out, 6, bytes, 3, false, true));
    EXPECT_EQ(0, ZarniCore_Utils::BufToHex(out, sizeof(out), bytes, -1, false, true));
    EXPECT_EQ("0AFF00", ZarniCore_Utils::GetMacHex(bytes, 3));

    char bin[6];
    // BIN2HEX returns the characters written and adds no NUL, so 6 fits exactly and 5 gives -1.
    EXPECT_EQ(6, ZarniCore_Utils::BIN2HEX(bytes, 3, bin, sizeof(bin)));
    EXPECT_EQ("0aff00", std::string(bin, 6));
    EXPECT_EQ(-1, ZarniCore_Utils::BIN2HEX(bytes, 3, bin, 5));
}

struct HexCase {
    const char* text;
    int capacity;
    int result;
    std::vector<unsigned char> bytes;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text << "\" into " << c.capacity; }

class HexToBufTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexToBufTest, Converts)
{
    unsigned char out[8];
    memset(out, 0xEE, sizeof(out));
    int capacity = GetParam().capacity;
    // Returns 0 on success, -1 for an odd length, -2 when capacity is too small and -3 for a
    // non-hex character. On success capacity is replaced by the bytes written, so "0a1B" sets it
    // to 2; on failure it is unchanged.
    EXPECT_EQ(GetParam().result, ZarniCore_Utils::HexToBuf(GetParam().text, out, capacity));
    if (GetParam().result == 0) {
        EXPECT_EQ(GetParam().bytes, std::vector<unsigned char>(out, out + capacity));
    } else {
        EXPECT_EQ(GetParam().capacity, capacity);
    }
    // Bytes at and past the original capacity must keep their 0xEE fill, so nothing is written
    // beyond it.
    for (int i = GetParam().capacity; i < 8; ++i) {
        EXPECT_EQ(0xEE, out[i]) << "written past the capacity at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HexToBufTest,
                         ::testing::Values(HexCase{"0a1B", 8, 0, {0x0A, 0x1B}}, HexCase{"0a1", 8, -1, {}},
                                           HexCase{"0a1B", 1, -2, {}}, HexCase{"0a1B", 2, 0, {0x0A, 0x1B}},
                                           HexCase{"zz", 8, -3, {}}, HexCase{"", 8, 0, {}}));

TEST(BitTest, SetAndTest)
{
    uint8_t byte = 0;
    ZarniCore_Utils::SetBit(byte, 0);
    ZarniCore_Utils::SetBit(byte, 7);
    // Positions outside 0..7 are ignored, so 8 and -1 leave the byte at 0x81 (bits 0 and 7);
    // BitIsSet returns false for them even on 0xFF.
    ZarniCore_Utils::SetBit(byte, 8);
    ZarniCore_Utils::SetBit(byte, -1);
    EXPECT_EQ(0x81, byte);
    EXPECT_TRUE(ZarniCore_Utils::BitIsSet(byte, 7));
    EXPECT_FALSE(ZarniCore_Utils::BitIsSet(byte, 1));
    EXPECT_FALSE(ZarniCore_Utils::BitIsSet(0xFF, 8));
    EXPECT_FALSE(ZarniCore_Utils::BitIsSet(0xFF, -1));
}

struct MacCase {
    const char* text;
    int result;
};

void PrintTo(const MacCase& c, std::ostream* os) { *os << (c.text ? std::string(c.text) : std::string("null")); }

class MacValidTest : public ::testing::TestWithParam<MacCase> {};

TEST_P(MacValidTest, Verdict) { EXPECT_EQ(GetParam().result, ZarniCore_Utils::is_mac_valid(GetParam().text)); }

// The verdicts: 0 for even-length hex from 6 to 64 characters after trimming surrounding spaces,
// -2 for null, -3 above 64 characters, -4 for the odd length 5. -1 is for empty text, four digits,
// a non-hex character or a colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacValidTest,
    ::testing::Values(MacCase{"A1B2C3D4E5F6", 0}, MacCase{"  a1b2c3  ", 0}, MacCase{"a1b2c", -4}, MacCase{"a1b2", -1},
                      MacCase{"a1b2g3", -1}, MacCase{nullptr, -2}, MacCase{"", -1}, MacCase{"0102:30405", -1},
                      MacCase{"0123456789012345678901234567890123456789012345678901234567890123", 0},
                      MacCase{"01234567890123456789012345678901234567890123456789012345678901234", -3}));

struct StampCase {
    const char* text;
    int64_t value;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class TsStringTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(TsStringTest, Value) { EXPECT_EQ(GetParam().value, ZarniCore_Utils::TsStringToMillisecond(GetParam().text)); }

// Only exactly 13 decimal digits parse. Twelve or fourteen digits, a non-digit, a leading minus or
// empty text all give 0, which is also the error result.
INSTANTIATE_TEST_SUITE_P(Cases, TsStringTest,
                         ::testing::Values(StampCase{"1700000000123", 1700000000123LL},
                                           StampCase{"9999999999999", 9999999999999LL}, StampCase{"170000000012", 0},
                                           StampCase{"17000000001234", 0}, StampCase{"17000000001x3", 0},
                                           StampCase{"-700000000123", 0}, StampCase{"", 0}));

TEST(TimeTest, BadTimestampIsLogged)
{
    LogCapture log;
    EXPECT_EQ(0, ZarniCore_Utils::TsStringToMillisecond("17000000001x3"));
    // A rejected timestamp is also logged with the offending text in brackets.
    EXPECT_TRUE(log.Saw("timestamp[17000000001x3] format is error!"));
}

TEST(TimeTest, DateTextsHaveTheirForms)
{
    std::string one;
    std::string two;
    std::string three;
    ZarniCore_Utils::GetCurrentDateString(one);
    ZarniCore_Utils::GetCurrentDateString2(two);
    ZarniCore_Utils::GetCurrentDateString3(three);
    // The three forms differ: milliseconds after a space, milliseconds after an underscore, and
    // whole seconds.
    EXPECT_TRUE(std::regex_match(one, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << one;
    EXPECT_TRUE(std::regex_match(two, std::regex(R"(\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d\.\d{3})"))) << two;
    EXPECT_TRUE(std::regex_match(three, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << three;

    // Reading the third form back must land within 2 seconds of now, allowing for a clock tick
    // between the calls.
    time_t parsed = ZarniCore_Utils::ConvertStrtoTime(three);
    EXPECT_LE(std::llabs(ZarniCore_Utils::GetSecondsFrom1970() - parsed), 2);
}

TEST(TimeTest, ParsesAndCompares)
{
    // The result is first minus second in seconds: one hour, one minute and one second is 3661, a
    // day earlier is -86400; unparsable text gives -1.
    EXPECT_EQ(3661, ZarniCore_Utils::CompareDateSecondsCount("2024-01-10 11:01:01", "2024-01-10 10:00:00"));
    EXPECT_EQ(-86400, ZarniCore_Utils::CompareDateSecondsCount("2024-01-09 10:00:00", "2024-01-10 10:00:00"));
    EXPECT_EQ(-1, ZarniCore_Utils::ConvertStrtoTime("not a date"));
}

TEST(TimeTest, ClocksAgree)
{
    int64_t ms = ZarniCore_Utils::GetMillisecondFrom1970();
    EXPECT_LE(std::llabs(ms / 1000 - ZarniCore_Utils::GetSecondsFrom1970()), 1);
    // GetNowTicks must be within 1000 of the millisecond clock cut to 32 bits.
    EXPECT_LE(std::llabs(static_cast<int64_t>(ZarniCore_Utils::GetNowTicks() - static_cast<uint32_t>(ms))), 1000);
    // hour and minute start at -1 so a value the call never sets fails the range check.
    int month = 0, day = 0, hour = -1, minute = -1;
    ZarniCore_Utils::GetCurrentHourAndMin(month, day, hour, minute);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 && minute >= 0 &&
                minute < 60);
}

TEST(TimeTest, SleepsAtLeastTheTime)
{
    auto start = std::chrono::steady_clock::now();
    ZarniCore_Utils::ms_sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(CrcTest, StandardCheckValue)
{
    // The table is built first. 0xCBF43926 is the standard CRC-32 check value for "123456789" and
    // empty input gives 0. Passing the CRC of "1234" as the third argument continues it, so the
    // chunked result equals the whole.
    ZarniCore_Utils::init_crc_table();
    EXPECT_EQ(0xCBF43926u, ZarniCore_Utils::CRC32("123456789", 9));
    EXPECT_EQ(0u, ZarniCore_Utils::CRC32("", 0));
    uint32_t first = ZarniCore_Utils::CRC32("1234", 4);
    EXPECT_EQ(0xCBF43926u, ZarniCore_Utils::CRC32("56789", 5, first));
}

TEST(ModulePathTest, DirectoryOfThisProgram)
{
    char self[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    std::string exe(self, static_cast<size_t>(length));
    std::string with_slash = exe.substr(0, exe.rfind('/') + 1);
    // GetModuleFilePath(1) is the executable's directory with a trailing slash and
    // GetModuleFilePath(0) the same without it.
    EXPECT_EQ(with_slash, ZarniCore_Utils::GetModuleFilePath(1));
    EXPECT_EQ(with_slash.substr(0, with_slash.size() - 1), ZarniCore_Utils::GetModuleFilePath(0));
}

struct RangeCase {
    int min;
    int max;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.min << ".." << c.max; }

class RandomRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RandomRangeTest, StaysWithinBounds)
{
    // Bounds may come in either order; values must stay inclusive within them. This includes the
    // full int range and INT_MAX edges, where high - low + 1 would overflow int.
    int low = std::min(GetParam().min, GetParam().max);
    int high = std::max(GetParam().min, GetParam().max);
    for (int i = 0; i < 2000; ++i) {
        int value = ZarniCore_Utils::GetRandom(GetParam().min, GetParam().max);
        ASSERT_GE(value, low);
        ASSERT_LE(value, high);
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, RandomRangeTest,
                         ::testing::Values(RangeCase{1000, 9000}, RangeCase{1, 9000}, RangeCase{5, 5}, RangeCase{9, 1},
                                           RangeCase{-3, 3}, RangeCase{INT_MIN, INT_MAX},
                                           RangeCase{INT_MAX - 1, INT_MAX}));

TEST(RandomTest, BothEndsOfARangeAreReached)
{
    std::set<int> seen;
    for (int i = 0; i < 500 && seen.size() < 3; ++i) {
        seen.insert(ZarniCore_Utils::GetRandom(0, 2));
    }
    // Both ends are inclusive, so 500 draws from 0..2 are expected to see all three values.
    EXPECT_EQ((std::set<int>{0, 1, 2}), seen);
}

TEST(RandomTest, BytesAndWordsVary)
{
    ZarniCore_Utils::SRandom();
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_EQ(0, ZarniCore_Utils::GetRandomBytes(a, sizeof(a)));
    ASSERT_EQ(0, ZarniCore_Utils::GetRandomBytes(b, sizeof(b)));
    // Two 32-byte draws must differ, and 16 words must give at least 15 distinct values.
    EXPECT_NE(0, memcmp(a, b, sizeof(a)));
    std::set<uint32_t> words;
    for (int i = 0; i < 16; ++i) {
        words.insert(ZarniCore_Utils::GetRandomUINT32());
    }
    EXPECT_GT(words.size(), 14u);
}

} // namespace
