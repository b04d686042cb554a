#pragma once

#include <ctime>
#include <string>

// The tests that decide whether a scene's triggers and conditions hold:
// attribute comparisons and windows of the local day and week. Pure
// functions of their arguments; safe from any thread.
class SceneEvaluator {
public:
    enum Outcome { kFails = 0, kHolds = 1, kUnknownType = -1 };

    // Compares a device's value with the compare value: numerically when
    // both texts are whole numbers (so "10" > "9"), else byte by byte.
    // Types "=", "!=", "<>", "><", ">", "<", ">=", "<=".
    static Outcome Compare(const std::string& value, const std::string& compare_value,
                           const std::string& compare_type);

    // A window of "HH:MM" times, both ends included; a begin after the end
    // spans midnight. A time without a colon never holds. kUnknownType when
    // the week text has an item of a length other than 1 or 3.
    static Outcome InTimeRange(const std::string& begin, const std::string& end, const std::string& week,
                               const struct tm& now);

    // Week items: "d" a day, "a-b" a range of days, 1 Sunday .. 7 Saturday;
    // an empty week is every day.
    static Outcome InWeek(const std::string& week, int today);

private:
    static bool ClockMinutes(const std::string& clock, int& minutes);
    static bool Number(const std::string& text, double& value);
};
