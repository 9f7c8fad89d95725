// An effect list whose effects all have a confined form, run on a host's BGRA
// frame in one pass over memory where the effects allow it.
//
// The plugin's result is the host's input copied into the output frame with
// the effects then run on it in place, one after the other. Most effects
// change a row from that row alone (the tone effects, the horizontal mirror,
// the vertical blinds) or from the rows of a band of the area's own grid (the
// mosaic's block rows, the horizontal blinds' stripes): for those the frame is
// done in bands of rows that fit in the first-level cache, each band copied
// from the input and at once run through the effects while it is in cache.
// The bytes are those of the whole-frame order, since each band holds the
// same rows at every step. A vertical mirror first exchanges its pairs of
// rows as they are copied; an effect given by a pixel rule first maps the
// area's pixels as they are copied, in one pass from the input. The other effects (the random ones, whose draws
// keep their whole-frame order, and a vertical mirror later in the list) run
// on the whole frame, after every row they read is in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "effect_area.h"

// The size of a band of rows that the effects run on between copies.
constexpr size_t kBandBytes = 32 * 1024;

// Writes into out (a BGRA frame and the effect area) the pixels of in with the
// effects ids run on them in order; in is a frame laid out as out, either
// out's own pixels or pixels that do not overlap them. Every id has a
// confined form.
void RunOnHostFrame(const std::vector<int> &ids, const uint8_t *in, const EffectView &out,
                    const ConfinedRun &run);
