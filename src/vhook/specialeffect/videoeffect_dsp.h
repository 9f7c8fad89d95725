// The kernel tables of the engine, one per family: the loops over the pixels
// of one row that the effect methods and the colour adjustment call, each
// through its family's table.
//
// Init<Family>Dsp(table, flags) fills a table with the plain C kernels of the
// family's reference header (videoeffect_<family>_reference.h), and then,
// from the lowest level up, with the kernels for each extension in flags
// (videoeffect_<family>_x86.cpp on x86). Every kernel of a table gives the
// very bytes of its plain kernel; tests/checkasm compares them at every
// level the processor has. <Family>DspTable() is the table for CpuFlags().
// The tables are filled once for each combination of flags and never
// written afterwards, so any thread may use them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cpu.h"

// Tone effects: ToneDsp is sized by the effect registry, so it is defined
// beside it, in videoeffect_tone_dsp.h.
struct ToneDsp;

// The colour adjustment's formula for one call, prepared once: every kernel
// maps each sample s of a row to table[s], which the plain kernel does by
// lookup and the vector kernels by evaluating the formula from the other
// fields.
struct LumaTerms {
    float k;          // the contrast factor / 100
    float brightness; // the brightness, in single precision
    bool large;       // some result may reach 2^31 - 256: limit before truncating
    uint8_t table[256];
};

struct ChromaTerms {
    int product; // the product of the two factors, as a 32-bit int
    uint8_t table[256];
};

struct ColorDsp {
    void (*luma)(uint8_t *row, int count, const LumaTerms &terms);
    void (*chroma)(uint8_t *row, int count, const ChromaTerms &terms);
};

// Neighbourhood effects. Line drawing and side relief reduce each pixel to a
// number first (its brightness or its sum), a row at a time, and then
// rewrite a row from its numbers and the row below's.
struct NeighbourhoodDsp {
    // (B + G + R) / 3 of the count pixels from p into v[0..count).
    void (*brightness)(const uint8_t *p, uint8_t *v, int count);
    // B + G + R of the count pixels from p into v[0..count).
    void (*sums)(const uint8_t *p, uint16_t *v, int count);
    // Rewrites the count pixels of row from here[0..count] (their numbers and
    // the right neighbour's) and below[0..count] (the row below's).
    void (*linedrawing)(const uint8_t *here, const uint8_t *below, uint8_t *row, int count);
    void (*side_relief)(const uint16_t *here, const uint16_t *below, uint8_t *row, int count);
    // The relief mapping of count bytes of row against the same bytes of
    // neighbour; the two do not overlap.
    void (*relief)(uint8_t *row, const uint8_t *neighbour, int count);
    // The 3 x 3 mean in place of the count pixels from row, whose left
    // neighbour (already new) and right neighbour it reads too, with up and
    // down the same pixels of the rows above (already new) and below.
    void (*softness)(const uint8_t *up, uint8_t *row, const uint8_t *down, int count);
};

// Geometric effects. The _bgra kernels move the first three bytes of BGRA
// pixels and keep the fourth of each pixel where it is.
struct GeometricDsp {
    // Exchanges two runs of count BGR24 pixels that do not overlap, pixel i
    // of one with pixel count - 1 - i of the other.
    void (*swap_mirrored)(uint8_t *a, uint8_t *b, int count);
    // Exchanges two runs of count BGR24 pixels that do not overlap.
    void (*swap)(uint8_t *a, uint8_t *b, int count);
    void (*swap_mirrored_bgra)(uint8_t *a, uint8_t *b, int count);
    void (*swap_bgra)(uint8_t *a, uint8_t *b, int count);
    // Copies the colour of count BGRA pixels from src onto dst, which do not
    // overlap.
    void (*copy_colour_bgra)(uint8_t *dst, const uint8_t *src, int count);
    // Writes count BGRA pixels of to_a and of to_b from the same pixels of
    // from_a and from_b with their colours exchanged, each alpha kept at its
    // place: a swap_bgra that copies as it goes. No two of them overlap.
    void (*exchange_colours_bgra)(uint8_t *to_a, uint8_t *to_b, const uint8_t *from_a,
                                  const uint8_t *from_b, int count);
};

// The random effects' generators and the oil painting's moves
// (videoeffect_random_reference.h).
struct RandomDsp {
    // The frei0r plugin's: out[i] becomes the value of draw first + i under key.
    void (*counter_values)(uint32_t *out, int count, uint32_t key, uint32_t first);
    // rand()'s: count new words after the 31 of words, oldest first, each
    // halved into out.
    void (*feedback_words)(uint32_t *words, int32_t *out, int count);
    // The oil painting's move of each of count pixels from its four draws,
    // each 0 to 2^31 - 1.
    void (*oil_moves)(const int32_t *draws, uint8_t *moves, int count);
};

// The weights of one YUV sample of a BGR24 pixel, in 15-bit fixed point, and
// the sample's offset (pack::BgrToSamples).
struct SampleWeights {
    int b, g, r;
    int offset;
};

// The fixed-point factors of YUV -> BGR (pack::YuvToBgr).
struct RgbWeights {
    int y_offset, y;
    int ub, ug, vg, vr;
};

// Between a host's BGRA pixels and the working picture's BGR24, and between
// YUV 4:2:0 and the working picture (videoeffect_conversion.h).
struct PackDsp {
    // The first three bytes of each of count BGRA pixels.
    void (*bgra_to_bgr)(const uint8_t *bgra, uint8_t *bgr, int count);
    // count BGR24 pixels as BGRA, each with the fourth byte of the pixel at
    // the same place in alpha; out may be alpha itself.
    void (*bgr_to_bgra)(const uint8_t *bgr, const uint8_t *alpha, uint8_t *out, int count);
    // One sample of each of count BGR24 pixels into out.
    void (*bgr_to_samples)(const uint8_t *bgr, uint8_t *out, int count, const SampleWeights &w);
    // The means of count pixel pairs of two BGR24 rows, as count pixels.
    void (*bgr_pair_means)(const uint8_t *top, const uint8_t *bottom, uint8_t *out, int count);
    // count BGR24 pixels from count luma samples and the count / 2 (rounded
    // up) chroma samples of each plane that they share in pairs.
    void (*yuv_to_bgr)(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *bgr,
                       int count, const RgbWeights &w);
};

void InitToneDsp(ToneDsp *dsp, unsigned flags);
void InitColorDsp(ColorDsp *dsp, unsigned flags);
void InitNeighbourhoodDsp(NeighbourhoodDsp *dsp, unsigned flags);
void InitGeometricDsp(GeometricDsp *dsp, unsigned flags);
void InitRandomDsp(RandomDsp *dsp, unsigned flags);
void InitPackDsp(PackDsp *dsp, unsigned flags);

#if VE_ARCH_X86
// The x86 kernels for the extensions in flags, over what the table holds.
void InitToneDspX86(ToneDsp *dsp, unsigned flags);
void InitColorDspX86(ColorDsp *dsp, unsigned flags);
void InitNeighbourhoodDspX86(NeighbourhoodDsp *dsp, unsigned flags);
void InitGeometricDspX86(GeometricDsp *dsp, unsigned flags);
void InitRandomDspX86(RandomDsp *dsp, unsigned flags);
void InitPackDspX86(PackDsp *dsp, unsigned flags);
#endif

// The table of Dsp filled by Init for flags; one per combination of flags,
// each filled on first use.
template <class Dsp, void (*Init)(Dsp *, unsigned)> const Dsp &DspFor(unsigned flags)
{
    static const std::array<Dsp, kCpuFlagsAll + 1> tables = [] {
        std::array<Dsp, kCpuFlagsAll + 1> t{};
        for (unsigned f = 0; f <= kCpuFlagsAll; f++)
            Init(&t[f], f);
        return t;
    }();
    return tables[flags & kCpuFlagsAll];
}

inline const ColorDsp &ColorDspTable() { return DspFor<ColorDsp, InitColorDsp>(CpuFlags()); }
inline const NeighbourhoodDsp &NeighbourhoodDspTable()
{
    return DspFor<NeighbourhoodDsp, InitNeighbourhoodDsp>(CpuFlags());
}
inline const GeometricDsp &GeometricDspTable()
{
    return DspFor<GeometricDsp, InitGeometricDsp>(CpuFlags());
}
inline const RandomDsp &RandomDspTable() { return DspFor<RandomDsp, InitRandomDsp>(CpuFlags()); }
inline const PackDsp &PackDspTable() { return DspFor<PackDsp, InitPackDsp>(CpuFlags()); }
