#pragma once

#include <cstddef>
#include <cstdint>

// Random numbers for tickets, identifiers and keys, which must not be
// guessable: everything comes from the system's random source.
class ZarniRandom {
public:
    // Nothing to seed; kept so that start-up code reads as before.
    static void SRandom();
    // A number in min..max, both included, every value equally likely. The
    // bounds may come in either order.
    static int GetRandom(int min, int max);
    static uint32_t GetRandomUINT32();
    // Fills the buffer; 0, or -1 when the system source failed.
    static int GetRandomBytes(void* buffer, size_t count);
};
