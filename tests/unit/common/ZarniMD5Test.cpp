/*
 * Checks the MD5 helpers against the RFC 1321 test suite vectors, both through the one-shot
 * ZarniCore_Utils wrappers and through a ZarniMD5 stream fed one byte per Update call. Further
 * tests pin three rules: the 32-bit helper hashes the value's bytes most significant first, null
 * arguments return -1 without touching the output, and a stream must be restarted with Init after
 * Final.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "ZarniCore_Utils.h"
#include "ZarniMD5.h"

namespace {

struct Md5Vector {
    const char* text;
    const char* digest;
};

// Prints only the input text, so a failing case is named by its message rather than by raw struct
// bytes.
void PrintTo(const Md5Vector& v, std::ostream* os) { *os << '"' << v.text << '"'; }

class Md5VectorTest : public ::testing::TestWithParam<Md5Vector> {};

TEST_P(Md5VectorTest, MatchesRfc1321)
{
    const std::string text = GetParam().text;
    EXPECT_EQ(GetParam().digest, ZarniCore_Utils::md5_hex_32(text));
    // The 16-character form is characters 8 to 23 of the 32-character digest, that is, its middle
    // eight bytes.
    EXPECT_EQ(std::string(GetParam().digest).substr(8, 16), ZarniCore_Utils::md5_hex_16(text));

    // the same digest fed one byte at a time
    ZarniMD5 md5;
    for (char c : text) {
        ASSERT_EQ(0, md5.Update(&c, 1));
    }
    std::string upper;
    ASSERT_EQ(0, md5.FinalHex(upper));
    std::string expected = GetParam().digest;
    for (char& c : expected) {
        c = static_cast<char>(toupper(c));
    }
    // FinalHex yields upper-case hex, so the lower-case vector is raised before comparing.
    EXPECT_EQ(expected, upper);
}

INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5VectorTest,
                         ::testing::Values(Md5Vector{"", "d41d8cd98f00b204e9800998ecf8427e"},
                                           Md5Vector{"a", "0cc175b9c0f1b6a831c399e269772661"},
                                           Md5Vector{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                                           Md5Vector{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                                           Md5Vector{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                                           Md5Vector{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                                     "d174ab98d277d9f5a5611c2c9f419d9f"},
                                           Md5Vector{"1234567890123456789012345678901234567890"
                                                     "1234567890123456789012345678901234567890",
                                                     "57edf4a22be3c955ac49da2e2107b67a"}));

TEST(Md5Test, UInt32IsDigestOfBigEndianBytes)
{
    unsigned char from_value[16];
    unsigned char from_bytes[16];
    const unsigned char be[4] = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(0, ZarniCore_Utils::MD5UInt32(0x12345678, from_value));
    ASSERT_EQ(0, ZarniCore_Utils::MD5Bytes(be, 4, from_bytes));
    EXPECT_EQ(0, memcmp(from_value, from_bytes, 16));
}

TEST(Md5Test, NullArgumentsLeaveOutputAlone)
{
    unsigned char out[16];
    // 0x5A is a sentinel: a write by either refused call would show as a changed byte.
    memset(out, 0x5A, sizeof(out));
    EXPECT_EQ(-1, ZarniCore_Utils::MD5Bytes(nullptr, 3, out));
    EXPECT_EQ(-1, ZarniCore_Utils::MD5String("abc", nullptr));
    for (unsigned char b : out) {
        EXPECT_EQ(0x5A, b);
    }
}

TEST(Md5Test, StreamCanBeRestarted)
{
    ZarniMD5 md5;
    md5.Update("junk", 4);
    // Init discards the four bytes already fed, so the result below is that of "abc" alone, split
    // across two Update calls.
    ASSERT_EQ(0, md5.Init());
    md5.Update("ab", 2);
    md5.Update("c", 1);
    unsigned char digest[16];
    ASSERT_EQ(0, md5.Final(digest));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(digest, 16));
    EXPECT_EQ(-1, md5.Final(digest)); // finished until restarted
}

} // namespace
