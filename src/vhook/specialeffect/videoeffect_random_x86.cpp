// RandomDsp's x86 kernels, in AVX2: the plugin's generator eight draws at a
// time, the hash's multiplications in 32-bit lanes (SSSE3 has no 32-bit
// multiply; the plain kernel, which the compiler vectorises for the
// baseline, serves there), rand()'s words sixteen at a time and the oil
// painting's moves eight pixels at a time.
#include <array>

#include "videoeffect_dsp.h"
#include "videoeffect_random_reference.h"

namespace randomness {
namespace {

VE_AVX2 inline __m256i XorShift(__m256i x, int shift)
{
    return _mm256_xor_si256(x, _mm256_srli_epi32(x, shift));
}

VE_AVX2 void CounterValuesAvx2(uint32_t *out, int count, uint32_t key, uint32_t first)
{
    const __m256i golden = _mm256_set1_epi32(static_cast<int>(0x9E3779B9u));
    const __m256i m1 = _mm256_set1_epi32(static_cast<int>(0x21F0AAADu));
    const __m256i m2 = _mm256_set1_epi32(static_cast<int>(0x735A2D97u));
    const __m256i k = _mm256_set1_epi32(static_cast<int>(key));
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i n = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first)),
                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i x = _mm256_add_epi32(k, _mm256_mullo_epi32(n, golden));
        x = _mm256_mullo_epi32(XorShift(x, 16), m1);
        x = _mm256_mullo_epi32(XorShift(x, 15), m2);
        x = _mm256_srli_epi32(XorShift(x, 15), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), x);
        n = _mm256_add_epi32(n, eight);
    }
    CounterValues(out + i, count - i, key, first + static_cast<uint32_t>(i));
}

// Eight new words w[k..k+7] at once. With v[j] = w[k + j - 31], all older
// than w[k], word k + j is v[j] + w[k + j - 3]; unrolled within the eight,
// lanes 3 to 7 add v[j - 3] as well and lanes 6 and 7 v[j - 6], the part
// OlderPart gives. Then every lane j adds one of the last three words before
// the eight, w[k - 3 + j % 3], which Last3 picks from the eight before.
//
// v lies across two blocks of eight words, a and b: lanes 1 to 7 of a, then
// lane 0 of b. One blend puts these in one register, whose lanes each of
// the three permutations picks from directly.
VE_AVX2 inline __m256i OlderPart(__m256i a, __m256i b)
{
    const __m256i c = _mm256_blend_epi32(a, b, 1);
    const __m256i v = _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0));
    const __m256i v3 =
        _mm256_and_si256(_mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5)),
                         _mm256_setr_epi32(0, 0, 0, -1, -1, -1, -1, -1));
    const __m256i v6 =
        _mm256_and_si256(_mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 1, 2)),
                         _mm256_setr_epi32(0, 0, 0, 0, 0, 0, -1, -1));
    return _mm256_add_epi32(_mm256_add_epi32(v, v3), v6);
}

VE_AVX2 inline __m256i Last3(__m256i before)
{
    return _mm256_permutevar8x32_epi32(before, _mm256_setr_epi32(5, 6, 7, 5, 6, 7, 5, 6));
}

// Last3 of the eight words after before, less their OlderPart: lane j of
// those takes lane 5 + (j + 2) % 3 of before.
VE_AVX2 inline __m256i Last3Twice(__m256i before)
{
    return _mm256_permutevar8x32_epi32(before, _mm256_setr_epi32(7, 5, 6, 7, 5, 6, 7, 5));
}

VE_AVX2 inline __m256i Load8(const uint32_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

VE_AVX2 inline void Store8(uint32_t *words, int32_t *out, __m256i next)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(words), next);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_srli_epi32(next, 1));
}

// Sixteen words a round, both blocks of eight from the eight words before
// them, so that a round waits for the last one only once. The words 31 back
// come from the last four blocks, kept in registers: read back from memory
// they would straddle two stores still in flight, which stalls each load
// until those stores are written.
VE_AVX2 void FeedbackWordsAvx2(uint32_t *words, int32_t *out, int count)
{
    // h0 to h3, the last four blocks of eight; h0 starts 32 words before the
    // new ones, at what would be word -1 of the state: its lane 0 is never
    // used, so the first block is the state's words 0 to 7 in lanes 1 to 7 and
    // then lane 0 of h1.
    __m256i h1 = Load8(words + kFeedbackLag - 24);
    __m256i h0 =
        _mm256_permutevar8x32_epi32(Load8(words), _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    __m256i h2 = Load8(words + kFeedbackLag - 16);
    __m256i h3 = Load8(words + kFeedbackLag - 8);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i older1 = OlderPart(h0, h1);
        const __m256i older2 = _mm256_add_epi32(OlderPart(h1, h2), Last3(older1));
        const __m256i next1 = _mm256_add_epi32(older1, Last3(h3));
        const __m256i next2 = _mm256_add_epi32(older2, Last3Twice(h3));
        Store8(words + kFeedbackLag + i, out + i, next1);
        Store8(words + kFeedbackLag + i + 8, out + i + 8, next2);
        h0 = h2;
        h1 = h3;
        h2 = next1;
        h3 = next2;
    }
    if (i + 8 <= count) {
        Store8(words + kFeedbackLag + i, out + i, _mm256_add_epi32(OlderPart(h0, h1), Last3(h3)));
        i += 8;
    }
    FeedbackWords(words + i, out + i, count - i);
}

// The oil painting's moves of eight pixels at once. A draw x below 2^31 has
// its remainder by three in the top two bits t of x * 0xAAAAAAAB modulo 2^32
// (0xAAAAAAAB is the inverse of three): for x = 3q + r the product is q + r *
// 0xAAAAAAAB, which is q, below 2^30, for r = 0; q + 0x55555556, from 2^30 to
// 2^31 - 1, for r = 2; and q + 0xAAAAAAAB, at least 2^31, for r = 1. So t is
// 0 for remainder 0, 1 for remainder 2, 2 or 3 for remainder 1. The move is
// then a lookup of t0 + 4 t1 and one of t2 + 4 t3, added.
constexpr uint8_t kRemainderOfTop[4] = {0, 2, 1, 1};

template <bool kRow> constexpr std::array<uint8_t, 16> PartTable()
{
    std::array<uint8_t, 16> table{};
    for (int i = 0; i < 16; i++) {
        const unsigned size = kRemainderOfTop[i & 3], direction = kRemainderOfTop[i >> 2];
        table[i] = static_cast<uint8_t>(kRow ? OilRowPart(size, direction)
                                             : OilColumnPart(size, direction));
    }
    return table;
}

constexpr std::array<uint8_t, 16> kColumnParts = PartTable<false>();
constexpr std::array<uint8_t, 16> kRowParts = PartTable<true>();

VE_AVX2 inline __m256i Table(const std::array<uint8_t, 16> &table)
{
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(table.data())));
}

VE_AVX2 void OilMovesAvx2(const int32_t *draws, uint8_t *moves, int count)
{
    const __m256i inverse = _mm256_set1_epi32(static_cast<int>(0xAAAAAAABu));
    const __m256i columns = Table(kColumnParts), rows = Table(kRowParts);
    // The low byte of each 32-bit lane of a half, where the moves end up.
    const __m256i first_bytes =
        _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i t[4];
        for (int k = 0; k < 4; k++) {
            const __m256i x =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(draws + 4 * i + 8 * k));
            t[k] = _mm256_srli_epi32(_mm256_mullo_epi32(x, inverse), 30);
        }
        // Each pixel's four t in the bytes of a word, pixels 0, 2, 4, 6 in
        // the low half and 1, 3, 5, 7 in the high half.
        const __m256i bytes =
            _mm256_packs_epi16(_mm256_packs_epi32(t[0], t[1]), _mm256_packs_epi32(t[2], t[3]));
        // t0 + 4 t1 and t2 + 4 t3 in 16-bit halves, whose high bytes look
        // up zero.
        const __m256i pairs =
            _mm256_or_si256(_mm256_maddubs_epi16(bytes, _mm256_set1_epi16(0x0401)),
                            _mm256_set1_epi16(static_cast<short>(0x8000)));
        const __m256i parts = _mm256_blend_epi16(_mm256_shuffle_epi8(columns, pairs),
                                                 _mm256_shuffle_epi8(rows, pairs), 0xAA);
        const __m256i sums =
            _mm256_shuffle_epi8(_mm256_madd_epi16(parts, _mm256_set1_epi16(1)), first_bytes);
        const __m128i in_order =
            _mm_unpacklo_epi8(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(moves + i), in_order);
    }
    OilMoves(draws + 4 * i, moves + i, count - i);
}

} // namespace
} // namespace randomness

void InitRandomDspX86(RandomDsp *dsp, unsigned flags)
{
    if (flags & kCpuFlagAvx2) {
        dsp->counter_values = randomness::CounterValuesAvx2;
        dsp->feedback_words = randomness::FeedbackWordsAvx2;
        dsp->oil_moves = randomness::OilMovesAvx2;
    }
}
