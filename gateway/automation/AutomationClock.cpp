/*
 * Wraps a source of seconds since 1970 and converts between those seconds and local-time text of
 * the form year-month-day hours:minutes:seconds, using the process's time zone.
 */
#include "AutomationClock.h"

#include <ctime>

#include "ZarniCore_Utils.h"

// The default source asks the system on each Now() call, so the clock keeps no time of its own.
AutomationClock::AutomationClock() : source_([] { return ZarniCore_Utils::GetSecondsFrom1970(); }) {}

AutomationClock::AutomationClock(Source seconds_since_1970) : source_(std::move(seconds_since_1970)) {}

std::string AutomationClock::Format(int64_t seconds_since_1970)
{
    time_t when = static_cast<time_t>(seconds_since_1970);
    struct tm local {};
    // localtime_r fills a local struct, so Format calls on several threads share no static result.
    localtime_r(&when, &local);
    return ZarniCore_Utils::string_format("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

int64_t AutomationClock::Parse(const std::string& text)
{
    return static_cast<int64_t>(ZarniCore_Utils::ConvertStrtoTime(text));
}
