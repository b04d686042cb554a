/*
 * Wraps the FIFO through which a working process hands one short message to the supervisor. Both
 * ends are opened non-blocking, and Open closes any descriptor already held before keeping the new
 * one.
 */
#include "SupervisorPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "RunDirFile.h"
#include "RunDirectory.h"

std::string SupervisorPipe::Path() { return RunDirectory::File("zarni_fifo"); }

bool SupervisorPipe::Create() { return RunDirFile::CreateFifo(Path()); }

bool SupervisorPipe::Open(int flags)
{
    fd_.reset(RunDirFile::Open(Path(), flags | O_NONBLOCK, RunDirFile::Kind::kFifo));
    return fd_.valid();
}

bool SupervisorPipe::OpenForReading() { return Open(O_RDONLY); }

bool SupervisorPipe::OpenForWriting() { return Open(O_WRONLY); }

std::string SupervisorPipe::ReadMessage()
{
    char buffer[kMaxMessage] = {};
    if (!fd_.valid()) {
        return "";
    }
    ssize_t n;
    do {
        // The zeroed buffer and the one-byte reserve keep the text terminated; with nothing
        // written the non-blocking read fails, and an empty string results.
        n = read(fd_.get(), buffer, sizeof(buffer) - 1);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buffer) : std::string();
}

int SupervisorPipe::Write(const std::string& message)
{
    if (!fd_.valid()) {
        return -1;
    }
    size_t size = message.size() < kMaxMessage ? message.size() : kMaxMessage;
    ssize_t n;
    do {
        n = write(fd_.get(), message.data(), size);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size) ? 0 : -1;
}
