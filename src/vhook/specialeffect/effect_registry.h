// The registry of the engine's effects: one row per effect. Everything that
// lists or runs effects is derived from it: the dispatch table of the effect
// ids (processArray, run by RunEffectList) that ProcessFrame and the frei0r
// plugin run effect lists through, the effects' names and how each uses the
// area, the "all effects" list of the frame-hook module, the gallery's tiles,
// the frei0r plugin's explanation text, the benchmarks and their targets,
// the documents that list the effects (src/effect-docs), and, for an effect
// given by a pixel rule, its kernels of both pixel sizes and its BGRA copy
// kernel (in ToneDsp), its area function and its confined form.
//
// CONTRIBUTING.md ("Adding an effect") says what a new row takes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "effect_area.h"
#include "videoeffect.h"
#include "videoeffect_tone_reference.h"

// The groups the effect sources and their tests are organised by.
enum class EffectFamily { kTone, kNeighbourhood, kRandom, kGeometric };

// The ratio to memcpy (to rand() for the random family) that an effect's
// benchmark at 1920x1080 should stay within: the family's (bench/ratios.h)
// unless the row says otherwise, and then why.
struct BenchTarget {
    static constexpr double kFamily = -1;
    double ratio = kFamily; // 0: reported only
    const char *why = nullptr;
};

struct EffectInfo {
    int id;                  // the effect id, 1 to kEffectIdCount; 0: reached by no id
    const char *name;        // short English name, for listings and labels
    const char *method_name; // the method's name, for benchmarks and test output
    // The exported method of CVideoEffect; null for an effect added after the
    // class's interface was fixed, which runs as its confined form.
    CVideoEffect::EffectMethod method;
    EffectFamily family;
    // How the effect uses the effect area, as users read it in
    // videoeffect.so(7)'s table of effects.
    const char *area;
    // The effect confined to the area of any packed picture, as the frei0r
    // plugin runs it (on its host's BGRA frames or on the working picture);
    // null for an effect that works only on the working picture.
    ConfinedFunction confined;
    // For an effect that maps each pixel's colour on its own: that map, from
    // which its kernels are made (videoeffect_tone_reference.h).
    tone::PixelRule rule = nullptr;
    BenchTarget bench = {};
    // Whether rule is set: what compile-time code tests, since GCC with
    // -fsanitize=undefined does not take a function pointer's comparison with
    // null as a constant expression.
    bool per_pixel = false;
    // For an effect whose every row changes from that row alone: the effect
    // on a band of the working picture's rows (effect_area.h); null for the
    // others, which a frame's list then runs on the whole picture.
    RowsFunction rows = nullptr;
};

// The row of a tone effect given by its pixel rule: its kernels, its area
// function (PixelRuleArea) and its confined form all come from the rule.
template <int Id, tone::PixelRule Rule>
constexpr EffectInfo PixelRuleEffect(const char *name, const char *method_name, const char *area,
                                     CVideoEffect::EffectMethod method = nullptr,
                                     BenchTarget bench = {})
{
    return {Id,
            name,
            method_name,
            method,
            EffectFamily::kTone,
            area,
            confined::ByPixelRule<Id>,
            Rule,
            bench,
            true,
            rows::ByPixelRule<Id>};
}

// A test build adds effects of its own through this hook: a header that
// defines their pixel rules and SPECIALEFFECT_EXTRA_EFFECT_ROWS, their rows
// (tests/contributing). No installed build has any.
#ifdef SPECIALEFFECT_EXTRA_EFFECTS
#include SPECIALEFFECT_EXTRA_EFFECTS
#endif

// Ids in order, 1 up without gaps; rows with id 0 come last.
inline constexpr EffectInfo kEffectRegistry[] = {
    PixelRuleEffect<1, tone::Gray>("gray", "GrayEffect", "every pixel of the area",
                                   &CVideoEffect::GrayEffect),
    {2, "oil painting", "Oil_PaintingEffect", &CVideoEffect::Oil_PaintingEffect,
     EffectFamily::kRandom,
     "the area less a border of 2 pixels; the pixels moved come from inside the area",
     confined::OilPainting},
    {3, "line drawing", "LinedrawingEffect", &CVideoEffect::LinedrawingEffect,
     EffectFamily::kNeighbourhood, "the area less its last row and column", nullptr},
    PixelRuleEffect<4, tone::Woodcarving>("wood carving", "WoodcarvingEffect",
                                          "every pixel of the area",
                                          &CVideoEffect::WoodcarvingEffect),
    PixelRuleEffect<5, tone::Invert>("invert", "InvertEffect", "every pixel of the area",
                                     &CVideoEffect::InvertEffect),
    {6, "embossment", "EmbossmentEffect", &CVideoEffect::EmbossmentEffect,
     EffectFamily::kNeighbourhood, "the area less its last row and column", nullptr},
    {7, "carve", "CarveEffect", &CVideoEffect::CarveEffect, EffectFamily::kNeighbourhood,
     "the area less its first two rows and columns", nullptr},
    PixelRuleEffect<8, tone::OldFilm>("old film", "OldFilmEffect", "every pixel of the area",
                                      &CVideoEffect::OldFilmEffect),
    {9, "snow", "SnowEffect", &CVideoEffect::SnowEffect, EffectFamily::kRandom,
     "random pixels of the area (about one in 20) turn white", confined::Snow},
    {10,
     "shade",
     "ShadeEffect",
     &CVideoEffect::ShadeEffect,
     EffectFamily::kTone,
     "every pixel of the area, scaled by r / (b + 1), r being the pixel's row and b the area's "
     "last row, both counted from the top of the whole frame (row 0 turns black)",
     confined::Shade,
     nullptr,
     {},
     false,
     rows::Shade},
    {11, "fog", "FogEffect", &CVideoEffect::FogEffect, EffectFamily::kRandom,
     "every pixel of the area, each copied from the pixel 0 to 14 rows below and as many "
     "columns to the right, also from outside the area",
     confined::Fog},
    {12, "mosaic", "MosaicEffect", &CVideoEffect::MosaicEffect, EffectFamily::kGeometric,
     "ignores the area: always the whole frame", confined::Mosaic},
    {13,
     "horizontal mirror",
     "HMirrorTransEffect",
     &CVideoEffect::HMirrorTransEffect,
     EffectFamily::kGeometric,
     "the left half of the area's columns, each exchanged with its mirror column across the "
     "centre of the whole frame, inside the area or not",
     confined::HMirror,
     nullptr,
     {4.0, "exchanges runs of pixels with their images: reads and writes both runs"},
     false,
     rows::HMirror},
    {14,
     "vertical mirror",
     "VMirrorTransEffect",
     &CVideoEffect::VMirrorTransEffect,
     EffectFamily::kGeometric,
     "the upper half of the area's rows, each exchanged with its mirror row across the centre "
     "of the whole frame, inside the area or not",
     confined::VMirror,
     nullptr,
     {4.0, "exchanges runs of pixels with their images: reads and writes both runs"}},
    {15,
     "vertical blinds",
     "VBlindEffect",
     &CVideoEffect::VBlindEffect,
     EffectFamily::kGeometric,
     "white stripes 2 pixels wide every 12 columns from the area's left edge; the last may "
     "reach one column beyond the area",
     confined::VBlind,
     nullptr,
     {},
     false,
     rows::VBlind},
    {16,
     "horizontal blinds",
     "HBlindEffect",
     &CVideoEffect::HBlindEffect,
     EffectFamily::kGeometric,
     "white stripes 2 rows high every 12 rows from the area's top edge; the last may reach one "
     "row beyond the area",
     confined::HBlind,
     nullptr,
     {},
     false,
     rows::HBlind},
    {17, "side relief", "SideGrandEffect", &CVideoEffect::SideGrandEffect,
     EffectFamily::kNeighbourhood, "the area less its last row and column", nullptr},
#ifdef SPECIALEFFECT_EXTRA_EFFECT_ROWS
    SPECIALEFFECT_EXTRA_EFFECT_ROWS
#endif
    // Softness, a 3 x 3 mean, is an effect method that no effect id reaches:
    // it runs only when called directly.
    {0,
     "softness",
     "SoftnessEffect",
     &CVideoEffect::SoftnessEffect,
     EffectFamily::kNeighbourhood,
     "the area less its border of one pixel",
     nullptr,
     nullptr,
     {0, "in place, each pixel waits for its left neighbour's new value"}},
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

// The row of the effect with this name, or null: for tests and tools that
// pick effects by name rather than by their place in a table.
constexpr const EffectInfo *EffectByName(const char *name)
{
    for (const EffectInfo &e : kEffectRegistry) {
        size_t i = 0;
        while (e.name[i] && e.name[i] == name[i])
            i++;
        if (e.name[i] == name[i])
            return &e;
    }
    return nullptr;
}

// Runs one effect on the working picture of ctx: its method, or for an effect
// without one its pixel rule's confined form, which is the same on the
// working picture.
inline int RunEffect(CVideoEffect &engine, qev_video_effect_t *ctx, const EffectInfo &e)
{
    if (e.method)
        return (engine.*e.method)(ctx, ctx ? &ctx->yuv : nullptr, 0);
    if (!ctx)
        return 0;
    e.confined(WorkingPictureView(ctx), {ctx, nullptr, 0});
    return 0;
}

// Calls f(std::integral_constant<size_t, I>) for the index I of every row with
// a pixel rule, so that f can make kernels from kEffectRegistry[I].rule.
template <class F, size_t... I> void ForEachPixelRuleRow(F &&f, std::index_sequence<I...>)
{
    const auto one = [&](auto index) {
        if constexpr (kEffectRegistry[decltype(index)::value].per_pixel)
            f(index);
    };
    (one(std::integral_constant<size_t, I>{}), ...);
}

template <class F> void ForEachPixelRuleRow(F &&f)
{
    ForEachPixelRuleRow(f, std::make_index_sequence<std::size(kEffectRegistry)>{});
}

// The dispatch table of the effect ids: entry id is the method that id names;
// entry 0, and the entry of an effect without a method, are empty.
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

// Runs count effect ids in order on the working picture of ctx, each on what
// the one before left; ids that name no effect (0, negative, too large) are
// skipped. An id runs its method from processArray or, for an effect without
// one, its pixel rule's confined form. ProcessFrame runs a context's effect
// list through it, and so does every other user of the working picture.
inline void RunEffectList(CVideoEffect &engine, qev_video_effect_t *ctx, const int *ids, int count)
{
    for (int i = 0; i < count; i++) {
        const unsigned id = static_cast<unsigned>(ids[i]);
        if (id == 0 || id > static_cast<unsigned>(kEffectIdCount))
            continue;
        if (processArray[id])
            (engine.*processArray[id])(ctx, ctx ? &ctx->yuv : nullptr, 0);
        else
            RunEffect(engine, ctx, kEffectRegistry[id - 1]);
    }
}

// Whether every id of the list names no effect or an effect with a rows
// form, so that the list can run a band of rows at a time.
inline bool RunsByRows(const int *ids, int count)
{
    for (int i = 0; i < count; i++) {
        const EffectInfo *e = EffectById(ids[i]);
        if (e && !e->rows)
            return false;
    }
    return true;
}

// Runs count effect ids in order on the rows first to last - 1 of the working
// picture of ctx, as RunEffectList runs them on the whole picture; every id
// names no effect or has a rows form (RunsByRows).
inline void RunEffectListRows(qev_video_effect_t *ctx, const int *ids, int count, int first,
                              int last)
{
    for (int i = 0; i < count; i++)
        if (const EffectInfo *e = EffectById(ids[i]))
            e->rows(ctx, first, last);
}

// Whether ProcessFrame takes the frames of ctx through the working picture
// band_rows rows at a time (videoeffect.cpp).
bool ConvertsByRows(const qev_video_effect_t *ctx);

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
