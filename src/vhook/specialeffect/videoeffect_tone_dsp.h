// The tone effects' kernel table (see videoeffect_dsp.h for how the tables
// are filled and used). Its pixel-rule entries are indexed by effect id, so
// the table follows the registry: a new row with a pixel rule has its entries
// here, filled with the rule's plain kernels, with no further line.
#pragma once

#include <array>
#include <cstdint>

#include "effect_registry.h"
#include "videoeffect_dsp.h"

using TonePixelsFn = void (*)(uint8_t *p, int count);
using TonePixelsCopyFn = void (*)(const uint8_t *src, uint8_t *dst, int count);

struct ToneDsp {
    // rule[id] rewrites count BGR24 pixels from p in place by the pixel rule
    // of effect id; rule_bgra[id] does the same to BGRA pixels, whose fourth
    // byte it keeps. Null for the ids of effects without a pixel rule.
    std::array<TonePixelsFn, kEffectIdCount + 1> rule;
    std::array<TonePixelsFn, kEffectIdCount + 1> rule_bgra;
    // rule_bgra_copy[id] writes to dst the count BGRA pixels of src as
    // rule_bgra[id] leaves them, alpha copied; src and dst do not overlap.
    std::array<TonePixelsCopyFn, kEffectIdCount + 1> rule_bgra_copy;
    // Every colour byte b of the count pixels becomes (b * m) >> 16.
    void (*shade)(uint8_t *p, int count, uint16_t m);
    void (*shade_bgra)(uint8_t *p, int count, uint16_t m);
};

inline const ToneDsp &ToneDspTable() { return DspFor<ToneDsp, InitToneDsp>(CpuFlags()); }

// The effect id of a registry row with a pixel rule, by name, for the x86
// kernels that take over some of them.
constexpr int PixelRuleId(const char *name) { return EffectByName(name)->id; }
