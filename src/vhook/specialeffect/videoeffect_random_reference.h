// The plain kernels of RandomDsp: the frei0r plugin's generator, the words
// of the C library's rand() and the oil painting's moves, the references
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

// The oil painting's move of a pixel, from its four draws: distance then
// direction, horizontal then vertical, each from the remainder of a draw by
// three; right wins one remainder of three, down one. A move is
// kOilMoveSpan * (dy + 2) + dx + 2, for dx and dy from -2 to 2.
constexpr int kOilMoveSpan = 5;
constexpr int kOilMoves = kOilMoveSpan * kOilMoveSpan;

constexpr int OilColumnPart(unsigned size, unsigned direction)
{
    return 2 + (direction == 2 ? static_cast<int>(size) : -static_cast<int>(size));
}

constexpr int OilRowPart(unsigned size, unsigned direction)
{
    return kOilMoveSpan * (2 + (direction == 1 ? static_cast<int>(size) : -static_cast<int>(size)));
}

// The draws are never negative, so their remainders are those of unsigned
// numbers.
inline void OilMoves(const int32_t *draws, uint8_t *moves, int count)
{
    for (int i = 0; i < count; i++) {
        const uint32_t *d = reinterpret_cast<const uint32_t *>(draws + 4 * i);
        moves[i] = static_cast<uint8_t>(OilColumnPart(d[0] % 3, d[1] % 3) +
                                        OilRowPart(d[2] % 3, d[3] % 3));
    }
}

} // namespace randomness
