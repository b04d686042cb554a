#pragma once

#include <cstdint>

// The wall clock and local time in 64-bit seconds. The adapter is built with
// the time_t width of the ACE it links, 32 bits on some boards, which cannot
// hold a date past January 2038; this file is built with 64 bits, and no
// time_t crosses its interface.
class AdapterClock {
public:
    // Seconds since 1970 (UTC).
    static int64_t Now();
    // The local hour (0-23) at the given time, -1 when it cannot be told.
    static int HourAt(int64_t seconds);
};
