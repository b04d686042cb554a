// Feeds untrusted bytes through the supervisor's named pipe, in a run
// directory of its own: written raw, as any process that may open the pipe
// could, or through the working process's writer when the first byte is
// odd. The supervisor must read at most one message, cut at its bound and
// at the first NUL, and a message the writer takes must arrive whole.
// fuzz-sources: XLock.cpp XLog.cpp XLogFile.cpp RunDirectory.cpp
// fuzz-sources: gateway/process/SupervisorPipe.cpp gateway/process/RunDirFile.cpp gateway/process/ScopedFd.cpp

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ScopedFd.h"
#include "SupervisorPipe.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

void RemoveRunDirectory()
{
    unlink(SupervisorPipe::Path().c_str());
    rmdir(getenv("QHB_RUN_DIR"));
}

// The run directory, made once for the process, named to the code through
// QHB_RUN_DIR and removed when the process ends.
void UseOwnRunDirectory()
{
    static const bool done = [] {
        char pattern[] = "/tmp/fuzz_supervisor_pipe.XXXXXX";
        Check(mkdtemp(pattern) != nullptr && setenv("QHB_RUN_DIR", pattern, 1) == 0);
        atexit(RemoveRunDirectory);
        SupervisorPipe pipe;
        Check(pipe.Create());
        return true;
    }();
    (void)done;
}

// What the supervisor makes of bytes that reached the pipe.
std::string Expected(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, SupervisorPipe::kMaxMessage - 1);
    return text.c_str();
}

void WriteRaw(const uint8_t* data, size_t size)
{
    ScopedFd writer(open(SupervisorPipe::Path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    Check(writer.valid());
    // The pipe holds far more than any input.
    Check(write(writer.get(), data, size) == static_cast<ssize_t>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseOwnRunDirectory();
    if (size < 1) {
        return 0;
    }
    const bool through_writer = data[0] & 1;
    const uint8_t* message = data + 1;
    const size_t length = size - 1;

    SupervisorPipe reader;
    Check(reader.OpenForReading());
    if (through_writer) {
        SupervisorPipe writer;
        Check(writer.OpenForWriting());
        const std::string text(reinterpret_cast<const char*>(message), length);
        Check(writer.Write(text) == 0);
    } else if (length > 0) {
        WriteRaw(message, length);
    }
    const std::string read = reader.ReadMessage();
    Check(read.size() < SupervisorPipe::kMaxMessage && read.find('\0') == std::string::npos);
    Check(read == Expected(message, length));
    if (through_writer && length < SupervisorPipe::kMaxMessage && !memchr(message, '\0', length)) {
        Check(read.size() == length);
    }
    return 0;
}
