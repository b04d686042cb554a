/*
 * Checks the base64 encoders and decoders from ZarniBase64.h against the standard test vectors, a
 * table of malformed inputs with their error codes, and buffer-size limits. Three forms are
 * covered: functions returning a malloc'd buffer that is released with free, _pro variants that
 * write into a caller buffer and return 0 or a negative code, and the std::string/std::vector
 * wrappers.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZarniBase64.h"

namespace {

struct Vector {
    const char* plain;
    const char* encoded;
};

// Lets gtest name each parameterised case by its plain text.
void PrintTo(const Vector& v, std::ostream* os) { *os << '"' << v.plain << '"'; }

class Base64VectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64VectorTest, EncodesLikeTheStandard)
{
    const std::string plain = GetParam().plain;
    const std::string encoded = GetParam().encoded;
    // Starts at 999 so the test shows the function sets the length itself, including 0 for empty
    // input.
    size_t length = 999;
    unsigned char* out =
        zarni_base64_encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), &length);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(encoded, std::string(reinterpret_cast<char*>(out), length));
    free(out);

    char buffer[16];
    // The capacity is exactly encoded.size(), so the encoder needs no room for a terminating NUL.
    ASSERT_EQ(0, zarni_base64_encode_pro(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), &length,
                                         buffer, encoded.size()));
    EXPECT_EQ(encoded, std::string(buffer, length));
    EXPECT_EQ(encoded, ZarniBase64Encode(plain.data(), plain.size()));
}

TEST_P(Base64VectorTest, DecodesLikeTheStandard)
{
    const std::string plain = GetParam().plain;
    const std::string encoded = GetParam().encoded;
    size_t length = 999;
    unsigned char* out = zarni_base64_decode(encoded.data(), encoded.size(), &length);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(out), length));
    free(out);

    unsigned char buffer[16];
    // Likewise the decode capacity is exactly the plain length.
    ASSERT_EQ(0, zarni_base64_decode_pro(encoded.data(), encoded.size(), &length, buffer, plain.size()));
    EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(buffer), length));
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64VectorTest,
                         ::testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                                           Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                                           Vector{"fooba", "Zm9vYmE="}, Vector{"foobar", "Zm9vYmFy"}));

struct BadText {
    const char* text;
    int code;
};

void PrintTo(const BadText& b, std::ostream* os) { *os << "text " << ::testing::PrintToString(std::string(b.text)); }

class Base64RejectTest : public ::testing::TestWithParam<BadText> {};

TEST_P(Base64RejectTest, DecodersRefuse)
{
    // Each bad text must make the allocating decoder return null and the buffer decoder return the
    // listed code. The buffer decoder must also leave all 32 bytes of its 0xA5 fill untouched,
    // which is checked against a copy.
    const std::string text = GetParam().text;
    size_t length = 0;
    EXPECT_EQ(nullptr, zarni_base64_decode(text.data(), text.size(), &length));
    unsigned char buffer[32];
    unsigned char untouched[32];
    memset(buffer, 0xA5, sizeof(buffer));
    memcpy(untouched, buffer, sizeof(buffer));
    EXPECT_EQ(GetParam().code, zarni_base64_decode_pro(text.data(), text.size(), &length, buffer, sizeof(buffer)));
    EXPECT_EQ(0, memcmp(buffer, untouched, sizeof(buffer)));
    std::vector<unsigned char> bytes;
    EXPECT_EQ(GetParam().code, ZarniBase64Decode(text, bytes));
}

// -1 is for lengths that are not a multiple of 4. -3 is for characters outside the alphabet
// (including newline and a high byte), misplaced or excess '=', and final groups whose unused bits
// are not zero, such as "Zh==" and "Zm9=".
INSTANTIATE_TEST_SUITE_P(Texts, Base64RejectTest,
                         ::testing::Values(BadText{"Zg=", -1}, BadText{"Zm9vY", -1}, BadText{"Zm9v!A==", -3},
                                           BadText{"Zm9v\nA==", -3}, BadText{"Z===", -3}, BadText{"====", -3},
                                           BadText{"=Zg=", -3}, BadText{"Zg=a", -3}, BadText{"Zm9=Zm9v", -3},
                                           BadText{"Zh==", -3}, BadText{"Zm9=", -3}, BadText{"Zm\x80v", -3}));

TEST(Base64Test, SmallBuffersAreRefused)
{
    size_t length = 0;
    unsigned char bytes[2];
    // Four characters decode to 3 bytes, so a 2-byte buffer gives -2; encoding 3 bytes needs 4
    // characters, so a 3-character buffer gives -1. Encode and decode report a small buffer with
    // different codes.
    EXPECT_EQ(-2, zarni_base64_decode_pro("Zm9v", 4, &length, bytes, sizeof(bytes)));
    char text[3];
    EXPECT_EQ(-1,
              zarni_base64_encode_pro(reinterpret_cast<const unsigned char*>("foo"), 3, &length, text, sizeof(text)));
}

TEST(Base64Test, EveryByteValueRoundTrips)
{
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<unsigned char>(i);
    }
    // Cuts of 253 to 256 bytes cover every remainder mod 3 (1, 2, 0, 1), and the size check
    // 4*ceil(cut/3) confirms output is padded to whole 4-character groups.
    for (size_t cut = 253; cut <= 256; ++cut) {
        std::string text = ZarniBase64Encode(all.data(), cut);
        EXPECT_EQ(4 * ((cut + 2) / 3), text.size());
        std::vector<unsigned char> back;
        ASSERT_EQ(0, ZarniBase64Decode(text, back));
        EXPECT_EQ(std::vector<unsigned char>(all.begin(), all.begin() + cut), back);
    }
}

} // namespace
