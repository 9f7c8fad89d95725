// The geometric effects' x86 kernels: in SSSE3 the horizontal mirror's
// exchange of two runs of pixels, 16 pixel pairs at a time, each block
// reversed with byte shuffles in one pass, and with AVX-512 VBMI 64 pairs at
// a time, each block reversed by three two-source byte permutes; in AVX2 the
// vertical mirror's exchange of two runs, 32 bytes at a time, and the BGRA
// kernels.
#include "videoeffect_dsp.h"
#include "videoeffect_geometric_reference.h"

namespace geometric {
namespace {

// Reversing the order of 16 pixels, 48 bytes, gives three output registers,
// each the or of two byte shuffles of 16-byte loads: output register k draws
// on the loads at bytes kParts[k][0] and kParts[k][1] of the block, as the 16
// bytes it takes span 18. Output byte o is byte o % 3 of pixel 15 - o / 3.
constexpr int kParts[3][2] = {{32, 15}, {15, 17}, {0, 17}};

struct ShuffleControl {
    int8_t byte[16];
};

// The control that moves to output bytes [out, out + 16) what the load at
// byte `from` holds of them, and zeroes the rest.
constexpr ShuffleControl ReversedFrom(int out, int from)
{
    ShuffleControl control{};
    for (int i = 0; i < 16; i++) {
        const int o = out + i;
        const int at = 3 * (15 - o / 3) + o % 3 - from;
        control.byte[i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -1);
    }
    return control;
}

constexpr ShuffleControl kReversed[3][2] = {
    {ReversedFrom(0, kParts[0][0]), ReversedFrom(0, kParts[0][1])},
    {ReversedFrom(16, kParts[1][0]), ReversedFrom(16, kParts[1][1])},
    {ReversedFrom(32, kParts[2][0]), ReversedFrom(32, kParts[2][1])},
};

VE_SSSE3 inline __m128i Load16(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

// Output register k of the 16 pixels from p reversed.
VE_SSSE3 inline __m128i ReversedPart(const uint8_t *p, int k)
{
    const __m128i first = _mm_shuffle_epi8(Load16(p + kParts[k][0]), Load16(kReversed[k][0].byte));
    const __m128i second = _mm_shuffle_epi8(Load16(p + kParts[k][1]), Load16(kReversed[k][1].byte));
    return _mm_or_si128(first, second);
}

// SwapMirrored 16 pixel pairs at a time: a block of 16 pixels from the start
// of one run with the block of 16 at the end of the other, each reversed. The
// pixels left over in the middle of the runs go the plain way.
VE_SSSE3 void SwapMirroredPixelsSsse3(uint8_t *__restrict a, uint8_t *__restrict b, int n)
{
    int done = 0;
    for (; done + 16 <= n; done += 16) {
        uint8_t *block_a = a + 3 * done;
        uint8_t *block_b = b + 3 * (n - 16 - done);
        __m128i from_a[3], from_b[3];
        for (int k = 0; k < 3; k++) {
            from_a[k] = ReversedPart(block_a, k);
            from_b[k] = ReversedPart(block_b, k);
        }
        for (int k = 0; k < 3; k++) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block_a + 16 * k), from_b[k]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block_b + 16 * k), from_a[k]);
        }
    }
    SwapMirroredPixels(a + 3 * done, b, n - done);
}

// 64 pixels, 192 bytes, in reverse order, as three output registers: output
// byte o is byte o % 3 of pixel 63 - o / 3. Output register k takes the 66
// bytes or fewer it draws on from two 64-byte loads, at bytes kWindows[k] and
// kWindows[k] + 64 of the block, with one two-source byte permute.
constexpr int kWindows[3] = {64, 63, 0};

struct PermuteControl {
    uint8_t byte[64];
};

constexpr PermuteControl ReversedFrom(int k)
{
    PermuteControl control{};
    for (int i = 0; i < 64; i++) {
        const int o = 64 * k + i;
        control.byte[i] = static_cast<uint8_t>(3 * (63 - o / 3) + o % 3 - kWindows[k]);
    }
    return control;
}

constexpr PermuteControl kReversedPixels[3] = {ReversedFrom(0), ReversedFrom(1), ReversedFrom(2)};

VE_AVX512VBMI inline __m512i Load64(const uint8_t *p) { return _mm512_loadu_si512(p); }

// Output register k of the 64 pixels from p reversed.
VE_AVX512VBMI inline __m512i ReversedPixels(const uint8_t *p, int k, __m512i control)
{
    return _mm512_permutex2var_epi8(Load64(p + kWindows[k]), control, Load64(p + kWindows[k] + 64));
}

// SwapMirrored 64 pixel pairs at a time, as the SSSE3 kernel does 16.
VE_AVX512VBMI void SwapMirroredPixelsAvx512Vbmi(uint8_t *__restrict a, uint8_t *__restrict b, int n)
{
    __m512i control[3];
    for (int k = 0; k < 3; k++)
        control[k] = _mm512_loadu_si512(kReversedPixels[k].byte);
    int done = 0;
    for (; done + 64 <= n; done += 64) {
        uint8_t *block_a = a + 3 * done;
        uint8_t *block_b = b + 3 * (n - 64 - done);
        __m512i from_a[3], from_b[3];
        for (int k = 0; k < 3; k++) {
            from_a[k] = ReversedPixels(block_a, k, control[k]);
            from_b[k] = ReversedPixels(block_b, k, control[k]);
        }
        for (int k = 0; k < 3; k++) {
            _mm512_storeu_si512(block_a + 64 * k, from_b[k]);
            _mm512_storeu_si512(block_b + 64 * k, from_a[k]);
        }
    }
    SwapMirroredPixels(a + 3 * done, b, n - done);
}

VE_AVX2 void SwapPixelsAvx2(uint8_t *a, uint8_t *b, int count)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        auto *va = reinterpret_cast<__m256i *>(a + i);
        auto *vb = reinterpret_cast<__m256i *>(b + i);
        const __m256i x = _mm256_loadu_si256(va), y = _mm256_loadu_si256(vb);
        _mm256_storeu_si256(va, y);
        _mm256_storeu_si256(vb, x);
    }
    for (; i < bytes; i++) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// The BGRA kernels are the plain loops over 32-bit pixels compiled for AVX2.
VE_AVX2 void SwapPixelsBgraAvx2(uint8_t *a, uint8_t *b, int count) { SwapPixelsBgra(a, b, count); }
VE_AVX2 void SwapMirroredPixelsBgraAvx2(uint8_t *a, uint8_t *b, int count)
{
    SwapMirroredPixelsBgra(a, b, count);
}
VE_AVX2 void CopyColourBgraAvx2(uint8_t *dst, const uint8_t *src, int count)
{
    CopyColourBgra(dst, src, count);
}
VE_AVX2 void ExchangeColoursBgraAvx2(uint8_t *to_a, uint8_t *to_b, const uint8_t *from_a,
                                     const uint8_t *from_b, int count)
{
    ExchangeColoursBgra(to_a, to_b, from_a, from_b, count);
}

} // namespace
} // namespace geometric

void InitGeometricDspX86(GeometricDsp *dsp, unsigned flags)
{
    if (flags & kCpuFlagSsse3)
        dsp->swap_mirrored = geometric::SwapMirroredPixelsSsse3;
    if (flags & kCpuFlagAvx2) {
        dsp->swap = geometric::SwapPixelsAvx2;
        dsp->swap_bgra = geometric::SwapPixelsBgraAvx2;
        dsp->swap_mirrored_bgra = geometric::SwapMirroredPixelsBgraAvx2;
        dsp->copy_colour_bgra = geometric::CopyColourBgraAvx2;
        dsp->exchange_colours_bgra = geometric::ExchangeColoursBgraAvx2;
    }
    if (flags & kCpuFlagAvx512Vbmi)
        dsp->swap_mirrored = geometric::SwapMirroredPixelsAvx512Vbmi;
}
