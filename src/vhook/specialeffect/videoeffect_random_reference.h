// The plain kernels of RandomDsp: the frei0r plugin's generator and the
// words of the C library's rand(), the references that every other kernel of
// the table must match. Internal to the engine and its tests.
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

// The additive feedback generator of glibc's rand(): words holds kFeedbackLag
// words, oldest first, and room for count more, which become w[k] = w[k -
// kFeedbackLag] + w[k - kFeedbackTap] modulo 2^32; out[i] is new word i >> 1.
// The three newest words ride in registers, since each new word needs the one
// three before.
constexpr int kFeedbackLag = 31;
constexpr int kFeedbackTap = 3;

inline void FeedbackWords(uint32_t *words, int32_t *out, int count)
{
    uint32_t *w = words;
    uint32_t back3 = w[kFeedbackLag - 3], back2 = w[kFeedbackLag - 2], back1 = w[kFeedbackLag - 1];
    for (int i = 0; i < count; i++) {
        const uint32_t word = w[i] + back3;
        w[kFeedbackLag + i] = word;
        out[i] = static_cast<int32_t>(word >> 1);
        back3 = back2;
        back2 = back1;
        back1 = word;
    }
}

} // namespace randomness
