/*
 * Checks StatusReader::downtime on "HH:MM" texts: "02:30" gives 2 × 60 + 30 = 150 and "23:59"
 * gives 1439.
 */
#include <gtest/gtest.h>

#include "StatusReader.h"

namespace {

struct DowntimeCase {
    const char* text;
    bool valid;
    int minutes;
};

class Downtime : public ::testing::TestWithParam<DowntimeCase> {};

// The hub's "HH:MM" count-down is read as minutes, the unit the field is kept in.
TEST_P(Downtime, IsMinutesUntilShutdown)
{
    int downtime = -1;
    EXPECT_EQ(GetParam().valid, StatusReader::downtime(GetParam().text, downtime)) << GetParam().text;
    // A refused text leaves the output untouched, so it stays at -1.
    EXPECT_EQ(GetParam().valid ? GetParam().minutes : -1, downtime) << GetParam().text;
}

// Minutes over 59, a letter in place of the colon, and trailing characters are refused.
INSTANTIATE_TEST_SUITE_P(StatusReader, Downtime,
                         ::testing::Values(DowntimeCase{"02:30", true, 150}, DowntimeCase{"00:00", true, 0},
                                           DowntimeCase{"00:59", true, 59}, DowntimeCase{"01:00", true, 60},
                                           DowntimeCase{"23:59", true, 1439}, DowntimeCase{"2h30", false, 0},
                                           DowntimeCase{"01:75", false, 0}, DowntimeCase{"01:05x", false, 0}));

} // namespace
