#pragma once

#include "CapturedLog.h"

// For one test: the process logger captured from a clean slate.
class LogCapture {
public:
    LogCapture()
    {
        CapturedLog::Install();
        CapturedLog::Clear();
    }
    bool Saw(const std::string& line) const { return CapturedLog::Contains(line); }
    std::vector<std::string> All() const { return CapturedLog::Lines(); }
};
