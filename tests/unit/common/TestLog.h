#pragma once

#include <string>

// Captures what the process logger writes, for the whole test program: the
// loops under test log from their own threads, so the logger stays in place
// from the first test to the last.
class TestLog {
public:
    static void Clear();
    static bool Contains(const std::string& line);
    static int Count(const std::string& line);
};
