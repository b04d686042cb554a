/*
 * Evaluates scene tests. Compare orders two texts, numerically or byte by byte, and then applies a
 * compare type. InTimeRange first checks the week through InWeek, then tests a clock window using
 * minutes from ClockMinutes. Three outcomes let callers tell a failed test from a malformed one.
 */
#include "SceneEvaluator.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "XLog.h"

bool SceneEvaluator::Number(const std::string& text, double& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod must consume the whole text and give a finite value, so "12" and "1.5" are numbers
    // while "12a" and "inf" are not.
    value = strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

SceneEvaluator::Outcome SceneEvaluator::Compare(const std::string& value, const std::string& compare_value,
                                                const std::string& compare_type)
{
    double left = 0, right = 0;
    int order;
    // "10" against "9" orders as 10 > 9, but "10" against "9a" falls back to bytes, and "10" sorts
    // before "9a".
    if (Number(value, left) && Number(compare_value, right)) {
        order = left < right ? -1 : (left > right ? 1 : 0);
    } else {
        int text_order = value.compare(compare_value);
        order = text_order < 0 ? -1 : (text_order > 0 ? 1 : 0);
    }
    bool holds;
    if (compare_type == "=") {
        holds = order == 0;
    } else if (compare_type == "!=" || compare_type == "<>" || compare_type == "><") {
        holds = order != 0;
    } else if (compare_type == ">") {
        holds = order > 0;
    } else if (compare_type == "<") {
        holds = order < 0;
    } else if (compare_type == ">=") {
        holds = order >= 0;
    } else if (compare_type == "<=") {
        holds = order <= 0;
    } else {
        // An unrecognised compare type is reported as unknown, not as a failed test.
        return kUnknownType;
    }
    return holds ? kHolds : kFails;
}

bool SceneEvaluator::ClockMinutes(const std::string& clock, int& minutes)
{
    size_t colon = clock.find(':');
    // Needs digits on both sides of the colon and five characters at most. "9:05" gives 545;
    // "24:00" is refused by the range check below.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= clock.size() || clock.size() > 5) {
        return false;
    }
    int hour = 0, minute = 0;
    for (size_t i = 0; i < clock.size(); ++i) {
        if (i == colon) {
            continue;
        }
        if (clock[i] < '0' || clock[i] > '9') {
            return false;
        }
        int& part = i < colon ? hour : minute;
        part = part * 10 + (clock[i] - '0');
    }
    if (hour > 23 || minute > 59) {
        return false;
    }
    minutes = hour * 60 + minute;
    return true;
}

SceneEvaluator::Outcome SceneEvaluator::InWeek(const std::string& week, int today)
{
    if (week.empty()) {
        return kHolds;
    }
    bool any = false;
    std::stringstream items(week);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.size() == 1) {
            // Items are still checked after a match. So a later item of bad length, including an
            // empty one from ",,", still makes the whole week unknown. For example, "2-6" holds
            // for today 4.
            any = any || item[0] - '0' == today;
        } else if (item.size() == 3) {
            any = any || (item[0] - '0' <= today && today <= item[2] - '0');
        } else {
            XLOG_WARN("Error week_v length: %d\n", static_cast<int>(item.size()));
            return kUnknownType;
        }
    }
    return any ? kHolds : kFails;
}

SceneEvaluator::Outcome SceneEvaluator::InTimeRange(const std::string& begin, const std::string& end,
                                                    const std::string& week, const struct tm& now)
{
    // tm_wday counts Sunday as 0, so adding one matches the week numbering.
    Outcome in_week = InWeek(week, now.tm_wday + 1);
    if (in_week != kHolds) {
        return in_week;
    }
    int from = 0, to = 0;
    // An unreadable clock fails the window rather than reporting an unknown type.
    if (!ClockMinutes(begin, from) || !ClockMinutes(end, to)) {
        return kFails;
    }
    int minutes = now.tm_hour * 60 + now.tm_min;
    // Seconds are ignored, so the end minute counts in full. From 22:00 (1320) to 06:00 (360):
    // 23:30 (1410) holds, 12:00 (720) fails.
    bool inside = from <= to ? (from <= minutes && minutes <= to) : (minutes >= from || minutes <= to);
    return inside ? kHolds : kFails;
}
