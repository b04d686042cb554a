/*
 * Checks HttpBodyMask::ForLog against pairs of a body and the text expected in the log. String
 * values under secret keys are replaced by their length, and the first two characters are kept
 * only for the longer values. A secret holding an object becomes a bare mask, keys come out
 * sorted, and a body that does not parse is logged only as its byte count.
 */
#include <string>

#include <gtest/gtest.h>

#include "HttpBodyMask.h"

namespace {

struct MaskCase {
    const char* body;
    const char* logged;
};

// Names each failing case by its input body in gtest output.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.body; }

class BodyMasking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BodyMasking, HidesSecretsAtAnyDepthAndBodiesThatDoNotParse)
{
    EXPECT_EQ(GetParam().logged, HttpBodyMask::ForLog(std::string(GetParam().body)));
}

// Secrets nested inside arrays are masked too, as the list case shows, and an empty body gives
// empty text rather than the not-JSON message.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyMasking,
    ::testing::Values(
        MaskCase{R"j({"access_token":"0123456789abcdef","expire_in":7200})j",
                 R"j({"access_token":"01***(16)","expire_in":7200})j"},
        MaskCase{R"j({"product_id":"p","mac":"AA","authorize_code":"k1"})j",
                 R"j({"authorize_code":"***(2)","mac":"AA","product_id":"p"})j"},
        MaskCase{R"j({"list":[{"refresh_token":"rrrrrrrrrrrrrrrr"}],"crypto_ckey":"c"})j",
                 R"j({"crypto_ckey":"***(1)","list":[{"refresh_token":"rr***(16)"}]})j"},
        MaskCase{R"j({"token":{"nested":"x"}})j", R"j({"token":"***"})j"},
        MaskCase{R"j({"callcode":0,"param1":"00112233445566778899aabbccddeeff"})j",
                 R"j({"callcode":0,"param1":"00***(32)"})j"},
        MaskCase{R"j([{"index":1,"type":1,"name":"On"}])j", R"j([{"index":1,"name":"On","type":1}])j"},
        MaskCase{R"j({"access_token":"0123456789abcdef")j", "(34 bytes, not JSON)"}, MaskCase{"", ""}));

} // namespace
