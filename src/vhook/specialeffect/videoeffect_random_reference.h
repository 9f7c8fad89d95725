// The plain kernel of RandomDsp: the frei0r plugin's generator, the reference
// that every other kernel of the table must match. Internal to the engine
// and its tests.
#pragma once

#include <cstdint>

namespace randomness {

// The value of draw n under key, 0 to 2^31 - 1: the Weyl sequence key + n *
// (the golden ratio of 2^32) through an integer hash of good avalanche
// (xor-shift and multiply, three rounds), halved to rand()'s range.
inline uint32_t CounterValue(uint32_t key, uint32_t n)
{
    uint32_t x = key + n * 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x21F0AAADu;
    x ^= x >> 15;
    x *= 0x735A2D97u;
    x ^= x >> 15;
    return x >> 1;
}

inline void CounterValues(uint32_t *out, int count, uint32_t key, uint32_t first)
{
    for (int i = 0; i < count; i++)
        out[i] = CounterValue(key, first + static_cast<uint32_t>(i));
}

} // namespace randomness
