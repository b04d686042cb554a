#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Keeps every line of the process logger (at debug level, undecorated) for
// the test program's whole life, since the threads under test log whenever
// they like. Safe from any thread.
class CapturedLog {
public:
    // Installs the logger on first call; later calls only return.
    static void Install();
    // Drops what was kept so far; installs the logger when not yet done.
    static void Clear();
    // Lines equal to the text.
    static int Count(const std::string& line);
    static bool Contains(const std::string& line) { return Count(line) > 0; }
    // Lines that hold the text anywhere.
    static int CountContaining(const std::string& text);
    static bool AnyContains(const std::string& text) { return CountContaining(text) > 0; }
    static std::vector<std::string> Lines();
    // Whether any line holds the bytes in hexadecimal, upper or lower case,
    // with or without a blank between bytes: how a secret would leak.
    static bool HoldsHexOf(const unsigned char* bytes, size_t count);
};
