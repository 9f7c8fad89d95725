// PackDsp's x86 kernels: BGRA <-> BGR24 by byte shuffles. SSSE3 moves 16
// pixels a step (four 16-byte BGRA registers against three BGR24 ones, joined
// with byte shifts); AVX2 eight pixels a register, the 12 bytes of each lane
// brought together across lanes by a dword permutation. The YUV samples
// widen four pixels a lane to 16-bit blue-green pairs and reds by a shuffle
// and weigh them with pmaddwd; the pair means average whole rows of bytes
// and then gather each pair's three bytes. No kernel reads or writes a byte
// outside its pixels; the last pixels go the plain way.
#include "videoeffect_dsp.h"
#include "videoeffect_pack_reference.h"

namespace pack {
namespace {

// Four BGRA pixels -> their 12 colour bytes, low in the register.
#define PACK_DROP_ALPHA 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1
// 12 colour bytes, low in the register -> four pixels with a zero fourth byte.
#define PACK_ADD_ALPHA 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1
constexpr uint32_t kAlpha = 0xFF000000u;

VE_SSSE3 inline __m128i Load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

VE_SSSE3 inline void Store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

VE_SSSE3 void BgraToBgrSsse3(const uint8_t *bgra, uint8_t *bgr, int count)
{
    const __m128i drop = _mm_setr_epi8(PACK_DROP_ALPHA);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t *in = bgra + 4 * i;
        const __m128i s0 = _mm_shuffle_epi8(Load(in), drop);
        const __m128i s1 = _mm_shuffle_epi8(Load(in + 16), drop);
        const __m128i s2 = _mm_shuffle_epi8(Load(in + 32), drop);
        const __m128i s3 = _mm_shuffle_epi8(Load(in + 48), drop);
        uint8_t *out = bgr + 3 * i;
        Store(out, _mm_or_si128(s0, _mm_slli_si128(s1, 12)));
        Store(out + 16, _mm_or_si128(_mm_srli_si128(s1, 4), _mm_slli_si128(s2, 8)));
        Store(out + 32, _mm_or_si128(_mm_srli_si128(s2, 8), _mm_slli_si128(s3, 4)));
    }
    BgraToBgr(bgra + 4 * i, bgr + 3 * i, count - i);
}

VE_SSSE3 void BgrToBgraSsse3(const uint8_t *bgr, const uint8_t *alpha, uint8_t *out, int count)
{
    const __m128i add = _mm_setr_epi8(PACK_ADD_ALPHA);
    const __m128i keep = _mm_set1_epi32(static_cast<int>(kAlpha));
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t *in = bgr + 3 * i;
        const __m128i l0 = Load(in), l1 = Load(in + 16), l2 = Load(in + 32);
        const __m128i colour[4] = {l0, _mm_alignr_epi8(l1, l0, 12), _mm_alignr_epi8(l2, l1, 8),
                                   _mm_srli_si128(l2, 4)};
        for (int k = 0; k < 4; k++) {
            const size_t at = 4 * static_cast<size_t>(i) + 16 * k;
            const __m128i a = _mm_and_si128(Load(alpha + at), keep);
            Store(out + at, _mm_or_si128(_mm_shuffle_epi8(colour[k], add), a));
        }
    }
    BgrToBgra(bgr + 3 * i, alpha + 4 * i, out + 4 * i, count - i);
}

VE_AVX2 void BgraToBgrAvx2(const uint8_t *bgra, uint8_t *bgr, int count)
{
    const __m256i drop = _mm256_setr_epi8(PACK_DROP_ALPHA, PACK_DROP_ALPHA);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bgra + 4 * i));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(in, drop), together);
        uint8_t *out = bgr + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16),
                         _mm256_extracti128_si256(packed, 1));
    }
    BgraToBgr(bgra + 4 * i, bgr + 3 * i, count - i);
}

VE_AVX2 void BgrToBgraAvx2(const uint8_t *bgr, const uint8_t *alpha, uint8_t *out, int count)
{
    const __m256i add = _mm256_setr_epi8(PACK_ADD_ALPHA, PACK_ADD_ALPHA);
    const __m256i apart = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(kAlpha));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t *in = bgr + 3 * i;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + 16));
        const __m256i colour = _mm256_permutevar8x32_epi32(
            _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), apart);
        auto *at = reinterpret_cast<__m256i *>(out + 4 * i);
        const __m256i a = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(alpha + 4 * i)), keep);
        _mm256_storeu_si256(at, _mm256_or_si256(_mm256_shuffle_epi8(colour, add), a));
    }
    BgrToBgra(bgr + 3 * i, alpha + 4 * i, out + 4 * i, count - i);
}

// The blue-green pairs and the reds of four pixels as 16-bit values, for
// pixels whose 12 bytes start at byte 0 of a lane, and at byte 4.
#define PACK_BLUE_GREEN(o)                                                                         \
    o + 0, -1, o + 1, -1, o + 3, -1, o + 4, -1, o + 6, -1, o + 7, -1, o + 9, -1, o + 10, -1
#define PACK_RED(o) o + 2, -1, -1, -1, o + 5, -1, -1, -1, o + 8, -1, -1, -1, o + 11, -1, -1, -1

// pmaddwd's two 16-bit weights of each 32-bit lane, the first in the low half.
inline int WeightPair(int first, int second)
{
    return static_cast<int>(static_cast<uint32_t>(second) << 16 |
                            (static_cast<uint32_t>(first) & 0xFFFF));
}

struct Weights128 {
    __m128i blue_green, red, offset;
};

VE_SSSE3 inline Weights128 MakeWeights128(const SampleWeights &w)
{
    return {_mm_set1_epi32(WeightPair(w.b, w.g)), _mm_set1_epi32(WeightPair(w.r, 0)),
            _mm_set1_epi32(w.offset)};
}

// The samples of the four pixels whose bytes v holds from byte 0, as 32-bit
// ints: ((b wb + g wg) >> 8) + ((r wr) >> 8), shifted 7 more, plus the offset.
VE_SSSE3 inline __m128i Samples4(__m128i v, const Weights128 &w)
{
    const __m128i bg = _mm_shuffle_epi8(v, _mm_setr_epi8(PACK_BLUE_GREEN(0)));
    const __m128i r = _mm_shuffle_epi8(v, _mm_setr_epi8(PACK_RED(0)));
    const __m128i sum = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(bg, w.blue_green), 8),
                                      _mm_srai_epi32(_mm_madd_epi16(r, w.red), 8));
    return _mm_add_epi32(_mm_srai_epi32(sum, 7), w.offset);
}

VE_SSSE3 void BgrToSamplesSsse3(const uint8_t *bgr, uint8_t *out, int count,
                                const SampleWeights &weights)
{
    const Weights128 w = MakeWeights128(weights);
    int i = 0;
    // The fourth load of a step reads the 16 bytes that end with its pixels.
    for (; i + 16 <= count; i += 16) {
        const uint8_t *in = bgr + 3 * i;
        const __m128i a = Samples4(Load(in), w);
        const __m128i b = Samples4(Load(in + 12), w);
        const __m128i c = Samples4(Load(in + 24), w);
        const __m128i d = Samples4(_mm_srli_si128(Load(in + 32), 4), w);
        Store(out + i, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
    BgrToSamples(bgr + 3 * i, out + i, count - i, weights);
}

struct Weights256 {
    __m256i blue_green, red, offset;
};

// The samples of eight pixels: bytes 0..15 in the low lane, 8..23 in the high
// one, whose pixels start at its byte 4.
VE_AVX2 inline __m256i Samples8(const uint8_t *in, const Weights256 &w)
{
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(Load(in)), Load(in + 8), 1);
    const __m256i bg =
        _mm256_shuffle_epi8(v, _mm256_setr_epi8(PACK_BLUE_GREEN(0), PACK_BLUE_GREEN(4)));
    const __m256i r = _mm256_shuffle_epi8(v, _mm256_setr_epi8(PACK_RED(0), PACK_RED(4)));
    const __m256i sum = _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(bg, w.blue_green), 8),
                                         _mm256_srai_epi32(_mm256_madd_epi16(r, w.red), 8));
    return _mm256_add_epi32(_mm256_srai_epi32(sum, 7), w.offset);
}

VE_AVX2 void BgrToSamplesAvx2(const uint8_t *bgr, uint8_t *out, int count,
                              const SampleWeights &weights)
{
    const Weights256 w = {_mm256_set1_epi32(WeightPair(weights.b, weights.g)),
                          _mm256_set1_epi32(WeightPair(weights.r, 0)),
                          _mm256_set1_epi32(weights.offset)};
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const uint8_t *in = bgr + 3 * i;
        const __m256i a = Samples8(in, w), b = Samples8(in + 24, w), c = Samples8(in + 48, w),
                      d = Samples8(in + 72, w);
        // The packs interleave the lanes; the permutation puts them back.
        const __m256i packed =
            _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out + i),
            _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
    BgrToSamplesSsse3(bgr + 3 * i, out + i, count - i, weights);
}

// The rounded means of the 16 bytes from p and q, and those of each byte
// with the one 3 later: for the two pairs whose 12 bytes start at byte k of
// the 16, their means are bytes k..k + 2 and k + 6..k + 8.
VE_SSSE3 inline __m128i PairMeans2(const uint8_t *p, const uint8_t *q)
{
    const __m128i rows = _mm_avg_epu8(Load(p), Load(q));
    return _mm_avg_epu8(rows, _mm_srli_si128(rows, 3));
}

// Eight pairs a step: 48 bytes of each row, read as 16 bytes from 0, 12, 24
// and 32, give 24 bytes of means, gathered into one 16-byte and one 8-byte
// store.
VE_SSSE3 void BgrPairMeansSsse3(const uint8_t *top, const uint8_t *bottom, uint8_t *out, int count)
{
    const __m128i first0 = _mm_setr_epi8(0, 1, 2, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i first1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, 2, 6, 7, 8, -1, -1, -1, -1);
    const __m128i first2 =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 6);
    const __m128i last2 =
        _mm_setr_epi8(7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i last3 =
        _mm_setr_epi8(-1, -1, 4, 5, 6, 10, 11, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t *p = top + 6 * i, *q = bottom + 6 * i;
        const __m128i m0 = PairMeans2(p, q), m1 = PairMeans2(p + 12, q + 12),
                      m2 = PairMeans2(p + 24, q + 24), m3 = PairMeans2(p + 32, q + 32);
        const __m128i low =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(m0, first0), _mm_shuffle_epi8(m1, first1)),
                         _mm_shuffle_epi8(m2, first2));
        const __m128i high = _mm_or_si128(_mm_shuffle_epi8(m2, last2), _mm_shuffle_epi8(m3, last3));
        uint8_t *o = out + 3 * i;
        Store(o, low);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 16), high);
    }
    BgrPairMeans(top + 6 * i, bottom + 6 * i, out + 3 * i, count - i);
}

// Where the bytes of 16 pixels' blue, green and red go in their 48 BGR24
// bytes: for each 16-byte block of the output and each of the three, the
// byte of the channel's register that each output byte takes (-128: none).
struct InterleaveMasks {
    int8_t block[3][3][16];
};
constexpr InterleaveMasks MakeInterleaveMasks()
{
    InterleaveMasks t{};
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 16; j++)
            for (int c = 0; c < 3; c++)
                t.block[k][c][j] = (16 * k + j) % 3 == c ? static_cast<int8_t>((16 * k + j) / 3)
                                                         : static_cast<int8_t>(-128);
    return t;
}
constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

VE_AVX2 inline __m256i Mask2(const int8_t *m)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m)));
}

// 16 pixels' channel values as 16-bit words, from the luma words and the
// chroma words of each pixel.
struct Bgr16 {
    __m256i b, g, r;
};
VE_AVX2 inline __m256i Times(__m256i a, int k)
{
    return _mm256_mulhi_epi16(a, _mm256_set1_epi16(static_cast<int16_t>(k)));
}
VE_AVX2 inline Bgr16 YuvToBgr16(__m256i y, __m256i u, __m256i v, const RgbWeights &w)
{
    const __m256i luma =
        _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(y, 3),
                                            _mm256_set1_epi16(static_cast<int16_t>(w.y_offset))),
                           _mm256_set1_epi16(static_cast<int16_t>(w.y)));
    const __m256i cu = _mm256_sub_epi16(_mm256_slli_epi16(u, 3), _mm256_set1_epi16(1024));
    const __m256i cv = _mm256_sub_epi16(_mm256_slli_epi16(v, 3), _mm256_set1_epi16(1024));
    return {_mm256_adds_epi16(luma, Times(cu, w.ub)),
            _mm256_adds_epi16(luma, _mm256_adds_epi16(Times(cu, w.ug), Times(cv, w.vg))),
            _mm256_adds_epi16(luma, Times(cv, w.vr))};
}

// The bytes of 32 words of a and b in order.
VE_AVX2 inline __m256i PackBytes(__m256i a, __m256i b)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// 32 pixels a step: 16 chroma samples of each plane, each doubled for its
// two pixels; the channels packed to bytes (the packs interleave the lanes,
// the permutation puts them back), then shuffled into BGR24 in each lane,
// 16 pixels a lane, and the lanes' 48 bytes stored one after the other.
VE_AVX2 void YuvToBgrAvx2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *bgr,
                          int count, const RgbWeights &w)
{
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m128i u8 = Load(u + i / 2), v8 = Load(v + i / 2);
        const Bgr16 low = YuvToBgr16(_mm256_cvtepu8_epi16(Load(y + i)),
                                     _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8)),
                                     _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8)), w);
        const Bgr16 high = YuvToBgr16(_mm256_cvtepu8_epi16(Load(y + i + 16)),
                                      _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(u8, u8)),
                                      _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(v8, v8)), w);
        const __m256i channel[3] = {PackBytes(low.b, high.b), PackBytes(low.g, high.g),
                                    PackBytes(low.r, high.r)};
        __m256i block[3];
        for (int k = 0; k < 3; k++) {
            block[k] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(channel[0], Mask2(kInterleave.block[k][0])),
                                _mm256_shuffle_epi8(channel[1], Mask2(kInterleave.block[k][1]))),
                _mm256_shuffle_epi8(channel[2], Mask2(kInterleave.block[k][2])));
        }
        auto *out = reinterpret_cast<__m256i *>(bgr + 3 * i);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(block[0], block[1], 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(block[2], block[0], 0x30));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(block[1], block[2], 0x31));
    }
    YuvToBgr(y + i, u + i / 2, v + i / 2, bgr + 3 * i, count - i, w);
}

#undef PACK_DROP_ALPHA
#undef PACK_ADD_ALPHA
#undef PACK_BLUE_GREEN
#undef PACK_RED

} // namespace
} // namespace pack

void InitPackDspX86(PackDsp *dsp, unsigned flags)
{
    if (flags & kCpuFlagSsse3) {
        dsp->bgra_to_bgr = pack::BgraToBgrSsse3;
        dsp->bgr_to_bgra = pack::BgrToBgraSsse3;
        dsp->bgr_to_samples = pack::BgrToSamplesSsse3;
        dsp->bgr_pair_means = pack::BgrPairMeansSsse3;
    }
    if (flags & kCpuFlagAvx2) {
        dsp->bgra_to_bgr = pack::BgraToBgrAvx2;
        dsp->bgr_to_bgra = pack::BgrToBgraAvx2;
        dsp->bgr_to_samples = pack::BgrToSamplesAvx2;
        dsp->yuv_to_bgr = pack::YuvToBgrAvx2;
    }
}
