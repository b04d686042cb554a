/*
 * Saves TZ, or the fact that it was unset, before changing it, and calls tzset after each change
 * so the C library's local-time functions take up the new zone at once.
 */
#include "ScopedTimeZone.h"

#include <cstdlib>
#include <ctime>

ScopedTimeZone::ScopedTimeZone(const char* zone)
{
    const char* current = getenv("TZ");
    had_ = current != nullptr;
    saved_ = current ? current : "";
    Use(zone);
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (had_) {
        setenv("TZ", saved_.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

void ScopedTimeZone::Use(const char* zone)
{
    setenv("TZ", zone, 1);
    tzset();
}
