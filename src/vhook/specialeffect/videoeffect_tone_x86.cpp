// The tone effects' SSSE3 and AVX2 kernels. Gray, wood carving and old film
// need each pixel's three channels apart: blocks of 16 (AVX2: 32) pixels are
// split into channels with byte shuffles, worked on in 16-bit lanes and
// shuffled back; each row's last pixels go to the plain kernel. Shade
// multiplies bytes by the row's integer multiplier, and invert flips bytes,
// 16 (32) at a time.
#include "videoeffect_tone_dsp.h"
#include "videoeffect_tone_reference.h"

namespace tone {
namespace {

// A block is 16 pixels, 48 bytes, in three 16-byte registers a, b and c. The
// channel work is done on "words": two registers with one 16-bit lane for
// each pixel, lo for pixels 0..7 and hi for 8..15. Pixels 0..7 lie in a and b,
// pixels 8..15 in b and c, so each word register is gathered from two block
// registers with two shuffles, and each block register spread back from at
// most two word registers. The shuffle masks are built at compile time.

struct alignas(16) ByteMask {
    int8_t b[16];
};

// Which block byte goes into byte k (0 low, 1 high) of the word of pixel i;
// -1 for zero.
using WordSource = int (*)(int pixel, int k);

constexpr int BlueAndGreen(int pixel, int k) { return 3 * pixel + k; }
constexpr int RedOnly(int pixel, int k) { return k == 0 ? 3 * pixel + 2 : -1; }
constexpr int GreenOnly(int pixel, int k) { return k == 0 ? 3 * pixel + 1 : -1; }

// The mask that gathers from block register n the bytes of word register
// half (0 lo, 1 hi); bytes that lie in other registers become zero.
constexpr ByteMask GatherMask(WordSource source, int half, int n)
{
    ByteMask m{};
    for (int j = 0; j < 16; j++) {
        const int from = source(8 * half + j / 2, j % 2) - 16 * n;
        m.b[j] = static_cast<int8_t>(from >= 0 && from < 16 ? from : -128);
    }
    return m;
}

struct GatherMasks {
    ByteMask lo_from_a, lo_from_b, hi_from_b, hi_from_c;
};

constexpr GatherMasks MakeGather(WordSource source)
{
    return {GatherMask(source, 0, 0), GatherMask(source, 0, 1), GatherMask(source, 1, 1),
            GatherMask(source, 1, 2)};
}

// Which byte of a pixel's word goes into its channel c (0 blue, 1 green, 2 red).
using ChannelSource = int (*)(int channel);

constexpr int LowToAll(int) { return 0; }
constexpr int LowToBlueHighToOthers(int channel) { return channel == 0 ? 0 : 1; }

// The mask that spreads word register half into block register n.
constexpr ByteMask SpreadMask(ChannelSource source, int half, int n)
{
    ByteMask m{};
    for (int j = 0; j < 16; j++) {
        const int pixel = (16 * n + j) / 3, channel = (16 * n + j) % 3;
        const bool here = pixel / 8 == half;
        m.b[j] = static_cast<int8_t>(here ? 2 * (pixel % 8) + source(channel) : -128);
    }
    return m;
}

// Block register a holds pixels 0..5 only, c pixels 10..15 only.
struct SpreadMasks {
    ByteMask a_from_lo, b_from_lo, b_from_hi, c_from_hi;
};

constexpr SpreadMasks MakeSpread(ChannelSource source)
{
    return {SpreadMask(source, 0, 0), SpreadMask(source, 0, 1), SpreadMask(source, 1, 1),
            SpreadMask(source, 1, 2)};
}

constexpr GatherMasks kBlueGreenWords = MakeGather(BlueAndGreen);
constexpr GatherMasks kRedWords = MakeGather(RedOnly);
constexpr GatherMasks kGreenWords = MakeGather(GreenOnly);
constexpr SpreadMasks kGrayPixels = MakeSpread(LowToAll);
constexpr SpreadMasks kOldFilmPixels = MakeSpread(LowToBlueHighToOthers);

// Exact divisions by multiply-high and shift; the tests run every input.
// s / 100 = (s * 41944) >> 22 for every sum s of gray's weights (0..25500).
constexpr uint16_t kDiv100 = 41944;
constexpr int kDiv100Shift = 6; // after the 16 of the multiply-high
// 9 g / 10 = (g * 58983) >> 16 for every byte g.
constexpr uint16_t kNineTenths = 58983;

// The weights of gray and of the wood carving's sum for the blue (low) and
// green (high) byte of a word, as pmaddubsw takes them.
constexpr int16_t kGrayBlueGreen = 59 << 8 | 30;
constexpr int16_t kSumBlueGreen = 1 << 8 | 1;

// ---- SSSE3: one block per step ----

struct Block128 {
    __m128i a, b, c;
};
struct Words128 {
    __m128i lo, hi;
};

VE_SSSE3 inline __m128i Mask(const ByteMask &m)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(m.b));
}

VE_SSSE3 inline __m128i Shuffle2(__m128i x, const ByteMask &mx, __m128i y, const ByteMask &my)
{
    return _mm_or_si128(_mm_shuffle_epi8(x, Mask(mx)), _mm_shuffle_epi8(y, Mask(my)));
}

VE_SSSE3 inline Block128 Load16(const uint8_t *p)
{
    const auto *v = reinterpret_cast<const __m128i *>(p);
    return {_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2)};
}

VE_SSSE3 inline void Store(uint8_t *p, const Block128 &block)
{
    auto *v = reinterpret_cast<__m128i *>(p);
    _mm_storeu_si128(v, block.a);
    _mm_storeu_si128(v + 1, block.b);
    _mm_storeu_si128(v + 2, block.c);
}

VE_SSSE3 inline Words128 Gather(const Block128 &in, const GatherMasks &m)
{
    return {Shuffle2(in.a, m.lo_from_a, in.b, m.lo_from_b),
            Shuffle2(in.b, m.hi_from_b, in.c, m.hi_from_c)};
}

VE_SSSE3 inline Block128 Spread(const Words128 &w, const SpreadMasks &m)
{
    return {_mm_shuffle_epi8(w.lo, Mask(m.a_from_lo)),
            Shuffle2(w.lo, m.b_from_lo, w.hi, m.b_from_hi),
            _mm_shuffle_epi8(w.hi, Mask(m.c_from_hi))};
}

// Gray of 8 pixels from their blue-green and red words. Red is weighed with
// pmaddubsw too: GCC turns a multiply by 11 into three shifts and adds.
VE_SSSE3 inline __m128i GrayWords(__m128i bg, __m128i r)
{
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(bg, _mm_set1_epi16(kGrayBlueGreen)),
                                      _mm_maddubs_epi16(r, _mm_set1_epi16(11)));
    const __m128i div = _mm_set1_epi16(static_cast<int16_t>(kDiv100));
    return _mm_srli_epi16(_mm_mulhi_epu16(sum, div), kDiv100Shift);
}

// All ones where the wood carving turns a pixel white.
VE_SSSE3 inline __m128i WoodcarvingWords(__m128i bg, __m128i r)
{
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(bg, _mm_set1_epi16(kSumBlueGreen)), r);
    return _mm_cmpgt_epi16(sum, _mm_set1_epi16(332));
}

// Old film of 8 pixels from their greens: the new blue in the low byte of each
// word, the new green and red in the high byte.
VE_SSSE3 inline __m128i OldFilmWords(__m128i g)
{
    const __m128i t = _mm_mulhi_epu16(g, _mm_set1_epi16(static_cast<int16_t>(kNineTenths)));
    const __m128i bright = _mm_cmpgt_epi16(g, _mm_set1_epi16(10));
    const __m128i low = _mm_or_si128(_mm_and_si128(bright, t), _mm_andnot_si128(bright, g));
    const __m128i high = _mm_add_epi16(low, _mm_and_si128(bright, _mm_set1_epi16(25)));
    return _mm_or_si128(low, _mm_slli_epi16(high, 8));
}

// ---- AVX2: two blocks per step, the first in the low 128-bit lane of each
// register and the second in the high lane, since byte shuffles stay within
// a lane. The rest is the SSSE3 code lane by lane. ----

struct Block256 {
    __m256i a, b, c;
};
struct Words256 {
    __m256i lo, hi;
};

VE_AVX2 inline __m256i Mask256(const ByteMask &m)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(m.b)));
}

VE_AVX2 inline __m256i Shuffle2(__m256i x, const ByteMask &mx, __m256i y, const ByteMask &my)
{
    return _mm256_or_si256(_mm256_shuffle_epi8(x, Mask256(mx)),
                           _mm256_shuffle_epi8(y, Mask256(my)));
}

// Loads 96 bytes as m0 = bytes 0..31, m1 = 32..63, m2 = 64..95 and regroups
// them into a = [0..15 | 48..63], b = [16..31 | 64..79], c = [32..47 | 80..95].
VE_AVX2 inline Block256 Load32(const uint8_t *p)
{
    const auto *v = reinterpret_cast<const __m256i *>(p);
    const __m256i m0 = _mm256_loadu_si256(v), m1 = _mm256_loadu_si256(v + 1),
                  m2 = _mm256_loadu_si256(v + 2);
    return {_mm256_blend_epi32(m0, m1, 0xF0), _mm256_permute2x128_si256(m0, m2, 0x21),
            _mm256_blend_epi32(m1, m2, 0xF0)};
}

// The inverse of Load32.
VE_AVX2 inline void Store(uint8_t *p, const Block256 &block)
{
    auto *v = reinterpret_cast<__m256i *>(p);
    _mm256_storeu_si256(v, _mm256_permute2x128_si256(block.a, block.b, 0x20));
    _mm256_storeu_si256(v + 1, _mm256_blend_epi32(block.c, block.a, 0xF0));
    _mm256_storeu_si256(v + 2, _mm256_permute2x128_si256(block.b, block.c, 0x31));
}

VE_AVX2 inline Words256 Gather(const Block256 &in, const GatherMasks &m)
{
    return {Shuffle2(in.a, m.lo_from_a, in.b, m.lo_from_b),
            Shuffle2(in.b, m.hi_from_b, in.c, m.hi_from_c)};
}

VE_AVX2 inline Block256 Spread(const Words256 &w, const SpreadMasks &m)
{
    return {_mm256_shuffle_epi8(w.lo, Mask256(m.a_from_lo)),
            Shuffle2(w.lo, m.b_from_lo, w.hi, m.b_from_hi),
            _mm256_shuffle_epi8(w.hi, Mask256(m.c_from_hi))};
}

VE_AVX2 inline __m256i GrayWords(__m256i bg, __m256i r)
{
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(bg, _mm256_set1_epi16(kGrayBlueGreen)),
                         _mm256_maddubs_epi16(r, _mm256_set1_epi16(11)));
    const __m256i div = _mm256_set1_epi16(static_cast<int16_t>(kDiv100));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(sum, div), kDiv100Shift);
}

VE_AVX2 inline __m256i WoodcarvingWords(__m256i bg, __m256i r)
{
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(bg, _mm256_set1_epi16(kSumBlueGreen)), r);
    return _mm256_cmpgt_epi16(sum, _mm256_set1_epi16(332));
}

VE_AVX2 inline __m256i OldFilmWords(__m256i g)
{
    const __m256i t = _mm256_mulhi_epu16(g, _mm256_set1_epi16(static_cast<int16_t>(kNineTenths)));
    const __m256i bright = _mm256_cmpgt_epi16(g, _mm256_set1_epi16(10));
    const __m256i low = _mm256_blendv_epi8(g, t, bright);
    const __m256i high = _mm256_add_epi16(low, _mm256_and_si256(bright, _mm256_set1_epi16(25)));
    return _mm256_or_si256(low, _mm256_slli_epi16(high, 8));
}

// ---- The effects' blocks, for both widths ----

struct GrayKernel {
    static constexpr void (*kTail)(uint8_t *, int) = RulePixels<Gray>;
    VE_SSSE3 static Block128 Run(const Block128 &in)
    {
        const Words128 bg = Gather(in, kBlueGreenWords), r = Gather(in, kRedWords);
        return Spread({GrayWords(bg.lo, r.lo), GrayWords(bg.hi, r.hi)}, kGrayPixels);
    }
    VE_AVX2 static Block256 Run(const Block256 &in)
    {
        const Words256 bg = Gather(in, kBlueGreenWords), r = Gather(in, kRedWords);
        return Spread({GrayWords(bg.lo, r.lo), GrayWords(bg.hi, r.hi)}, kGrayPixels);
    }
};

struct WoodcarvingKernel {
    static constexpr void (*kTail)(uint8_t *, int) = RulePixels<Woodcarving>;
    VE_SSSE3 static Block128 Run(const Block128 &in)
    {
        const Words128 bg = Gather(in, kBlueGreenWords), r = Gather(in, kRedWords);
        return Spread({WoodcarvingWords(bg.lo, r.lo), WoodcarvingWords(bg.hi, r.hi)}, kGrayPixels);
    }
    VE_AVX2 static Block256 Run(const Block256 &in)
    {
        const Words256 bg = Gather(in, kBlueGreenWords), r = Gather(in, kRedWords);
        return Spread({WoodcarvingWords(bg.lo, r.lo), WoodcarvingWords(bg.hi, r.hi)}, kGrayPixels);
    }
};

struct OldFilmKernel {
    static constexpr void (*kTail)(uint8_t *, int) = RulePixels<OldFilm>;
    VE_SSSE3 static Block128 Run(const Block128 &in)
    {
        const Words128 g = Gather(in, kGreenWords);
        return Spread({OldFilmWords(g.lo), OldFilmWords(g.hi)}, kOldFilmPixels);
    }
    VE_AVX2 static Block256 Run(const Block256 &in)
    {
        const Words256 g = Gather(in, kGreenWords);
        return Spread({OldFilmWords(g.lo), OldFilmWords(g.hi)}, kOldFilmPixels);
    }
};

// Run the kernel on every whole block (AVX2: pair of blocks) of the row and
// the plain kernel on the row's last pixels.
template <class Kernel> VE_SSSE3 void Ssse3Pixels(uint8_t *p, int count)
{
    int x = 0;
    for (; x + 16 <= count; x += 16)
        Store(p + 3 * x, Kernel::Run(Load16(p + 3 * x)));
    Kernel::kTail(p + 3 * x, count - x);
}

template <class Kernel> VE_AVX2 void Avx2Pixels(uint8_t *p, int count)
{
    int x = 0;
    for (; x + 32 <= count; x += 32)
        Store(p + 3 * x, Kernel::Run(Load32(p + 3 * x)));
    Kernel::kTail(p + 3 * x, count - x);
}

// Shade with multiplier m: each byte b becomes (b * m) >> 16, the products in
// the 16-bit lanes of pmulhuw.
VE_SSSE3 void ShadePixelsSsse3(uint8_t *p, int count, uint16_t m)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(m)), zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        auto *v = reinterpret_cast<__m128i *>(p + i);
        const __m128i in = _mm_loadu_si128(v);
        const __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(in, zero), mul);
        const __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(in, zero), mul);
        _mm_storeu_si128(v, _mm_packus_epi16(lo, hi));
    }
    for (; i < bytes; i++)
        p[i] = static_cast<uint8_t>((p[i] * uint32_t{m}) >> 16);
}

// As above; unpacking and packing within lanes keeps the bytes in order.
VE_AVX2 void ShadePixelsAvx2(uint8_t *p, int count, uint16_t m)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    const __m256i mul = _mm256_set1_epi16(static_cast<int16_t>(m)), zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        auto *v = reinterpret_cast<__m256i *>(p + i);
        const __m256i in = _mm256_loadu_si256(v);
        const __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(in, zero), mul);
        const __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(in, zero), mul);
        _mm256_storeu_si256(v, _mm256_packus_epi16(lo, hi));
    }
    for (; i < bytes; i++)
        p[i] = static_cast<uint8_t>((p[i] * uint32_t{m}) >> 16);
}

VE_AVX2 void InvertPixelsAvx2(uint8_t *p, int count)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    const __m256i ones = _mm256_set1_epi8(-1);
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        auto *v = reinterpret_cast<__m256i *>(p + i);
        _mm256_storeu_si256(v, _mm256_xor_si256(_mm256_loadu_si256(v), ones));
    }
    for (; i < bytes; i++)
        p[i] = static_cast<uint8_t>(255 - p[i]);
}

// BGRA pixels are 32-bit words with the colour in the low three bytes: the
// plain loops vectorise well, and these are them compiled for AVX2, twice as
// wide as the baseline's vectors, for every pixel rule of the registry.
template <PixelRule Rule> VE_AVX2 void RulePixelsBgraAvx2(uint8_t *p, int count)
{
    RulePixelsBgra<Rule>(p, count);
}

template <PixelRule Rule>
VE_AVX2 void RulePixelsBgraCopyAvx2(const uint8_t *src, uint8_t *dst, int count)
{
    RulePixelsBgraCopy<Rule>(src, dst, count);
}

VE_AVX2 void ShadePixelsBgraAvx2(uint8_t *p, int count, uint16_t m)
{
    ShadePixelsBgra(p, count, m);
}

} // namespace
} // namespace tone

void InitToneDspX86(ToneDsp *dsp, unsigned flags)
{
    using namespace tone;
    constexpr int kGray = PixelRuleId("gray");
    constexpr int kWoodcarving = PixelRuleId("wood carving");
    constexpr int kInvert = PixelRuleId("invert");
    constexpr int kOldFilm = PixelRuleId("old film");
    if (flags & kCpuFlagSsse3) {
        dsp->rule[kGray] = Ssse3Pixels<GrayKernel>;
        dsp->rule[kWoodcarving] = Ssse3Pixels<WoodcarvingKernel>;
        dsp->rule[kOldFilm] = Ssse3Pixels<OldFilmKernel>;
        dsp->shade = ShadePixelsSsse3;
    }
    if (flags & kCpuFlagAvx2) {
        dsp->rule[kGray] = Avx2Pixels<GrayKernel>;
        dsp->rule[kWoodcarving] = Avx2Pixels<WoodcarvingKernel>;
        dsp->rule[kInvert] = InvertPixelsAvx2;
        dsp->rule[kOldFilm] = Avx2Pixels<OldFilmKernel>;
        dsp->shade = ShadePixelsAvx2;
        ForEachPixelRuleRow([dsp](auto row) {
            constexpr const EffectInfo &e = kEffectRegistry[decltype(row)::value];
            dsp->rule_bgra[e.id] = RulePixelsBgraAvx2<e.rule>;
            dsp->rule_bgra_copy[e.id] = RulePixelsBgraCopyAvx2<e.rule>;
        });
        dsp->shade_bgra = ShadePixelsBgraAvx2;
    }
}
