// The registry of the engine's effects: one row per effect method. Everything
// that lists effects is derived from it: the dispatch table of the effect ids
// that ProcessFrame and the frei0r plugin run effect lists through, the
// effects' names, the "all effects" list of the frame-hook module, the
// gallery's tiles, the frei0r plugin's explanation text and the benchmarks.
//
// Adding an effect takes its method (declared in videoeffect.h, written in the
// family's source), its row in the family's reference tests, and a row here
// with the next id.
#pragma once

#include <array>
#include <string>

#include "effect_area.h"
#include "videoeffect.h"

// The groups the effect sources and their tests are organised by.
enum class EffectFamily { kTone, kNeighbourhood, kRandom, kGeometric };

struct EffectInfo {
    int id;                  // the effect id, 1 to kEffectIdCount; 0: reached by no id
    const char *name;        // short English name, for listings and labels
    const char *method_name; // the method's name, for benchmarks and test output
    CVideoEffect::EffectMethod method;
    EffectFamily family;
    // The effect confined to the area of any packed picture, as the frei0r
    // plugin runs it (on its host's BGRA frames or on the working picture);
    // null for an effect that works only on the working picture.
    ConfinedFunction confined;
};

// Ids in order, 1 up without gaps; rows with id 0 come last.
inline constexpr EffectInfo kEffectRegistry[] = {
    {1, "gray", "GrayEffect", &CVideoEffect::GrayEffect, EffectFamily::kTone, confined::Gray},
    {2, "oil painting", "Oil_PaintingEffect", &CVideoEffect::Oil_PaintingEffect,
     EffectFamily::kRandom, confined::OilPainting},
    {3, "line drawing", "LinedrawingEffect", &CVideoEffect::LinedrawingEffect,
     EffectFamily::kNeighbourhood, nullptr},
    {4, "wood carving", "WoodcarvingEffect", &CVideoEffect::WoodcarvingEffect, EffectFamily::kTone,
     confined::Woodcarving},
    {5, "invert", "InvertEffect", &CVideoEffect::InvertEffect, EffectFamily::kTone,
     confined::Invert},
    {6, "embossment", "EmbossmentEffect", &CVideoEffect::EmbossmentEffect,
     EffectFamily::kNeighbourhood, nullptr},
    {7, "carve", "CarveEffect", &CVideoEffect::CarveEffect, EffectFamily::kNeighbourhood, nullptr},
    {8, "old film", "OldFilmEffect", &CVideoEffect::OldFilmEffect, EffectFamily::kTone,
     confined::OldFilm},
    {9, "snow", "SnowEffect", &CVideoEffect::SnowEffect, EffectFamily::kRandom, confined::Snow},
    {10, "shade", "ShadeEffect", &CVideoEffect::ShadeEffect, EffectFamily::kTone, confined::Shade},
    {11, "fog", "FogEffect", &CVideoEffect::FogEffect, EffectFamily::kRandom, confined::Fog},
    {12, "mosaic", "MosaicEffect", &CVideoEffect::MosaicEffect, EffectFamily::kGeometric,
     confined::Mosaic},
    {13, "horizontal mirror", "HMirrorTransEffect", &CVideoEffect::HMirrorTransEffect,
     EffectFamily::kGeometric, confined::HMirror},
    {14, "vertical mirror", "VMirrorTransEffect", &CVideoEffect::VMirrorTransEffect,
     EffectFamily::kGeometric, confined::VMirror},
    {15, "vertical blinds", "VBlindEffect", &CVideoEffect::VBlindEffect, EffectFamily::kGeometric,
     confined::VBlind},
    {16, "horizontal blinds", "HBlindEffect", &CVideoEffect::HBlindEffect, EffectFamily::kGeometric,
     confined::HBlind},
    {17, "side relief", "SideGrandEffect", &CVideoEffect::SideGrandEffect,
     EffectFamily::kNeighbourhood, nullptr},
    // Softness, a 3 x 3 mean, is an effect method that no effect id reaches:
    // it runs only when called directly.
    {0, "softness", "SoftnessEffect", &CVideoEffect::SoftnessEffect, EffectFamily::kNeighbourhood,
     nullptr},
};

namespace effect_registry_detail {

constexpr int CountIds()
{
    int n = 0;
    for (const EffectInfo &e : kEffectRegistry)
        if (e.id != 0)
            n++;
    return n;
}

constexpr bool IdsInOrder()
{
    int expected = 1;
    bool unnumbered = false;
    for (const EffectInfo &e : kEffectRegistry) {
        if (e.id == 0) {
            unnumbered = true;
            continue;
        }
        if (unnumbered || e.id != expected)
            return false;
        expected++;
    }
    return true;
}

} // namespace effect_registry_detail

static_assert(effect_registry_detail::IdsInOrder(),
              "effect ids must run 1, 2, 3, ... in the registry, before the rows without an id");

// The number of effect ids: they run from 1 to kEffectIdCount.
inline constexpr int kEffectIdCount = effect_registry_detail::CountIds();

// The dispatch table of the effect ids: entry id is the method that id names,
// entry 0 none.
using EffectDispatchTable = std::array<CVideoEffect::EffectMethod, kEffectIdCount + 1>;

namespace effect_registry_detail {

constexpr EffectDispatchTable MakeDispatchTable()
{
    EffectDispatchTable table{};
    for (const EffectInfo &e : kEffectRegistry)
        if (e.id != 0)
            table[e.id] = e.method;
    return table;
}

} // namespace effect_registry_detail

inline constexpr EffectDispatchTable processArray = effect_registry_detail::MakeDispatchTable();

// The row of effect id 1 to kEffectIdCount, or null for any other id.
inline const EffectInfo *EffectById(int id)
{
    return id >= 1 && id <= kEffectIdCount ? &kEffectRegistry[id - 1] : nullptr;
}

// The name of effect id 1 to kEffectIdCount ("gray", "oil painting", ...), or
// null for any other id.
inline const char *EffectName(int id)
{
    const EffectInfo *e = EffectById(id);
    return e ? e->name : nullptr;
}

// Runs count effect ids in order on the working picture of ctx, each on what
// the one before left; ids that name no effect (0, negative, too large) are
// skipped. ProcessFrame runs a context's effect list through it, and so does
// every other user of the working picture.
inline void RunEffectList(CVideoEffect &engine, qev_video_effect_t *ctx, const int *ids, int count)
{
    for (int i = 0; i < count; i++) {
        const unsigned id = static_cast<unsigned>(ids[i]);
        if (id > static_cast<unsigned>(kEffectIdCount) || !processArray[id])
            continue;
        (engine.*processArray[id])(ctx, &ctx->yuv, 0);
    }
}

// Every effect id in order, separated by commas: "1,2,3,...".
inline const std::string &AllEffectsText()
{
    static const std::string text = [] {
        std::string s;
        for (int id = 1; id <= kEffectIdCount; id++)
            s += (id > 1 ? "," : "") + std::to_string(id);
        return s;
    }();
    return text;
}
