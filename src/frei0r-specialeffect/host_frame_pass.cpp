#include "host_frame_pass.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "effect_registry.h"
#include "videoeffect_dsp.h"

namespace {

// What the rows of one band need to be run through an effect.
struct BandNeeds {
    bool bands;  // false: the effect reads rows outside any band, it runs on the whole frame
    int period;  // band edges lie a multiple of this from the area's top row
    bool random; // draws from the frame's generator
};

// Effects not named here run on the whole frame, which is right for any.
BandNeeds NeedsOf(ConfinedFunction effect, int mosaic_block)
{
    if (effect == confined::Mosaic)
        return {true, mosaic_block, false};
    if (effect == confined::HBlind)
        return {true, kBlindPeriod, false};
    if (effect == confined::Snow)
        return {true, 1, true};
    if (effect == confined::Gray || effect == confined::Woodcarving || effect == confined::Invert ||
        effect == confined::OldFilm || effect == confined::Shade || effect == confined::HMirror ||
        effect == confined::VBlind)
        return {true, 1, false};
    return {false, 1, false};
}

ConfinedFunction EffectOf(int id) { return EffectById(id)->confined; }

// The effects begin to end - 1 of the list, run band by band; with
// mirrored_copy the first of them is a vertical mirror done by the copy.
struct Segment {
    size_t begin, end;
    bool mirrored_copy;
    int period;
};

// The longest run of effects from begin that bands can take; empty when the
// effect at begin runs on the whole frame. copying: the input is still to be
// copied into the output.
Segment SegmentFrom(const std::vector<int> &ids, size_t begin, bool copying, int mosaic_block)
{
    Segment s = {begin, begin, false, 1};
    if (copying && EffectOf(ids[begin]) == confined::VMirror) {
        s.mirrored_copy = true;
        s.end++;
    }
    bool random = false;
    for (; s.end < ids.size(); s.end++) {
        const BandNeeds needs = NeedsOf(EffectOf(ids[s.end]), mosaic_block);
        if (!needs.bands || (needs.random && random))
            break;
        random = random || needs.random;
        s.period = std::lcm(s.period, needs.period);
    }
    return s;
}

size_t RowBytes(const EffectView &v) { return static_cast<size_t>(v.width) * v.pixel_size; }

// Rows y0 to y1 - 1 of in into out; with mirrored, the area's colours from
// the row across the area's centre line, each alpha kept at its place.
void CopyRows(const uint8_t *in, const EffectView &out, int y0, int y1, bool mirrored)
{
    const auto in_row = [&](int y) { return in + out.pitch * y; };
    for (int y = y0; y < y1; y++)
        std::memcpy(out.Row(y), in_row(y), RowBytes(out));
    if (!mirrored)
        return;
    const GeometricDsp &dsp = GeometricDspTable();
    const ptrdiff_t left = static_cast<ptrdiff_t>(out.left) * out.pixel_size;
    for (int y = std::max(y0, out.top), end = std::min(y1, out.Bottom()); y < end; y++) {
        const int mirror = out.top + out.Bottom() - 1 - y;
        if (mirror != y)
            dsp.copy_colour_bgra(out.At(y, out.left), in_row(mirror) + left, out.area_width);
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
        if (pending)
            CopyRows(pending, out, y0, y1, s.mirrored_copy);
        for (size_t k = s.begin + (s.mirrored_copy ? 1 : 0); k < s.end; k++)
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
        const Segment s = SegmentFrom(ids, i, pending != nullptr, run.mosaic_block);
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
