/*
 * Reads the wall clock and turns seconds into a local hour through a time_t that the static_assert
 * holds to 64 bits.
 */
#include "AdapterClock.h"

#include <ctime>

static_assert(sizeof(time_t) == 8, "AdapterClock must be built with a 64-bit time_t (_TIME_BITS=64)");

int64_t AdapterClock::Now()
{
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 0;
    }
    return static_cast<int64_t>(now.tv_sec);
}

int AdapterClock::HourAt(int64_t seconds)
{
    time_t when = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&when, &local) == nullptr) {
        return -1;
    }
    return local.tm_hour;
}
