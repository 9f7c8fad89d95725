#include "host_frame_pass.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "effect_registry.h"
#include "videoeffect_dsp.h"
#include "videoeffect_tone_dsp.h"

namespace {

// How the rows of one band are run through an effect.
struct BandNeeds {
    bool bands; // false: the effect reads rows outside any band, it runs on the whole frame
    int period; // band edges lie a multiple of this from the area's top row
};

// Effects not named here run on the whole frame, which is right for any. Snow
// changes a row from that row alone, but runs no faster in bands: its cost is
// its draws, not memory. An effect given by a pixel rule changes each pixel
// from itself alone.
BandNeeds NeedsOf(const EffectInfo &e, int mosaic_block)
{
    const ConfinedFunction effect = e.confined;
    if (effect == confined::Mosaic)
        return {true, mosaic_block};
    if (effect == confined::HBlind)
        return {true, kBlindPeriod};
    if (e.per_pixel || effect == confined::Shade || effect == confined::HMirror ||
        effect == confined::VBlind)
        return {true, 1};
    return {false, 1};
}

ConfinedFunction EffectOf(int id) { return EffectById(id)->confined; }

// The effects begin to end - 1 of the list, run band by band; with
// mirrored_copy the first of them is a vertical mirror done by the copy, with
// rule_copy a pixel rule done by the copy with this kernel.
struct Segment {
    size_t begin, end;
    bool mirrored_copy;
    TonePixelsCopyFn rule_copy;
    int period;
};

// The kernel that copies a BGRA row through effect id's pixel rule, or null.
TonePixelsCopyFn RuleCopyOf(int id, const EffectView &out)
{
    if (out.pixel_size != 4 || !EffectById(id)->per_pixel)
        return nullptr;
    return ToneDspTable().rule_bgra_copy[id];
}

// The longest run of effects from begin that bands can take; empty when the
// effect at begin runs on the whole frame. copying: the input is still to be
// copied into the output.
Segment SegmentFrom(const std::vector<int> &ids, size_t begin, bool copying, const EffectView &out,
                    int mosaic_block)
{
    Segment s = {begin, begin, false, nullptr, 1};
    if (copying && EffectOf(ids[begin]) == confined::VMirror) {
        s.mirrored_copy = true;
        s.end++;
    } else if (copying) {
        s.rule_copy = RuleCopyOf(ids[begin], out);
    }
    for (; s.end < ids.size(); s.end++) {
        const BandNeeds needs = NeedsOf(*EffectById(ids[s.end]), mosaic_block);
        if (!needs.bands)
            break;
        s.period = std::lcm(s.period, needs.period);
    }
    return s;
}

size_t RowBytes(const EffectView &v) { return static_cast<size_t>(v.width) * v.pixel_size; }

// Rows y0 to y1 - 1 of in into out. With mirrored, the rows of the area's
// upper half take the colours of their mirror rows across the area's centre
// line and give them theirs, each alpha kept at its place: the rows of the
// lower half are written with their partners, in this band or an earlier one.
void CopyRows(const uint8_t *in, const EffectView &out, int y0, int y1, bool mirrored)
{
    const auto in_row = [&](int y) { return in + out.pitch * y; };
    const size_t before = static_cast<size_t>(out.left) * out.pixel_size;
    const size_t inside = static_cast<size_t>(out.area_width) * out.pixel_size;
    const size_t after = RowBytes(out) - before - inside;
    for (int y = y0; y < y1; y++) {
        const int mirror = out.top + out.Bottom() - 1 - y;
        if (!mirrored || y < out.top || y >= out.Bottom() || y == mirror) {
            std::memcpy(out.Row(y), in_row(y), RowBytes(out));
            continue;
        }
        if (y > mirror)
            continue;
        const uint8_t *from_a = in_row(y), *from_b = in_row(mirror);
        uint8_t *to_a = out.Row(y), *to_b = out.Row(mirror);
        std::memcpy(to_a, from_a, before);
        std::memcpy(to_b, from_b, before);
        GeometricDspTable().exchange_colours_bgra(to_a + before, to_b + before, from_a + before,
                                                  from_b + before, out.area_width);
        std::memcpy(to_a + before + inside, from_a + before + inside, after);
        std::memcpy(to_b + before + inside, from_b + before + inside, after);
    }
}

// Rows y0 to y1 - 1 of in into out, the area's pixels through a pixel rule's
// copy kernel on the way: the bytes of the copy and then the rule in place.
void CopyRowsThroughRule(const uint8_t *in, const EffectView &out, int y0, int y1,
                         TonePixelsCopyFn rule_copy)
{
    const size_t before = static_cast<size_t>(out.left) * out.pixel_size;
    const size_t inside = static_cast<size_t>(out.area_width) * out.pixel_size;
    const size_t after = RowBytes(out) - before - inside;
    for (int y = y0; y < y1; y++) {
        const uint8_t *from = in + out.pitch * y;
        uint8_t *to = out.Row(y);
        if (y < out.top || y >= out.Bottom()) {
            std::memcpy(to, from, RowBytes(out));
            continue;
        }
        std::memcpy(to, from, before);
        rule_copy(from + before, to + before, out.area_width);
        std::memcpy(to + before + inside, from + before + inside, after);
    }
}

// The effect on the rows of the area from y0 to y1 - 1, as the effect on the
// whole area leaves them.
void RunOnRows(ConfinedFunction effect, const EffectView &v, const ConfinedRun &run, int y0, int y1)
{
    const int first = std::max(y0, v.top), last = std::min(y1, v.Bottom());
    if (first >= last)
        return;
    if (effect == confined::Shade) {
        ShadeAreaRows(v, run.cache, first, last);
        return;
    }
    EffectView band = v;
    band.top = first;
    band.area_height = last - first;
    effect(band, run);
}

// Bands of about kBandBytes, a whole number of periods, with their edges a
// multiple of the period from the area's top row.
void RunInBands(const std::vector<int> &ids, const Segment &s, const uint8_t *pending,
                const EffectView &out, const ConfinedRun &run)
{
    const int wanted = static_cast<int>(std::max<size_t>(1, kBandBytes / RowBytes(out)));
    const int rows = s.period * ((wanted + s.period - 1) / s.period);
    int y0 = 0;
    int y1 = out.top % rows;
    if (y1 == 0)
        y1 = std::min(rows, out.height);
    while (y0 < out.height) {
        if (pending && s.rule_copy)
            CopyRowsThroughRule(pending, out, y0, y1, s.rule_copy);
        else if (pending)
            CopyRows(pending, out, y0, y1, s.mirrored_copy);
        const bool copy_did_first = pending && (s.mirrored_copy || s.rule_copy);
        for (size_t k = s.begin + (copy_did_first ? 1 : 0); k < s.end; k++)
            RunOnRows(EffectOf(ids[k]), out, run, y0, y1);
        y0 = y1;
        y1 = y0 + std::min(rows, out.height - y0);
    }
}

} // namespace

void RunOnHostFrame(const std::vector<int> &ids, const uint8_t *in, const EffectView &out,
                    const ConfinedRun &run)
{
    // The input rows not yet in the output.
    const uint8_t *pending = in == out.data ? nullptr : in;
    size_t i = 0;
    while (i < ids.size()) {
        const Segment s = SegmentFrom(ids, i, pending != nullptr, out, run.mosaic_block);
        if (s.end > i) {
            RunInBands(ids, s, pending, out, run);
            pending = nullptr;
            i = s.end;
            continue;
        }
        if (pending)
            std::memcpy(out.data, pending, static_cast<size_t>(out.pitch) * out.height);
        pending = nullptr;
        EffectOf(ids[i])(out, run);
        i++;
    }
    if (pending)
        std::memcpy(out.data, pending, static_cast<size_t>(out.pitch) * out.height);
}
