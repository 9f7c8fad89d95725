// Every kernel of the engine's kernel tables against the plain kernel of its
// family, the way checkasm does it: for each level of CPU flags this
// processor has, the kernels that the level's table holds in place of the
// level below's run on random rows of widths 1 to 70 and a few large ones,
// each row ending at an unreadable page (and once more starting right after
// one), and must leave the bytes the plain kernel leaves. Each family prints
// which levels it compared, as "tone.gray: plain, ssse3, avx2".
//
// Each family's list covers its whole table: CheckFamily fails to compile
// when the list has fewer entries than the table has kernels, and the tone
// family's list is made from the registry, an entry for each effect id.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cpu.h"
#include "random_source.h"
#include "videoeffect_color_reference.h"
#include "videoeffect_dsp.h"
#include "videoeffect_random_reference.h"
#include "videoeffect_conversion.h"
#include "videoeffect_tone_dsp.h"

namespace {

// Bytes with an unreadable page right after them, or right before them.
class GuardedBuffer {
public:
    enum Edge { kGuardAfter, kGuardBefore };

    GuardedBuffer(size_t bytes, Edge edge) : bytes_(bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (bytes + page - 1) / page;
        size_ = (pages + 2) * page;
        void *map =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            map_ = nullptr;
            return;
        }
        map_ = static_cast<uint8_t *>(map);
        mprotect(map_, page, PROT_NONE);
        mprotect(map_ + (pages + 1) * page, page, PROT_NONE);
        data_ = edge == kGuardAfter ? map_ + (pages + 1) * page - bytes : map_ + page;
    }
    ~GuardedBuffer()
    {
        if (map_)
            munmap(map_, size_);
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return data_; }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data_, data_ + bytes_); }

private:
    size_t bytes_;
    size_t size_ = 0;
    uint8_t *map_ = nullptr;
    uint8_t *data_ = nullptr;
};

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    uint32_t Next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    // A value in [0, limit).
    int Below(int limit) { return static_cast<int>(Next() % static_cast<uint32_t>(limit)); }
    // Bytes of full range, or (low contrast) of a narrow range around a random
    // value, which brings differences near the effects' thresholds.
    void Fill(uint8_t *p, size_t n, bool low_contrast)
    {
        const int base = Below(216);
        for (size_t i = 0; i < n; i++)
            p[i] = static_cast<uint8_t>(low_contrast ? base + Below(40) : Below(256));
    }

private:
    uint32_t state_;
};

std::vector<int> Widths()
{
    std::vector<int> widths;
    for (int w = 1; w <= 70; w++)
        widths.push_back(w);
    for (int w : {95, 127, 256, 1283, 1920})
        widths.push_back(w);
    return widths;
}

// One case of a kernel: the buffers it works on, filled alike for the plain
// and the tested kernel, each guarded.
struct Buffers {
    std::vector<std::unique_ptr<GuardedBuffer>> list;
    uint8_t *Add(size_t bytes, GuardedBuffer::Edge edge)
    {
        list.push_back(std::make_unique<GuardedBuffer>(bytes, edge));
        return list.back()->data();
    }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> all;
        for (const auto &b : list) {
            const std::vector<uint8_t> bytes = b->Bytes();
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }
};

// Runs kernel call `run` with both functions on alike buffers of the given
// sizes (filled from fill) and compares every byte of them afterwards.
template <class F>
void Compare(F plain, F tested, const std::vector<size_t> &sizes, GuardedBuffer::Edge edge,
             const std::function<void(uint8_t *const *)> &fill,
             const std::function<void(F, uint8_t *const *)> &run)
{
    Buffers want, got;
    std::vector<uint8_t *> want_ptrs, got_ptrs;
    for (size_t bytes : sizes) {
        want_ptrs.push_back(want.Add(bytes, edge));
        got_ptrs.push_back(got.Add(bytes, edge));
    }
    fill(want_ptrs.data());
    for (size_t i = 0; i < sizes.size(); i++)
        std::memcpy(got_ptrs[i], want_ptrs[i], sizes[i]);
    run(plain, want_ptrs.data());
    run(tested, got_ptrs.data());
    ASSERT_EQ(got.Bytes(), want.Bytes());
}

// The check of one kernel: whether two tables hold the same version of it,
// and the comparison of a table's version with the plain table's.
template <class Dsp> struct Kernel {
    std::string name;
    std::function<bool(const Dsp &, const Dsp &)> same;
    std::function<void(const Dsp &plain, const Dsp &tested, Random &random)> check;
};

template <class Dsp, class F>
Kernel<Dsp> MakeKernel(const std::string &name, F Dsp::*member,
                       void (*check)(F plain, F tested, Random &random))
{
    return {name, [member](const Dsp &a, const Dsp &b) { return a.*member == b.*member; },
            [member, check](const Dsp &plain, const Dsp &tested, Random &random) {
                check(plain.*member, tested.*member, random);
            }};
}

// Walks the levels this processor has, lowest first; at each, checks the
// kernels whose version differs from the level below's, and prints which
// levels each kernel was compared at (kernels without a name are not
// printed: the unused slots of a table indexed by effect id).
template <class Dsp>
void CheckKernels(const char *family, void (*init)(Dsp *, unsigned), const Kernel<Dsp> *kernels,
                  size_t count)
{
    Dsp plain{}, below{};
    init(&plain, 0);
    init(&below, 0);
    std::vector<std::string> compared(count, "plain");
    for (const CpuLevel &level : kCpuLevels) {
        if (level.flags == 0 || (level.flags & ~DetectedCpuFlags()) != 0)
            continue;
        Dsp tested{};
        init(&tested, level.flags);
        for (size_t i = 0; i < count; i++) {
            if (kernels[i].same(tested, below))
                continue;
            SCOPED_TRACE(std::string(family) + "." + kernels[i].name + " at " + level.name);
            Random random(static_cast<uint32_t>(i + 1));
            kernels[i].check(plain, tested, random);
            compared[i] += std::string(", ") + level.name;
        }
        below = tested;
    }
    for (size_t i = 0; i < count; i++)
        if (!kernels[i].name.empty())
            std::printf("%s.%s: %s\n", family, kernels[i].name.c_str(), compared[i].c_str());
}

// A table holds only kernel pointers, so its size counts them: a list with
// fewer entries than the table, as after a new entry in videoeffect_dsp.h
// without its line here, does not compile.
template <class Dsp, size_t N> constexpr void ExpectWholeTable()
{
    static_assert(N * sizeof(void (*)()) == sizeof(Dsp),
                  "every kernel of the table needs an entry in its family's list here");
}

template <class Dsp, size_t N>
void CheckFamily(const char *family, void (*init)(Dsp *, unsigned), const Kernel<Dsp> (&kernels)[N])
{
    ExpectWholeTable<Dsp, N>();
    CheckKernels(family, init, kernels, N);
}

template <class Dsp, size_t N>
void CheckFamily(const char *family, void (*init)(Dsp *, unsigned),
                 const std::array<Kernel<Dsp>, N> &kernels)
{
    ExpectWholeTable<Dsp, N>();
    CheckKernels(family, init, kernels.data(), N);
}

constexpr GuardedBuffer::Edge kEdges[] = {GuardedBuffer::kGuardAfter, GuardedBuffer::kGuardBefore};

// ---- Tone ----

using PixelsFn = void (*)(uint8_t *, int);

// Kernels of BGR24 pixels (kPixel 3) or BGRA pixels (4).
template <int kPixel> void CheckPixels(PixelsFn plain, PixelsFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w) * kPixel;
            Compare<PixelsFn>(
                plain, tested, {bytes}, edge,
                [&](uint8_t *const *b) { random.Fill(b[0], bytes, false); },
                [&](PixelsFn f, uint8_t *const *b) { f(b[0], w); });
        }
}

// Copy kernels of BGRA pixels: a source row into a separate destination row,
// both guarded, the destination filled beforehand so that a byte it leaves
// unwritten shows.
void CheckPixelsCopy(TonePixelsCopyFn plain, TonePixelsCopyFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w) * 4;
            Compare<TonePixelsCopyFn>(
                plain, tested, {bytes, bytes}, edge,
                [&](uint8_t *const *b) {
                    random.Fill(b[0], bytes, false);
                    random.Fill(b[1], bytes, false);
                },
                [&](TonePixelsCopyFn f, uint8_t *const *b) { f(b[0], b[1], w); });
        }
}

using ShadeFn = void (*)(uint8_t *, int, uint16_t);

template <int kPixel> void CheckShade(ShadeFn plain, ShadeFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w) * kPixel;
            const uint16_t m = w % 7 == 0 ? 0xFFFF : static_cast<uint16_t>(random.Below(0x10000));
            Compare<ShadeFn>(
                plain, tested, {bytes}, edge,
                [&](uint8_t *const *b) { random.Fill(b[0], bytes, false); },
                [&](ShadeFn f, uint8_t *const *b) { f(b[0], w, m); });
        }
}

// The entries of rule, rule_bgra or rule_bgra_copy (slots) by effect id,
// compared by check: an effect with a pixel rule is checked under its name
// and the slots' suffix; the slot of any other id must stay empty.
template <class F>
Kernel<ToneDsp> PixelRuleKernel(int id, std::array<F, kEffectIdCount + 1> ToneDsp::*slots,
                                const char *suffix, void (*check)(F, F, Random &))
{
    const EffectInfo *e = EffectById(id);
    const bool has_rule = e && e->rule;
    const std::string name = has_rule ? e->name + std::string(suffix) : "";
    return {
        name,
        [id, slots](const ToneDsp &a, const ToneDsp &b) {
            return (a.*slots)[id] == (b.*slots)[id];
        },
        [id, slots, has_rule, check](const ToneDsp &plain, const ToneDsp &tested, Random &random) {
            if (!has_rule) {
                ADD_FAILURE() << "a kernel for effect id " << id << ", which has no pixel rule";
                return;
            }
            check((plain.*slots)[id], (tested.*slots)[id], random);
        }};
}

constexpr size_t kRuleSlots = kEffectIdCount + 1;

std::array<Kernel<ToneDsp>, 3 * kRuleSlots + 2> ToneKernels()
{
    std::array<Kernel<ToneDsp>, 3 * kRuleSlots + 2> kernels;
    for (int id = 0; id <= kEffectIdCount; id++) {
        kernels[id] = PixelRuleKernel(id, &ToneDsp::rule, "", CheckPixels<3>);
        kernels[kRuleSlots + id] =
            PixelRuleKernel(id, &ToneDsp::rule_bgra, " bgra", CheckPixels<4>);
        kernels[2 * kRuleSlots + id] =
            PixelRuleKernel(id, &ToneDsp::rule_bgra_copy, " bgra copy", CheckPixelsCopy);
    }
    kernels[3 * kRuleSlots] = MakeKernel("shade", &ToneDsp::shade, CheckShade<3>);
    kernels[3 * kRuleSlots + 1] = MakeKernel("shade_bgra", &ToneDsp::shade_bgra, CheckShade<4>);
    return kernels;
}

TEST(Checkasm, Tone) { CheckFamily<ToneDsp>("tone", InitToneDsp, ToneKernels()); }

// ---- Colour ----

// Settings a user can give and extremes beyond them: the brightness and the
// two factors of each case.
const int kColourSettings[][3] = {
    {20, 140, 150},
    {-50, 42, 100},
    {0, 200, 200},
    {255, -50, 0},
    {-255, 0, -200},
    {7, 100, 37},
    {1000, -400, 400},
    {2000000000, 2000000000, 300},
    {-2000000000, -1000000, 1000000},
};

using LumaFn = void (*)(uint8_t *, int, const LumaTerms &);

void CheckLuma(LumaFn plain, LumaFn tested, Random &random)
{
    for (const auto &s : kColourSettings) {
        const LumaTerms terms = color::MakeLumaTerms(s[0], s[1]);
        for (int w : Widths())
            for (auto edge : kEdges) {
                SCOPED_TRACE("brightness " + std::to_string(s[0]) + " factor " +
                             std::to_string(s[1]) + " width " + std::to_string(w));
                Compare<LumaFn>(
                    plain, tested, {static_cast<size_t>(w)}, edge,
                    [&](uint8_t *const *b) { random.Fill(b[0], static_cast<size_t>(w), false); },
                    [&](LumaFn f, uint8_t *const *b) { f(b[0], w, terms); });
            }
    }
}

using ChromaFn = void (*)(uint8_t *, int, const ChromaTerms &);

void CheckChroma(ChromaFn plain, ChromaFn tested, Random &random)
{
    for (const auto &s : kColourSettings) {
        const ChromaTerms terms = color::MakeChromaTerms(s[1], s[2]);
        for (int w : Widths())
            for (auto edge : kEdges) {
                SCOPED_TRACE("factors " + std::to_string(s[1]) + ", " + std::to_string(s[2]) +
                             " width " + std::to_string(w));
                Compare<ChromaFn>(
                    plain, tested, {static_cast<size_t>(w)}, edge,
                    [&](uint8_t *const *b) { random.Fill(b[0], static_cast<size_t>(w), false); },
                    [&](ChromaFn f, uint8_t *const *b) { f(b[0], w, terms); });
            }
    }
}

TEST(Checkasm, Colour)
{
    CheckFamily<ColorDsp>("colour", InitColorDsp,
                          {MakeKernel("luma", &ColorDsp::luma, CheckLuma),
                           MakeKernel("chroma", &ColorDsp::chroma, CheckChroma)});
}

// ---- Neighbourhood ----

template <class Number> using NumbersFn = void (*)(const uint8_t *, Number *, int);

template <class Number>
void CheckNumbers(NumbersFn<Number> plain, NumbersFn<Number> tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w) * 3;
            Compare<NumbersFn<Number>>(
                plain, tested, {bytes, sizeof(Number) * w}, edge,
                [&](uint8_t *const *b) {
                    random.Fill(b[0], bytes, false);
                    random.Fill(b[1], sizeof(Number) * w, false);
                },
                [&](NumbersFn<Number> f, uint8_t *const *b) {
                    f(b[0], reinterpret_cast<Number *>(b[1]), w);
                });
        }
}

template <class Number> using RewriteFn = void (*)(const Number *, const Number *, uint8_t *, int);

// The numbers are brightnesses (0..255) or sums (0..765), full range or near
// each other.
template <class Number> void FillNumbers(Number *v, int n, Random &random, bool low_contrast)
{
    const int limit = sizeof(Number) == 1 ? 256 : 766;
    const int base = random.Below(limit - 40);
    for (int i = 0; i < n; i++)
        v[i] = static_cast<Number>(low_contrast ? base + random.Below(40) : random.Below(limit));
}

template <class Number>
void CheckRewrite(RewriteFn<Number> plain, RewriteFn<Number> tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges)
            for (bool low_contrast : {false, true}) {
                SCOPED_TRACE("width " + std::to_string(w) + (low_contrast ? ", low contrast" : ""));
                const size_t numbers = sizeof(Number) * (w + 1);
                const size_t bytes = static_cast<size_t>(w) * 3;
                Compare<RewriteFn<Number>>(
                    plain, tested, {numbers, numbers, bytes}, edge,
                    [&](uint8_t *const *b) {
                        FillNumbers(reinterpret_cast<Number *>(b[0]), w + 1, random, low_contrast);
                        FillNumbers(reinterpret_cast<Number *>(b[1]), w + 1, random, low_contrast);
                        random.Fill(b[2], bytes, false);
                    },
                    [&](RewriteFn<Number> f, uint8_t *const *b) {
                        f(reinterpret_cast<const Number *>(b[0]),
                          reinterpret_cast<const Number *>(b[1]), b[2], w);
                    });
            }
}

using ReliefFn = void (*)(uint8_t *, const uint8_t *, int);

void CheckRelief(ReliefFn plain, ReliefFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w) * 3;
            Compare<ReliefFn>(
                plain, tested, {bytes, bytes}, edge,
                [&](uint8_t *const *b) {
                    random.Fill(b[0], bytes, false);
                    random.Fill(b[1], bytes, false);
                },
                [&](ReliefFn f, uint8_t *const *b) { f(b[0], b[1], static_cast<int>(bytes)); });
        }
}

using SoftnessFn = void (*)(const uint8_t *, uint8_t *, const uint8_t *, int);

// The three rows hold one pixel more on either side, which the kernel reads.
void CheckSoftness(SoftnessFn plain, SoftnessFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w + 2) * 3;
            Compare<SoftnessFn>(
                plain, tested, {bytes, bytes, bytes}, edge,
                [&](uint8_t *const *b) {
                    for (int i = 0; i < 3; i++)
                        random.Fill(b[i], bytes, false);
                },
                [&](SoftnessFn f, uint8_t *const *b) { f(b[0] + 3, b[1] + 3, b[2] + 3, w); });
        }
}

TEST(Checkasm, Neighbourhood)
{
    CheckFamily<NeighbourhoodDsp>(
        "neighbourhood", InitNeighbourhoodDsp,
        {MakeKernel("brightness", &NeighbourhoodDsp::brightness, CheckNumbers<uint8_t>),
         MakeKernel("sums", &NeighbourhoodDsp::sums, CheckNumbers<uint16_t>),
         MakeKernel("linedrawing", &NeighbourhoodDsp::linedrawing, CheckRewrite<uint8_t>),
         MakeKernel("side_relief", &NeighbourhoodDsp::side_relief, CheckRewrite<uint16_t>),
         MakeKernel("relief", &NeighbourhoodDsp::relief, CheckRelief),
         MakeKernel("softness", &NeighbourhoodDsp::softness, CheckSoftness)});
}

// ---- Geometric ----

using SwapFn = void (*)(uint8_t *, uint8_t *, int);

template <int kPixel> void CheckSwap(SwapFn plain, SwapFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w) * kPixel;
            Compare<SwapFn>(
                plain, tested, {bytes, bytes}, edge,
                [&](uint8_t *const *b) {
                    random.Fill(b[0], bytes, false);
                    random.Fill(b[1], bytes, false);
                },
                [&](SwapFn f, uint8_t *const *b) { f(b[0], b[1], w); });
        }
}

using ExchangeColoursFn = void (*)(uint8_t *, uint8_t *, const uint8_t *, const uint8_t *, int);

void CheckExchangeColours(ExchangeColoursFn plain, ExchangeColoursFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w) * 4;
            Compare<ExchangeColoursFn>(
                plain, tested, {bytes, bytes, bytes, bytes}, edge,
                [&](uint8_t *const *b) {
                    for (int i = 0; i < 4; i++)
                        random.Fill(b[i], bytes, false);
                },
                [&](ExchangeColoursFn f, uint8_t *const *b) { f(b[0], b[1], b[2], b[3], w); });
        }
}

using CopyColourFn = void (*)(uint8_t *, const uint8_t *, int);

void CheckCopyColour(CopyColourFn plain, CopyColourFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bytes = static_cast<size_t>(w) * 4;
            Compare<CopyColourFn>(
                plain, tested, {bytes, bytes}, edge,
                [&](uint8_t *const *b) {
                    random.Fill(b[0], bytes, false);
                    random.Fill(b[1], bytes, false);
                },
                [&](CopyColourFn f, uint8_t *const *b) { f(b[0], b[1], w); });
        }
}

TEST(Checkasm, Geometric)
{
    CheckFamily<GeometricDsp>(
        "geometric", InitGeometricDsp,
        {MakeKernel("swap_mirrored", &GeometricDsp::swap_mirrored, CheckSwap<3>),
         MakeKernel("swap", &GeometricDsp::swap, CheckSwap<3>),
         MakeKernel("swap_mirrored_bgra", &GeometricDsp::swap_mirrored_bgra, CheckSwap<4>),
         MakeKernel("swap_bgra", &GeometricDsp::swap_bgra, CheckSwap<4>),
         MakeKernel("copy_colour_bgra", &GeometricDsp::copy_colour_bgra, CheckCopyColour),
         MakeKernel("exchange_colours_bgra", &GeometricDsp::exchange_colours_bgra,
                    CheckExchangeColours)});
}

// ---- Random ----

using CounterValuesFn = void (*)(uint32_t *, int, uint32_t, uint32_t);

// Keys and first draws of every kind, the counter wrapping past 2^32 too.
void CheckCounterValues(CounterValuesFn plain, CounterValuesFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("count " + std::to_string(w));
            const uint32_t key = random.Next() * 977u,
                           first = w % 5 == 0 ? 0xFFFFFFF0u : random.Next();
            Compare<CounterValuesFn>(
                plain, tested, {4 * static_cast<size_t>(w)}, edge,
                [&](uint8_t *const *b) { random.Fill(b[0], 4 * static_cast<size_t>(w), false); },
                [&](CounterValuesFn f, uint8_t *const *b) {
                    f(reinterpret_cast<uint32_t *>(b[0]), w, key, first);
                });
        }
}

using FeedbackWordsFn = void (*)(uint32_t *, int32_t *, int);
constexpr int kLag = randomness::kFeedbackLag;

// rand()'s words, each call on its own: every count to 70, odd ones up to
// kMaxFill and kMaxFill itself, from random states.
void CheckFeedbackSingle(FeedbackWordsFn plain, FeedbackWordsFn tested, Random &random)
{
    std::vector<int> counts = Widths();
    counts.insert(counts.end(), {1001, 2047, kMaxFill - 1, kMaxFill});
    for (int n : counts)
        for (auto edge : kEdges) {
            SCOPED_TRACE("count " + std::to_string(n));
            const size_t words = 4 * static_cast<size_t>(kLag + n),
                         out = 4 * static_cast<size_t>(n);
            Compare<FeedbackWordsFn>(
                plain, tested, {words, out}, edge,
                [&](uint8_t *const *b) {
                    random.Fill(b[0], words, false);
                    random.Fill(b[1], out, false);
                },
                [&](FeedbackWordsFn f, uint8_t *const *b) {
                    f(reinterpret_cast<uint32_t *>(b[0]), reinterpret_cast<int32_t *>(b[1]), n);
                });
        }
}

// Calls one after another as the copy of the generator makes them, each
// continuing from the last 31 words of the one before, moved to the front:
// a kernel that leaves a wrong word in the state shows in the calls after.
void CheckFeedbackRun(FeedbackWordsFn plain, FeedbackWordsFn tested, Random &random)
{
    std::vector<int> counts = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49};
    for (int i = 0; i < 40; i++)
        counts.push_back(1 + random.Below(kMaxFill));
    counts.insert(counts.end(), {kMaxFill, kMaxFill - 3, 1, kMaxFill});
    size_t total = 0;
    for (int n : counts)
        total += static_cast<size_t>(n);
    const size_t words = 4 * static_cast<size_t>(kLag + kMaxFill);
    Compare<FeedbackWordsFn>(
        plain, tested, {words, 4 * total}, GuardedBuffer::kGuardAfter,
        [&](uint8_t *const *b) {
            random.Fill(b[0], words, false);
            random.Fill(b[1], 4 * total, false);
        },
        [&](FeedbackWordsFn f, uint8_t *const *b) {
            uint32_t *w = reinterpret_cast<uint32_t *>(b[0]);
            int32_t *out = reinterpret_cast<int32_t *>(b[1]);
            for (int n : counts) {
                f(w, out, n);
                std::memmove(w, w + n, sizeof(uint32_t) * kLag);
                out += n;
            }
        });
}

void CheckFeedbackWords(FeedbackWordsFn plain, FeedbackWordsFn tested, Random &random)
{
    CheckFeedbackSingle(plain, tested, random);
    CheckFeedbackRun(plain, tested, random);
}

using OilMovesFn = void (*)(const int32_t *, uint8_t *, int);

// Draws over the whole range, 0 to 2^31 - 1, and a share of the values at its
// ends and at the edges of the remainders' cases in the vector kernels.
void FillDraws(int32_t *draws, int n, Random &random)
{
    static const int32_t kEdges[] = {0,          1,          2,          3,
                                     0x2AAAAAAA, 0x2AAAAAAB, 0x55555555, 0x55555556,
                                     0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF};
    for (int i = 0; i < n; i++) {
        const uint32_t r = random.Next() << 8 ^ random.Next();
        draws[i] = r % 4 == 0 ? kEdges[r / 4 % std::size(kEdges)] : static_cast<int32_t>(r >> 1);
    }
}

void CheckOilMoves(OilMovesFn plain, OilMovesFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("count " + std::to_string(w));
            const size_t draws = 16 * static_cast<size_t>(w), moves = static_cast<size_t>(w);
            Compare<OilMovesFn>(
                plain, tested, {draws, moves}, edge,
                [&](uint8_t *const *b) {
                    FillDraws(reinterpret_cast<int32_t *>(b[0]), 4 * w, random);
                    random.Fill(b[1], moves, false);
                },
                [&](OilMovesFn f, uint8_t *const *b) {
                    f(reinterpret_cast<const int32_t *>(b[0]), b[1], w);
                });
        }
}

TEST(Checkasm, Random)
{
    CheckFamily<RandomDsp>(
        "random", InitRandomDsp,
        {MakeKernel("counter_values", &RandomDsp::counter_values, CheckCounterValues),
         MakeKernel("feedback_words", &RandomDsp::feedback_words, CheckFeedbackWords),
         MakeKernel("oil_moves", &RandomDsp::oil_moves, CheckOilMoves)});
}

// ---- Pack ----

using BgraToBgrFn = void (*)(const uint8_t *, uint8_t *, int);

void CheckBgraToBgr(BgraToBgrFn plain, BgraToBgrFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t bgra = 4 * static_cast<size_t>(w), bgr = 3 * static_cast<size_t>(w);
            Compare<BgraToBgrFn>(
                plain, tested, {bgra, bgr}, edge,
                [&](uint8_t *const *b) {
                    random.Fill(b[0], bgra, false);
                    random.Fill(b[1], bgr, false);
                },
                [&](BgraToBgrFn f, uint8_t *const *b) { f(b[0], b[1], w); });
        }
}

using BgrToBgraFn = void (*)(const uint8_t *, const uint8_t *, uint8_t *, int);

// Into a buffer of its own and in place over the alpha source.
void CheckBgrToBgra(BgrToBgraFn plain, BgrToBgraFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges)
            for (bool in_place : {false, true}) {
                SCOPED_TRACE("width " + std::to_string(w) + (in_place ? ", in place" : ""));
                const size_t bgra = 4 * static_cast<size_t>(w), bgr = 3 * static_cast<size_t>(w);
                Compare<BgrToBgraFn>(
                    plain, tested, {bgr, bgra, bgra}, edge,
                    [&](uint8_t *const *b) {
                        for (int i = 0; i < 3; i++)
                            random.Fill(b[i], i == 0 ? bgr : bgra, false);
                    },
                    [&](BgrToBgraFn f, uint8_t *const *b) {
                        f(b[0], b[1], in_place ? b[1] : b[2], w);
                    });
            }
}

using BgrToSamplesFn = void (*)(const uint8_t *, uint8_t *, int, const SampleWeights &);

// With the weights of each of the three samples.
void CheckBgrToSamples(BgrToSamplesFn plain, BgrToSamplesFn tested, Random &random)
{
    constexpr SampleWeights kEach[] = {{kBt601Weights.by, kBt601Weights.gy, kBt601Weights.ry, 16},
                                       {kBt601Weights.bu, kBt601Weights.gu, kBt601Weights.ru, 128},
                                       {kBt601Weights.bv, kBt601Weights.gv, kBt601Weights.rv, 128}};
    for (const SampleWeights &weights : kEach)
        for (int w : Widths())
            for (auto edge : kEdges) {
                SCOPED_TRACE("width " + std::to_string(w) + ", offset " +
                             std::to_string(weights.offset) + ", red weight " +
                             std::to_string(weights.r));
                const size_t bgr = 3 * static_cast<size_t>(w);
                Compare<BgrToSamplesFn>(
                    plain, tested, {bgr, static_cast<size_t>(w)}, edge,
                    [&](uint8_t *const *b) {
                        random.Fill(b[0], bgr, false);
                        random.Fill(b[1], w, false);
                    },
                    [&](BgrToSamplesFn f, uint8_t *const *b) { f(b[0], b[1], w, weights); });
            }
}

using BgrPairMeansFn = void (*)(const uint8_t *, const uint8_t *, uint8_t *, int);

void CheckBgrPairMeans(BgrPairMeansFn plain, BgrPairMeansFn tested, Random &random)
{
    for (int pairs : Widths())
        for (auto edge : kEdges)
            for (bool low_contrast : {false, true}) {
                SCOPED_TRACE(std::to_string(pairs) + " pairs");
                const size_t row = 6 * static_cast<size_t>(pairs);
                const size_t out = 3 * static_cast<size_t>(pairs);
                Compare<BgrPairMeansFn>(
                    plain, tested, {row, row, out}, edge,
                    [&](uint8_t *const *b) {
                        random.Fill(b[0], row, low_contrast);
                        random.Fill(b[1], row, low_contrast);
                        random.Fill(b[2], out, false);
                    },
                    [&](BgrPairMeansFn f, uint8_t *const *b) { f(b[0], b[1], b[2], pairs); });
            }
}

using YuvToBgrFn = void (*)(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, int,
                            const RgbWeights &);

void CheckYuvToBgr(YuvToBgrFn plain, YuvToBgrFn tested, Random &random)
{
    for (int w : Widths())
        for (auto edge : kEdges) {
            SCOPED_TRACE("width " + std::to_string(w));
            const size_t n = static_cast<size_t>(w), half = (n + 1) / 2;
            Compare<YuvToBgrFn>(
                plain, tested, {n, half, half, 3 * n}, edge,
                [&](uint8_t *const *b) {
                    random.Fill(b[0], n, false);
                    random.Fill(b[1], half, false);
                    random.Fill(b[2], half, false);
                    random.Fill(b[3], 3 * n, false);
                },
                [&](YuvToBgrFn f, uint8_t *const *b) {
                    f(b[0], b[1], b[2], b[3], w, kBt601RgbWeights);
                });
        }
}

TEST(Checkasm, Pack)
{
    CheckFamily<PackDsp>("pack", InitPackDsp,
                         {MakeKernel("bgra_to_bgr", &PackDsp::bgra_to_bgr, CheckBgraToBgr),
                          MakeKernel("bgr_to_bgra", &PackDsp::bgr_to_bgra, CheckBgrToBgra),
                          MakeKernel("bgr_to_samples", &PackDsp::bgr_to_samples, CheckBgrToSamples),
                          MakeKernel("bgr_pair_means", &PackDsp::bgr_pair_means, CheckBgrPairMeans),
                          MakeKernel("yuv_to_bgr", &PackDsp::yuv_to_bgr, CheckYuvToBgr)});
}

// The levels the walk covers, for the record; under an emulated processor
// this shows that the lower levels were really the only ones.
TEST(Checkasm, ProcessorLevels)
{
    std::string levels;
    for (const CpuLevel &level : kCpuLevels)
        if ((level.flags & ~DetectedCpuFlags()) == 0)
            levels += std::string(levels.empty() ? "" : ", ") + level.name;
    std::printf("levels of this processor: %s\n", levels.c_str());
    EXPECT_EQ(CpuFlags(), DetectedCpuFlags());
}

} // namespace
