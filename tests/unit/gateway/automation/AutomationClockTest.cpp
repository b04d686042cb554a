#include <gtest/gtest.h>

#include "AutomationClock.h"
#include "ScopedTimeZone.h"

namespace {

// Create dates and the duplicate rules run on 64-bit seconds on 32-bit
// boards too: past the last second a 32-bit time_t holds, a date is written
// and read back as it is.
TEST(AutomationClock, DatesPastTheEndOf32BitTime)
{
    ScopedTimeZone utc("UTC0");
    struct Case {
        int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {2147483647, "2038-01-19 03:14:07"},
        {2147483648, "2038-01-19 03:14:08"},
        {2214115200, "2040-02-29 08:00:00"},
        {4294967296, "2106-02-07 06:28:16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AutomationClock::Format(c.seconds), c.text);
        EXPECT_EQ(AutomationClock::Parse(c.text), c.seconds);
    }
}

}  // namespace
