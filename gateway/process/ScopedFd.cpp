/*
 * Single-owner descriptor holder: reset closes the old descriptor before adopting a new one, and
 * release hands it out unclosed.
 */
#include "ScopedFd.h"

#include <unistd.h>

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept
{
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

void ScopedFd::reset(int fd)
{
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}

int ScopedFd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}
