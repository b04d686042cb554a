// Feeds arbitrary cron texts, as a scene from the platform may carry them,
// to the cron reader and schedules what it accepts: an accepted text must
// give masks within the fields' ranges (or unrestricted), a refused one no
// masks at all, and the next firing of an accepted one must be a minute that
// matches it.
// fuzz-sources: scene/cron/CronParser.cpp scene/cron/horo.cpp

#include <cstdint>
#include <cstdlib>
#include <string>

#include "horo.h"

namespace {

int Ignore(void*)
{
    return 0;
}

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool zone_set = [] {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        return true;
    }();
    (void)zone_set;
    std::string text(reinterpret_cast<const char*>(data), size);
    horo_expr expr{};
    int code = processCronString(text.c_str(), &expr);
    Check(code == expr.error);
    if (code != HORO_OK) {
        for (uint64_t mask : expr.masks) {
            Check(mask == 0);
        }
        return 0;
    }
    const int highest[5] = {59, 23, 31, 12, 7};
    for (int index = 0; index < 5; ++index) {
        Check(expr.masks[index] == CronParser::kUnrestricted || (expr.masks[index] >> (highest[index] + 1)) == 0);
    }
    horo_context* context = nullptr;
    int id = 0;
    Check(horo_init(&context) == HORO_OK);
    Check(horo_scheduleAction(context, text.c_str(), Ignore, nullptr, &id) == HORO_OK);
    time_t next = 0;
    const time_t start = 1767225600;  // 2026-01-01 00:00 UTC
    if (horo_earliestFire(context, start, &next) == HORO_OK) {
        horo_time local = horo_localTime(next);
        Check(next > start && next % 60 == 0 && horo_matches(expr.masks, &local));
    }
    Check(horo_destroy(context) == HORO_OK);
    return 0;
}
