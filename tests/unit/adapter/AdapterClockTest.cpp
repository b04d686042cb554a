#include <gtest/gtest.h>

#include <string>

#include "AdapterClock.h"
#include "ScopedTimeZone.h"

namespace {

// The adapter links an ACE whose time_t may have 32 bits; the hour of its
// nightly firmware check is still told right past January 2038.
TEST(AdapterClock, HourPastTheEndOf32BitTime)
{
    ScopedTimeZone zone("UTC0");
    struct Case {
        const char* zone;
        int64_t seconds;
        int hour;
    };
    const Case cases[] = {
        {"UTC0", 2147483647, 3},
        {"UTC0", 2214115200, 8},
        {"Europe/Berlin", 2214115200, 9},
        {"Europe/Berlin", 2224798200, 1},
        {"UTC0", 4294967296, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
        ScopedTimeZone::Use(c.zone);
        EXPECT_EQ(AdapterClock::HourAt(c.seconds), c.hour);
    }
}

}  // namespace
