#pragma once

#include <string>

// The scene engine's logging: every line (its own and those of the common
// foundation, which log through XLog) goes to spdlog, with a rotating file
// and standard error as sinks, at debug level. A writer thread ("rilo-log")
// writes the lines, in order, off the threads that log them.
//
// Set up and shut down on the main thread while no other thread logs; the
// logger itself is thread-safe.
class RiloLog {
public:
    // Standard error only, until the configuration names the file.
    static void StartConsole();
    // Adds the rotating file: `size` bytes a file, `count` files kept
    // besides the active one. False when the file cannot be opened.
    static bool AddFile(const std::string& path, int size, int count);
    // Flushes and ends logging; later lines are dropped.
    static void Shutdown();
};
