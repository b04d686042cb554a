#pragma once

#include <string>

#include "ScopedFd.h"

// The named pipe "zarni_fifo" in the run directory through which a working
// process leaves one message for the supervisor before it ends.
class SupervisorPipe {
public:
    static constexpr size_t kMaxMessage = 256;

    static std::string Path();

    // Makes the FIFO when missing.
    bool Create();
    // Never waits for a writer: a working process that dies before opening
    // its end must not stall the supervisor.
    bool OpenForReading();
    // Fails at once when no supervisor reads, instead of waiting for one.
    bool OpenForWriting();
    // What is there, without waiting: at most kMaxMessage - 1 bytes, cut at
    // the first NUL; empty when nothing was written.
    std::string ReadMessage();
    // At most kMaxMessage bytes, no terminator; 0, or -1 without a pipe or
    // when the write failed.
    int Write(const std::string& message);
    void Close() { fd_.reset(); }
    bool IsOpen() const { return fd_.valid(); }

private:
    bool Open(int flags);

    ScopedFd fd_;
};
