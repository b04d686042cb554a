#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// "rilo --next SCENE|CRON [N]": the next N firings of a cron text (five
// fields, a nickname, or the platform's six fields with leading seconds) or
// of a stored scene's timer triggers, in local time with the UTC offset,
// computed by the scheduler's own code. Reads rilo.db without taking the
// single-instance lock, so it runs beside the engine.
//
// Runs on the main thread only.
class RiloNextCommand {
public:
    static constexpr int kDefaultCount = 5;
    static constexpr int kMaxCount = 1000;

    // 0 when the firings were printed, 2 for a text that is neither a cron
    // nor a stored scene with a timer.
    static int Run(const std::string& what, int count, const std::string& db_file, time_t from, FILE* out);

    // The cron texts to schedule: the text itself when it reads as a cron,
    // else the timer triggers of the stored scene of that id.
    static std::vector<std::string> CronsOf(const std::string& what, const std::string& db_file);

    // "YYYY-MM-DD HH:MM:SS +HHMM"
    static std::string Format(time_t t);
};
