/*
 * Wraps a non-blocking eventfd. wake() adds one to its counter, which makes the descriptor
 * readable, and clear() reads the counter back to zero. Results of the write and the read are
 * ignored.
 */
#include "WakeFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

void WakeFd::wake()
{
    uint64_t one = 1;
    ssize_t n = write(fd_, &one, sizeof(one));
    (void)n;
}

void WakeFd::clear()
{
    uint64_t value = 0;
    ssize_t n = read(fd_, &value, sizeof(value));
    (void)n;
}
