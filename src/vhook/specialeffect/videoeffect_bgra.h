// BGRA pixels as 32-bit words, for the plain kernels that work on a frei0r
// host's frames in place: each pixel is loaded as a little-endian word, so
// blue, green and red are its low three bytes and alpha, which the effects
// keep at its place, the top one. Internal to the engine and its tests.
#pragma once

#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the BGRA kernels take a pixel's bytes as a little-endian word");

namespace bgra {

// The colour bytes of a pixel's word.
constexpr uint32_t kColourBytes = 0x00FFFFFFu;

inline uint32_t LoadPixel(const uint8_t *p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline void StorePixel(uint8_t *p, uint32_t w) { std::memcpy(p, &w, 4); }

// The colour of from with the alpha of to.
inline uint32_t ColourOnto(uint32_t from, uint32_t to)
{
    return (from & kColourBytes) | (to & ~kColourBytes);
}

} // namespace bgra
