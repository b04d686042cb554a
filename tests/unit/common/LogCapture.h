/*
 * While a LogCapture lives, g_log_instance_ points at its own XLog with decoration off and a
 * second sink that appends each line to a static list. The destructor puts the previous logger
 * back. Saw looks for one exact line and All returns every kept line.
 */
#pragma once

#include <string>
#include <vector>

#include "XLog.h"

// Installs an undecorated process logger whose lines are kept for the test,
// and removes it again.
class LogCapture {
public:
    LogCapture()
    {
        // The list is static and outlives each capture, so it is emptied here.
        Lines().clear();
        previous_ = g_log_instance_;
        log_.SetDecorate(false);
        log_.SetSecondSink(&LogCapture::Keep);
        g_log_instance_ = &log_;
    }
    ~LogCapture() { g_log_instance_ = previous_; }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Saw(const std::string& line) const
    {
        for (const std::string& kept : Lines()) {
            if (kept == line) {
                return true;
            }
        }
        return false;
    }
    const std::vector<std::string>& All() const { return Lines(); }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    // Keep is a static function handed to SetSecondSink and has no object to reach, so lines go to
    // the static list; the int argument is ignored.
    static void Keep(int, const char* line) { Lines().emplace_back(line); }

    XLog log_;
    XLog* previous_;
};
