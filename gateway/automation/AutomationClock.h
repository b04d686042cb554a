#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where the automation objects read the time: create dates and the
// 60-second duplicate rules of categories and triggers. Tests hand in a
// clock of their own; the default is the system's.
//
// Copyable; the function it wraps must be safe to call from any thread.
class AutomationClock {
public:
    using Source = std::function<int64_t()>;

    AutomationClock();
    explicit AutomationClock(Source seconds_since_1970);

    int64_t Now() const { return source_(); }
    // "%04d-%02d-%02d %02d:%02d:%02d" in local time.
    std::string NowText() const { return Format(Now()); }

    static std::string Format(int64_t seconds_since_1970);
    // Seconds since 1970 of a local time text in the form above; -1 when it
    // does not parse.
    static int64_t Parse(const std::string& text);

private:
    Source source_;
};
