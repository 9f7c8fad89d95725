// Random effects: their pixels move or change by pseudo-random draws. The
// order of the draws is part of the result, so each effect is written once,
// as a template over the source of its numbers (random_source.h). The
// frame-hook module's methods draw rand()'s numbers: only the oil painting
// seeds the process-wide generator (with the time in seconds, on every call),
// and snow and fog continue its sequence from wherever it stands; they draw
// from an inline copy of that generator where it reproduces rand(), and
// write its state back. The frei0r plugin draws from its own FrameRandom.
#include "effect_area.h"
#include "random_source.h"
#include "videoeffect.h"
#include "videoeffect_dsp.h"
#include "videoeffect_random_reference.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

void InitRandomDsp(RandomDsp *dsp, unsigned flags)
{
    dsp->counter_values = randomness::CounterValues;
    dsp->feedback_words = randomness::FeedbackWords;
    dsp->oil_moves = randomness::OilMoves;
#if VE_ARCH_X86
    InitRandomDspX86(dsp, flags);
#else
    (void)flags;
#endif
}

// ---- The sources ----

namespace {

// glibc's record of a generator's state: the int before its words holds
// kTypes * (index of the rear word) + type; the 31-word generator is type 3,
// its front word kSeparation after the rear one.
constexpr int kTypes = 5;
constexpr int kType31 = 3;
// initstate with a buffer of this size makes a 31-word generator.
constexpr size_t kScratchBytes = 128;

std::atomic<bool> g_copy_allowed{true};

// Held from Take to Put: the process-wide generator is switched away by one
// copy at a time. Its scratch state lives as long as the process, since a
// rand() on another thread meanwhile draws from it.
std::mutex g_switch;
alignas(int32_t) char g_scratch[kScratchBytes];

int32_t RecordWord(const char *record)
{
    int32_t word;
    std::memcpy(&word, record, sizeof word);
    return word;
}

} // namespace

bool ProcessRandomCopy::Take()
{
    g_switch.lock();
    // Switching the process-wide generator to a scratch state hands back its
    // own state, with the position recorded in the word before its words.
    char *record = initstate(1, g_scratch, sizeof g_scratch);
    if (!record || RecordWord(record) % kTypes != kType31) {
        if (record)
            setstate(record);
        g_switch.unlock();
        return false;
    }
    process_record_ = record;
    process_state_ = reinterpret_cast<int32_t *>(record) + 1;
    const int rear = RecordWord(record) / kTypes;
    front_ = (rear + kSeparation) % kDegree;
    for (int j = 0; j < kDegree; j++)
        words_[j] = static_cast<uint32_t>(process_state_[(front_ + j) % kDegree]);
    return true;
}

void ProcessRandomCopy::Put()
{
    // The words, oldest first, go back to their places in the generator's
    // ring, whose rear word lies kSeparation before the oldest.
    for (int j = 0; j < kDegree; j++)
        process_state_[(front_ + j) % kDegree] = static_cast<int32_t>(words_[j]);
    const int rear = (front_ + kDegree - kSeparation) % kDegree;
    const int32_t word = kTypes * rear + kType31;
    std::memcpy(process_record_, &word, sizeof word);
    setstate(process_record_);
    g_switch.unlock();
}

// The n new words follow the 31 of the state; the last 31 are the state
// afterwards, the oldest n places further on in the ring.
void ProcessRandomCopy::Fill(int32_t *out, int n)
{
    RandomDspTable().feedback_words(words_, out, n);
    std::memmove(words_, words_ + n, sizeof(uint32_t) * kDegree);
    front_ = (front_ + n) % kDegree;
}

namespace {

// The process-wide generator's words and position, to put it back.
struct SavedGenerator {
    char *record;
    char bytes[sizeof(int32_t) * (1 + ProcessRandomCopy::kDegree)];
};

bool Save(SavedGenerator *saved)
{
    alignas(int32_t) char scratch[kScratchBytes];
    saved->record = initstate(1, scratch, sizeof scratch);
    if (!saved->record)
        return false;
    const bool ours = RecordWord(saved->record) % kTypes == kType31;
    if (ours)
        std::memcpy(saved->bytes, saved->record, sizeof saved->bytes);
    setstate(saved->record);
    return ours;
}

void Restore(const SavedGenerator &saved)
{
    alignas(int32_t) char scratch[kScratchBytes];
    initstate(1, scratch, sizeof scratch);
    std::memcpy(saved.record, saved.bytes, sizeof saved.bytes);
    setstate(saved.record);
}

// A short draw both ways from the generator's state as it stands, which is
// put back afterwards: the copy's values must be rand()'s, and after the
// copy's state is written back rand() must go on with the next value.
bool CopyReproducesRand()
{
    constexpr int kDraws = 100;
    SavedGenerator start;
    if (!Save(&start))
        return false;
    int want[kDraws + 1];
    for (int &v : want)
        v = rand();
    Restore(start);
    ProcessRandomCopy copy;
    if (!copy.Take())
        return false;
    int32_t got[kDraws];
    copy.Fill(got, kDraws / 2);
    copy.Fill(got + kDraws / 2, kDraws - kDraws / 2);
    copy.Put();
    bool same = true;
    for (int i = 0; i < kDraws; i++)
        same = got[i] == want[i] && same;
    same = rand() == want[kDraws] && same;
    Restore(start);
    return same;
}

} // namespace

bool ProcessRandomCopyUsable()
{
    static const bool reproduces = CopyReproducesRand();
    return reproduces && g_copy_allowed.load(std::memory_order_relaxed);
}

void AllowProcessRandomCopy(bool allowed)
{
    g_copy_allowed.store(allowed, std::memory_order_relaxed);
}

uint32_t FrameRandom::KeyOf(double time, double seed)
{
    // +0 and -0 are one time; the bits of each double, mixed by the
    // generator's own hash.
    if (time == 0)
        time = 0;
    if (seed == 0)
        seed = 0;
    uint64_t t, s;
    std::memcpy(&t, &time, sizeof t);
    std::memcpy(&s, &seed, sizeof s);
    uint32_t key = randomness::CounterValue(0x5EED5EEDu, static_cast<uint32_t>(t));
    key = randomness::CounterValue(key, static_cast<uint32_t>(t >> 32));
    key = randomness::CounterValue(key, static_cast<uint32_t>(s));
    return randomness::CounterValue(key, static_cast<uint32_t>(s >> 32));
}

void FrameRandom::Fill(int32_t *out, int n)
{
    RandomDspTable().counter_values(reinterpret_cast<uint32_t *>(out), n, key_, counter_);
    counter_ += static_cast<uint32_t>(n);
}

// ---- The effects ----

namespace {

// The source may be the destination itself: all three bytes are read first.
inline void CopyPixel(uint8_t *dst, const uint8_t *src)
{
    const uint8_t b = src[0];
    const uint8_t g = src[1];
    const uint8_t r = src[2];
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
}

// How many pixels ahead the fog asks for its source lines.
constexpr int kFogLookahead = 48;

// The values are never negative, so their remainders are those of unsigned
// numbers.
inline unsigned Remainder(int32_t value, unsigned divisor)
{
    return static_cast<uint32_t>(value) % divisor;
}

// Every pixel of the area less a two-pixel frame takes a neighbour up to two
// rows and two columns away, so the source stays inside the area. A chunk's
// moves come first, in one pass over its draws; the copies then go in scan
// order, in place: sources above or to the left already hold their new
// values.
template <int kPixel, class Random> void OilPainting(const EffectView &v, Random &random)
{
    constexpr int kChunk = kMaxFill / 4;
    int32_t draws[kMaxFill];
    uint8_t moves[kChunk];
    const RandomDsp &dsp = RandomDspTable();
    ptrdiff_t offsets[randomness::kOilMoves]; // of each move's source
    for (int m = 0; m < randomness::kOilMoves; m++) {
        const int dy = m / randomness::kOilMoveSpan - 2, dx = m % randomness::kOilMoveSpan - 2;
        offsets[m] = dy * v.pitch + kPixel * dx;
    }
    const int y1 = v.Bottom() - 2;
    const int x1 = v.Right() - 2;
    for (int y = v.top + 2; y < y1; y++) {
        uint8_t *row = v.Row(y);
        for (int xs = v.left + 2; xs < x1; xs += kChunk) {
            const int n = std::min(kChunk, x1 - xs);
            random.Fill(draws, 4 * n);
            dsp.oil_moves(draws, moves, n);
            uint8_t *p = row + kPixel * xs;
            for (int i = 0; i < n; i++, p += kPixel)
                CopyPixel(p, p + offsets[moves[i]]);
        }
    }
}

// One draw per pixel of the area, painted or not; one in twenty turns white.
template <int kPixel, class Random> void Snow(const EffectView &v, Random &random)
{
    int32_t draws[kMaxFill];
    for (int y = v.top; y < v.Bottom(); y++) {
        for (int xs = v.left; xs < v.Right(); xs += kMaxFill) {
            const int n = std::min(kMaxFill, v.Right() - xs);
            random.Fill(draws, n);
            uint8_t *p = v.At(y, xs);
            for (int i = 0; i < n; i++, p += kPixel)
                if (Remainder(draws[i], 20) == 9)
                    p[0] = p[1] = p[2] = 255;
        }
    }
}

// Every pixel of the area takes the pixel d rows down and d columns right,
// d = 0..14, limited to the last row and column of the whole picture. The
// source never precedes the pixel in the scan, so it still holds its old
// value.
template <int kPixel, class Random> void Fog(const EffectView &v, Random &random)
{
    int32_t draws[kMaxFill];
    const ptrdiff_t diagonal = v.pitch + kPixel; // one row down and one column right
    const int last_row = v.height - 1;
    const int last_column = v.width - 1;
    for (int y = v.top; y < v.Bottom(); y++) {
        uint8_t *row = v.Row(y);
        // At least 14 rows above the last and 14 columns left of the last, no
        // source needs limiting: it lies d diagonal steps on. Only the
        // arithmetic differs between the two kinds of pixel.
        int x_free = v.left;
        if (y + 14 <= last_row)
            x_free = std::min(v.Right(), std::max(v.left, last_column - 13 - kFogLookahead));
        for (int xs = v.left; xs < v.Right(); xs += kMaxFill) {
            const int n = std::min(kMaxFill, v.Right() - xs);
            random.Fill(draws, n);
            for (int i = 0; i < n; i++) {
                const int x = xs + i;
                const int d = static_cast<int>(Remainder(draws[i], 15));
                uint8_t *p = row + kPixel * x;
                if (x < x_free) {
                    // The sources of the coming pixels lie on 15 rows, more
                    // than the first-level cache holds for a wide picture:
                    // ask for those lines ahead of time.
                    if (x % 16 == 0)
                        for (int k = 0; k < 15; k++)
                            __builtin_prefetch(p + kPixel * kFogLookahead + k * diagonal);
                    CopyPixel(p, p + d * diagonal);
                } else {
                    CopyPixel(p, v.At(std::min(y + d, last_row), std::min(x + d, last_column)));
                }
            }
        }
    }
}

} // namespace

template <class Random> void OilPaintingArea(const EffectView &v, Random &random)
{
    if (v.pixel_size == 4)
        OilPainting<4>(v, random);
    else
        OilPainting<3>(v, random);
}

template <class Random> void SnowArea(const EffectView &v, Random &random)
{
    if (v.pixel_size == 4)
        Snow<4>(v, random);
    else
        Snow<3>(v, random);
}

template <class Random> void FogArea(const EffectView &v, Random &random)
{
    if (v.pixel_size == 4)
        Fog<4>(v, random);
    else
        Fog<3>(v, random);
}

#define VE_RANDOM_EFFECTS_FOR(Random)                                                              \
    template void OilPaintingArea<Random>(const EffectView &, Random &);                           \
    template void SnowArea<Random>(const EffectView &, Random &);                                  \
    template void FogArea<Random>(const EffectView &, Random &);
VE_RANDOM_EFFECTS_FOR(LibcRandom)
VE_RANDOM_EFFECTS_FOR(ProcessRandomCopy)
VE_RANDOM_EFFECTS_FOR(FrameRandom)
#undef VE_RANDOM_EFFECTS_FOR

int CVideoEffect::Oil_PaintingEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    srand(static_cast<unsigned>(time(nullptr)));
    WithProcessRandom([ctx](auto &random) { OilPaintingArea(WorkingPictureView(ctx), random); });
    return 0;
}

int CVideoEffect::SnowEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    WithProcessRandom([ctx](auto &random) { SnowArea(WorkingPictureView(ctx), random); });
    return 0;
}

int CVideoEffect::FogEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    WithProcessRandom([ctx](auto &random) { FogArea(WorkingPictureView(ctx), random); });
    return 0;
}
