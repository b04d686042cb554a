#pragma once

#include <cstdint>
#include <ctime>

#include "CronParser.h"

// The scene engine's cron scheduler: a context holds entries, each a parsed
// cron expression with a callback and its data; horo_process, handed a local
// time broken down into its fields, calls every entry that matches it, at
// most once per matching minute.
//
// No lock: all calls on one context come from one thread or are serialised
// by the caller. Callbacks run inside horo_process on the calling thread.
// The parser keeps no state, so parses may run on any thread at once.

enum {
    HORO_OK = 0,
    HORO_ERR_ARGUMENT = 1,
    HORO_ERR_MEMORY = 2,
    HORO_ERR_MAGIC = 3,
    HORO_ERR_COUNT = 4,
    HORO_ERR_MINUTE = 5,
    HORO_ERR_HOUR = 6,
    HORO_ERR_DAY_OF_MONTH = 7,
    HORO_ERR_MONTH = 8,
    HORO_ERR_DAY_OF_WEEK = 9,
    HORO_ERR_TOKEN_TOO_LONG = 10,
    // A number of more than two digits; in horo_process a time out of range.
    HORO_ERR_NUMBER = 11,
    HORO_ERR_NO_ENTRY = 12,
    // The text is not one cron expression read whole.
    HORO_ERR_SYNTAX = 13,
    // horo_nextFire: no firing within the search horizon.
    HORO_ERR_NEVER = 14,
};

constexpr int kHoroMagic = 4631;

// A local time: minute 0-59, hour 0-23, day of month 1-31, month 1-12, day
// of week 0-7 (the scene engine passes 0 for Sunday to 6 for Saturday).
struct horo_time {
    int minute;
    int hour;
    int mday;
    int month;
    int wday;
};

typedef int (*horo_callback)(void* data);

struct horo_context;

int horo_init(horo_context** out);
// Parses the text, then adds an entry at the tail; a text that does not
// parse adds nothing. The id goes to id_out.
int horo_scheduleAction(horo_context* context, const char* cron, horo_callback callback, void* data, int* id_out);
int horo_process(horo_context* context, const horo_time* time);
int horo_unscheduleAction(horo_context* context, int id);
int horo_actionCount(horo_context* context, int* count);
// Frees the entries and the context; data pointers are left alone.
int horo_destroy(horo_context* context);
int processCronString(const char* text, horo_expr* result);

// The last fired time of an entry (all 0 until it fired), read and set so
// that a rebuilt schedule goes on where the old one stood.
int horo_getLastFired(horo_context* context, int id, horo_time* out);
int horo_setLastFired(horo_context* context, int id, const horo_time* fired);

// True when an entry with these masks fires at this time, the day rule
// included, ignoring its last fired time.
bool horo_matches(const uint64_t masks[5], const horo_time* time);

// The start of the first local minute after `after` (in the zone of TZ) at
// which horo_process, called once in every minute, would fire an entry with
// these masks whose last fired time is last (null: never fired). A local
// minute that occurs twice (the clock set back) is two minutes; the second
// fires only when its fields differ from the first firing's. Searches
// kHoroHorizonYears ahead; HORO_ERR_NEVER beyond that.
constexpr int kHoroHorizonYears = 29;
int horo_nextFire(const uint64_t masks[5], const horo_time* last, time_t after, time_t* out);
// The earliest horo_nextFire over the context's entries.
int horo_earliestFire(horo_context* context, time_t after, time_t* out);
// The broken-down local time of t as horo_process takes it.
horo_time horo_localTime(time_t t);
