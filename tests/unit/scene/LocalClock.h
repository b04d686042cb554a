#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

// Local times of the zone the scene tests run in, Europe/Berlin, where an
// hour is missing in spring and comes twice in autumn.
class LocalClock {
public:
    static void UseBerlin()
    {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }

    // isdst -1 lets the zone decide; 1 or 0 picks one of a repeated hour.
    static time_t At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int isdst = -1)
    {
        struct tm local {};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        local.tm_isdst = isdst;
        return mktime(&local);
    }

    static std::string Text(time_t t)
    {
        struct tm local {};
        localtime_r(&t, &local);
        char buffer[64];
        strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M %Z", &local);
        return buffer;
    }
};
