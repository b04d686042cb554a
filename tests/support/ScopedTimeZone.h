#pragma once

#include <string>

// Sets the process's TZ for a test and puts back what was there (or its
// absence) when the object goes.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    static void Use(const char* zone);

private:
    std::string saved_;
    bool had_ = false;
};
