// The colour adjustment's formulas for one sample, the terms a call prepares
// from them, and the plain kernels of ColorDsp, which map every sample of a
// row through the terms' table: the reference that every other kernel must
// match byte for byte. Internal to the engine and its tests.
#pragma once

#include <algorithm>
#include <cstdint>

#include "videoeffect_dsp.h"

namespace color {

// The luma formula for one sample: (Y - 16) * k + brightness + 16 in single
// precision, truncated toward zero and limited to a byte. Clamping the float
// before the truncation gives the same byte and keeps the conversion in range.
inline uint8_t AdjustLuma(uint8_t y, float k, float brightness)
{
    float t = static_cast<float>(y - 16) * k;
    t = t + brightness;
    t = t + 16.0f;
    if (!(t > 0.0f))
        return 0;
    if (t >= 255.0f)
        return 255;
    return static_cast<uint8_t>(static_cast<int>(t));
}

// The chroma formula for one sample: e = ((P * d) / 100 + 50) / 100 with
// d = s - 128, both divisions truncating toward zero, then e + 128 limited to a
// byte. The products are formed in 64 bits so that no factor can overflow them;
// for every product of factors that fits 32 bits this is the 32-bit result.
inline uint8_t AdjustChroma(uint8_t s, int product)
{
    const int64_t d = s - 128;
    const int64_t q = (product * d) / 100;
    const int64_t e = (q + 50) / 100;
    return static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(e + 128, 0), 255));
}

// Whether some luma result may reach 2^31 - 256, where a vector truncation to
// 32 bits would not hold it: the largest result is reached at Y = 255 for
// k >= 0 and at Y = 0 for k < 0.
inline bool LumaMayBeLarge(float k, float brightness)
{
    const double largest = std::max(239.0 * k, -16.0 * k) + brightness + 16.0;
    return !(largest < 2147483392.0);
}

// The luma terms of a call: k = factor / 100 and the brightness, both in
// single precision.
inline LumaTerms MakeLumaTerms(int brightness, int factor)
{
    LumaTerms terms;
    terms.k = static_cast<float>(factor) / 100.0f;
    terms.brightness = static_cast<float>(brightness);
    terms.large = LumaMayBeLarge(terms.k, terms.brightness);
    for (int s = 0; s < 256; s++)
        terms.table[s] = AdjustLuma(static_cast<uint8_t>(s), terms.k, terms.brightness);
    return terms;
}

// The chroma terms of a call: the product of the two factors wraps as a
// 32-bit int would.
inline ChromaTerms MakeChromaTerms(int factor1, int factor2)
{
    ChromaTerms terms;
    terms.product =
        static_cast<int>(static_cast<uint32_t>(factor1) * static_cast<uint32_t>(factor2));
    for (int s = 0; s < 256; s++)
        terms.table[s] = AdjustChroma(static_cast<uint8_t>(s), terms.product);
    return terms;
}

inline void LumaSamples(uint8_t *row, int count, const LumaTerms &terms)
{
    for (int x = 0; x < count; x++)
        row[x] = terms.table[row[x]];
}

inline void ChromaSamples(uint8_t *row, int count, const ChromaTerms &terms)
{
    for (int x = 0; x < count; x++)
        row[x] = terms.table[row[x]];
}

} // namespace color
