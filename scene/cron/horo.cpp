/*
 * Keeps a list of cron entries per context and calls their callbacks. horo_scheduleAction parses
 * text through CronParser into five masks and appends an entry. horo_process calls every entry
 * whose masks match a given local time and whose last fired time differs from it, while
 * horo_nextFire and horo_earliestFire search forward in real time for the next such minute. Both
 * paths share one match rule: the minute, hour and month bits, plus DayMatches for the two day
 * fields. Both also read each entry's last_fired, so restoring it with horo_setLastFired makes
 * them skip a minute already fired.
 */
#include "horo.h"

#include <algorithm>
#include <limits>
#include <list>
#include <new>

// One scheduled action. last_fired starts all 0 (entry{} in horo_scheduleAction); no valid time
// has month or day of month 0, so SameTime never skips a minute before the first firing.
struct horo_entry {
    uint64_t id;
    uint64_t masks[5];
    horo_time last_fired;
    horo_callback callback;
    void* data;
};

// entries is a std::list, so the addresses FindEntry hands out stay valid while other entries are
// added or removed. count is kept in step with entries.size(), and horo_actionCount reports
// HORO_ERR_COUNT when they differ. next_id only grows, so entry ids are not reused within a
// context.
struct horo_context {
    int magic = kHoroMagic;
    std::list<horo_entry> entries;
    size_t count = 0;
    uint64_t next_id = 0;
};

namespace {

// The search runs on 64-bit seconds: with a 32-bit time_t (armhf) the
// horizon added to any date after 2009 would not fit, and a search that
// reaches the last second a time_t holds ends there.
constexpr int64_t kMinute = 60;
// Counting 366-day years overcounts, so the search always covers at least 29 full years from any
// start.
constexpr int64_t kHorizonSeconds = static_cast<int64_t>(kHoroHorizonYears) * 366 * 24 * 3600;
constexpr int64_t kLastTime = std::numeric_limits<time_t>::max();

// A value outside 0-63 reports false instead of shifting by an out-of-range amount, so a field
// value such as -1 never matches.
bool HasBit(uint64_t mask, int value)
{
    return value >= 0 && value < 64 && ((mask >> value) & 1u) != 0;
}

bool SameTime(const horo_time& a, const horo_time& b)
{
    return a.minute == b.minute && a.hour == b.hour && a.mday == b.mday && a.month == b.month && a.wday == b.wday;
}

// When both day fields are restricted, both must match: "0 0 13 * 5" fires only on a 13th that is
// a Friday. A field with all 64 bits set is ignored, so "0 0 13 * *" fires on every 13th.
bool DayMatches(const uint64_t masks[5], const horo_time& time)
{
    bool mday_open = masks[2] == CronParser::kUnrestricted;
    bool wday_open = masks[4] == CronParser::kUnrestricted;
    if (mday_open && wday_open) {
        return true;
    }
    if (mday_open) {
        return HasBit(masks[4], time.wday);
    }
    if (wday_open) {
        return HasBit(masks[2], time.mday);
    }
    return HasBit(masks[2], time.mday) && HasBit(masks[4], time.wday);
}

int CheckContext(const horo_context* context)
{
    if (!context) {
        return HORO_ERR_ARGUMENT;
    }
    return context->magic == kHoroMagic ? HORO_OK : HORO_ERR_MAGIC;
}

horo_entry* FindEntry(horo_context* context, int id)
{
    for (horo_entry& entry : context->entries) {
        // The int id is sign-extended before the compare, which gives back the stored 64-bit id
        // for any id that fits in an int.
        if (entry.id == static_cast<uint64_t>(static_cast<int64_t>(id))) {
            return &entry;
        }
    }
    return nullptr;
}

// The start of the next local day after t, or the next minute when the
// zone's rules give nothing later.
int64_t NextLocalDay(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    // mktime normalises an overflowing day, so 31 January plus one becomes 1 February. tm_isdst -1
    // lets it choose the offset in force at the new midnight.
    local.tm_mday += 1;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    time_t next = mktime(&local);
    // If mktime fails (-1) or gives no later time, stepping one minute still moves t forward, so
    // horo_nextFire's loop always advances.
    return next > t ? static_cast<int64_t>(next) : static_cast<int64_t>(t) + kMinute;
}

// Whether any local time matches the masks at all. Every valid date falls
// on every weekday within 28 years, so only the masks decide; this saves the
// whole horizon's search for an expression such as "0 0 30 2 *".
bool CanEverMatch(const uint64_t masks[5])
{
    // February has 29 days here, so "0 0 29 2 *" counts as possible, while a day that no chosen
    // month has, such as 30 February, is ruled out.
    static const int kDaysInMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto any = [](uint64_t mask, int low, int high) {
        for (int value = low; value <= high; ++value) {
            if (HasBit(mask, value)) {
                return true;
            }
        }
        return false;
    };
    // Minute, hour and month each need at least one bit in their valid range; a mask with only
    // out-of-range bits can never match.
    if (!any(masks[0], 0, 59) || !any(masks[1], 0, 23) || !any(masks[3], 1, 12)) {
        return false;
    }
    bool mday_open = masks[2] == CronParser::kUnrestricted;
    bool wday_open = masks[4] == CronParser::kUnrestricted;
    // A restricted weekday mask needs a bit in 0-6, because localtime_r never yields weekday 7.
    if (!wday_open && !any(masks[4], 0, 6)) {
        return false;
    }
    if (mday_open) {
        return true;
    }
    for (int month = 1; month <= 12; ++month) {
        if (HasBit(masks[3], month) && any(masks[2], 1, kDaysInMonth[month])) {
            return true;
        }
    }
    return false;
}

}  // namespace

horo_time horo_localTime(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    // tm_mon is 0-based, hence +1; horo_nextFire builds its times the same way.
    return {local.tm_min, local.tm_hour, local.tm_mday, local.tm_mon + 1, local.tm_wday};
}

bool horo_matches(const uint64_t masks[5], const horo_time* time)
{
    return HasBit(masks[0], time->minute) && HasBit(masks[1], time->hour) && HasBit(masks[3], time->month) &&
           DayMatches(masks, *time);
}

int horo_init(horo_context** out)
{
    if (!out) {
        return HORO_ERR_ARGUMENT;
    }
    *out = new (std::nothrow) horo_context();
    // new (std::nothrow) yields null instead of throwing, and that null becomes HORO_ERR_MEMORY.
    return *out ? HORO_OK : HORO_ERR_MEMORY;
}

int processCronString(const char* text, horo_expr* result)
{
    if (!text || !result) {
        return HORO_ERR_ARGUMENT;
    }
    return CronParser::Parse(text, *result);
}

int horo_scheduleAction(horo_context* context, const char* cron, horo_callback callback, void* data, int* id_out)
{
    if (!context || !cron || !callback || !id_out) {
        return HORO_ERR_ARGUMENT;
    }
    horo_expr expr{};
    // Parsing comes first, so a text that fails returns the parser's code and adds nothing.
    int code = processCronString(cron, &expr);
    if (code != HORO_OK) {
        return code;
    }
    uint64_t id = context->next_id++;
    if (context->magic != kHoroMagic) {
        return HORO_ERR_MAGIC;
    }
    horo_entry entry{};
    entry.id = id;
    for (int index = 0; index < 5; ++index) {
        entry.masks[index] = expr.masks[index];
    }
    entry.callback = callback;
    entry.data = data;
    // push_back may throw std::bad_alloc. It is caught so the caller gets only a code, and count
    // stays unchanged.
    try {
        context->entries.push_back(entry);
    } catch (const std::bad_alloc&) {
        return HORO_ERR_MEMORY;
    }
    ++context->count;
    *id_out = static_cast<int>(id);
    return HORO_OK;
}

int horo_process(horo_context* context, const horo_time* time)
{
    if (!time) {
        return HORO_ERR_ARGUMENT;
    }
    // The fields are checked before the context, so a bad time gives HORO_ERR_NUMBER even on a bad
    // context.
    if (time->minute < 0 || time->minute > 59 || time->hour < 0 || time->hour > 23 || time->mday < 1 ||
        time->mday > 31 || time->month < 1 || time->month > 12 || time->wday < 0 || time->wday > 7) {
        return HORO_ERR_NUMBER;
    }
    int code = CheckContext(context);
    if (code != HORO_OK) {
        return code;
    }
    // Entries fire in the order they were scheduled, and a callback's return value is ignored.
    // last_fired is written before the call, so a second horo_process with the same time skips the
    // entry.
    for (horo_entry& entry : context->entries) {
        if (!horo_matches(entry.masks, time) || SameTime(entry.last_fired, *time)) {
            continue;
        }
        entry.last_fired = *time;
        entry.callback(entry.data);
    }
    return HORO_OK;
}

int horo_unscheduleAction(horo_context* context, int id)
{
    if (!context) {
        return HORO_ERR_ARGUMENT;
    }
    horo_entry* entry = FindEntry(context, id);
    if (!entry) {
        return HORO_ERR_NO_ENTRY;
    }
    if (context->magic != kHoroMagic) {
        return HORO_ERR_MAGIC;
    }
    // The entry is erased by matching its address against the one FindEntry returned; count is
    // decremented with it.
    for (auto it = context->entries.begin(); it != context->entries.end(); ++it) {
        if (&*it == entry) {
            context->entries.erase(it);
            --context->count;
            break;
        }
    }
    return HORO_OK;
}

int horo_actionCount(horo_context* context, int* count)
{
    if (!count) {
        return HORO_ERR_ARGUMENT;
    }
    int code = CheckContext(context);
    if (code != HORO_OK) {
        return code;
    }
    if (context->count != context->entries.size()) {
        return HORO_ERR_COUNT;
    }
    *count = static_cast<int>(context->count);
    return HORO_OK;
}

int horo_destroy(horo_context* context)
{
    int code = CheckContext(context);
    if (code != HORO_OK) {
        return code;
    }
    delete context;
    return HORO_OK;
}

int horo_getLastFired(horo_context* context, int id, horo_time* out)
{
    int code = CheckContext(context);
    if (code != HORO_OK || !out) {
        return code != HORO_OK ? code : HORO_ERR_ARGUMENT;
    }
    horo_entry* entry = FindEntry(context, id);
    if (!entry) {
        return HORO_ERR_NO_ENTRY;
    }
    *out = entry->last_fired;
    return HORO_OK;
}

int horo_setLastFired(horo_context* context, int id, const horo_time* fired)
{
    int code = CheckContext(context);
    if (code != HORO_OK || !fired) {
        return code != HORO_OK ? code : HORO_ERR_ARGUMENT;
    }
    horo_entry* entry = FindEntry(context, id);
    if (!entry) {
        return HORO_ERR_NO_ENTRY;
    }
    entry->last_fired = *fired;
    return HORO_OK;
}

int horo_nextFire(const uint64_t masks[5], const horo_time* last, time_t after, time_t* out)
{
    if (!masks || !out) {
        return HORO_ERR_ARGUMENT;
    }
    if (!CanEverMatch(masks)) {
        return HORO_ERR_NEVER;
    }
    // Without a last time, the all-zero fields never equal a real local time, so no minute is
    // skipped.
    horo_time previous = last ? *last : horo_time{0, 0, 0, 0, 0};
    const int64_t from = after;
    // Rounds down to the minute with a remainder kept non-negative, then adds a minute, giving the
    // first minute start strictly after `after`: 125 gives 180, 120 gives 180, and -5 gives 0.
    int64_t t = from - ((from % kMinute) + kMinute) % kMinute + kMinute;
    const int64_t end = std::min(from + kHorizonSeconds, kLastTime);
    while (t <= end) {
        const time_t when = static_cast<time_t>(t);
        struct tm local {};
        localtime_r(&when, &local);
        horo_time now{local.tm_min, local.tm_hour, local.tm_mday, local.tm_mon + 1, local.tm_wday};
        // The checks go from coarse to fine. A day failing the month or day rules jumps to the
        // next local midnight, a wrong hour jumps to the next hour, and a wrong minute or the
        // minute last fired moves on one minute.
        if (!HasBit(masks[3], now.month) || !DayMatches(masks, now)) {
            t = NextLocalDay(when);
        } else if (!HasBit(masks[1], now.hour)) {
            // At 10:37:00 this adds 23 minutes to reach 11:00:00; subtracting tm_sec keeps t on a
            // local minute start.
            t += (60 - local.tm_min) * kMinute - local.tm_sec;
        } else if (!HasBit(masks[0], now.minute) || SameTime(now, previous)) {
            t += kMinute - local.tm_sec;
        } else {
            *out = when;
            return HORO_OK;
        }
    }
    return HORO_ERR_NEVER;
}

int horo_earliestFire(horo_context* context, time_t after, time_t* out)
{
    int code = CheckContext(context);
    if (code != HORO_OK || !out) {
        return code != HORO_OK ? code : HORO_ERR_ARGUMENT;
    }
    bool found = false;
    for (const horo_entry& entry : context->entries) {
        time_t next = 0;
        // Entries that never fire within the horizon are left out, and each entry's own last_fired
        // is used. On a tie the first entry's time is kept.
        if (horo_nextFire(entry.masks, &entry.last_fired, after, &next) == HORO_OK && (!found || next < *out)) {
            *out = next;
            found = true;
        }
    }
    return found ? HORO_OK : HORO_ERR_NEVER;
}
