/*
 * Checks the text ZarniResultText returns for a result code. A code that two modules use with
 * different meanings must name both. A code with one meaning gives one exact phrase. Codes no
 * module uses, negative or positive, give "unknown result".
 */
#include <gtest/gtest.h>

#include <string>

#include "ZarniResult.h"

namespace {

// One shared code and the two phrases its text must contain; find checks each phrase on its own,
// so their order in the text does not matter.
struct SharedValue {
    int code;
    const char* first;
    const char* second;
};

// Values that two modules gave different meanings: a log line must name
// both, or a reader takes a full queue for a malformed body.
class ZarniResultSharedTest : public ::testing::TestWithParam<SharedValue> {};

TEST_P(ZarniResultSharedTest, TheTextNamesEveryMeaning)
{
    // The text goes into a std::string so find can search it, and the whole text is printed when
    // an expectation fails.
    const std::string text = ZarniResultText(GetParam().code);
    EXPECT_NE(std::string::npos, text.find(GetParam().first)) << text;
    EXPECT_NE(std::string::npos, text.find(GetParam().second)) << text;
}

INSTANTIATE_TEST_SUITE_P(Values, ZarniResultSharedTest,
                         ::testing::Values(SharedValue{ZARNI_ERR_MALFORMED, "malformed", "queue full"},
                                           SharedValue{ZARNI_ERR_TOO_LARGE, "too large", "topic too long"},
                                           SharedValue{ZARNI_ERR_BAD_ARGUMENT, "bad argument", "unsafe header"},
                                           SharedValue{ZARNI_ERR_DB_NOT_OPEN, "not open", "storage unusable"},
                                           SharedValue{ZARNI_ERR_TYPE_MISMATCH, "type mismatch", "product id"}));

TEST(ZarniResultTest, SuccessAndSingleMeanings)
{
    EXPECT_STREQ("success", ZarniResultText(ZARNI_OK));
    EXPECT_STREQ("not connected", ZarniResultText(ZARNI_ERR_NOT_CONNECTED));
    EXPECT_STREQ("database statement failed", ZarniResultText(ZARNI_ERR_DB_STATEMENT));
    EXPECT_STREQ("messenger missing", ZarniResultText(ZARNI_ERR_MESSENGER_MISSING));
}

TEST(ZarniResultTest, CodesOfNoModuleAreUnknown)
{
    // Codes that no module uses: the negative values and the positive 1 must all fall through to
    // "unknown result", so 1 is not taken for success.
    for (int code : {-1, -2, -115, -999, 1}) {
        EXPECT_STREQ("unknown result", ZarniResultText(code)) << code;
    }
}

} // namespace
