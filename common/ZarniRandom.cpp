/*
 * Draws every number from the kernel's getrandom source. GetRandomUINT32 is built on
 * GetRandomBytes and aborts rather than return a weak value. GetRandom maps those draws onto a
 * range by rejection, so no value is favoured. SRandom has no seed to set and does nothing.
 */
#include "ZarniRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "XLog.h"

void ZarniRandom::SRandom() {}

int ZarniRandom::GetRandomBytes(void* buffer, size_t count)
{
    if (count > 0 && !buffer) {
        return -1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    // getrandom may hand back fewer bytes than asked, or be cut short by a signal, so the loop
    // goes on until all count bytes are in.
    while (filled < count) {
        ssize_t got = getrandom(out + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        filled += static_cast<size_t>(got);
    }
    return 0;
}

uint32_t ZarniRandom::GetRandomUINT32()
{
    uint32_t value = 0;
    if (GetRandomBytes(&value, sizeof(value)) < 0) {
        // A predictable number would hand out guessable tickets and keys.
        XLOG_ERROR("system random source failed");
        abort();
    }
    return value;
}

int ZarniRandom::GetRandom(int min, int max)
{
    if (max < min) {
        std::swap(min, max);
    }
    // Worked in 64 bits so that max - min cannot overflow. span reaches 2^32 only for
    // INT_MIN..INT_MAX, where each 32-bit draw is already exactly one value.
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
    if (span > UINT32_MAX) {
        return static_cast<int>(static_cast<int64_t>(min) + GetRandomUINT32());
    }
    // Draws in the top partial run of 2^32 would favour the low values.
    uint64_t limit = (uint64_t{1} << 32) - (uint64_t{1} << 32) % span;
    uint64_t draw;
    // For span 6, 2^32 % 6 is 4, so limit is 4294967292 and only the four highest draws are
    // redrawn; the rest split evenly over the six values.
    do {
        draw = GetRandomUINT32();
    } while (draw >= limit);
    return static_cast<int>(static_cast<int64_t>(min) + static_cast<int64_t>(draw % span));
}
