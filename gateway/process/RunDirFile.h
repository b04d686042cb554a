#pragma once

#include <string>

// Opens qhb's files in the shared run directory (/tmp on a box). Anyone may
// plant a name there, so a symbolic link, a file of the wrong type or one
// owned by another user is refused with a log line, and our own files are
// kept private to their owner (0600).
class RunDirFile {
public:
    enum class Kind { kRegular, kFifo };

    // The descriptor (close-on-exec), or -1 after the reason was reported.
    // A regular file is created when missing.
    static int Open(const std::string& path, int flags, Kind kind);
    // Makes the FIFO when missing; false after the reason was reported.
    static bool CreateFifo(const std::string& path);

    // To the process log while one exists, else to standard error.
    static void Report(const std::string& text);

private:
    static bool CheckOpened(int fd, const std::string& path, Kind kind);
};
