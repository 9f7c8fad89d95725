// A throw-away effect, added the way CONTRIBUTING.md ("Adding an effect")
// says: its pixel rule and its registry row, nothing else. Only the test
// build of tests/contributing includes it (through the registry's
// SPECIALEFFECT_EXTRA_EFFECTS hook), to show that the module, the frei0r
// plugin and the gallery pick a new effect up from its row alone.
//
// Its rule gives invert's bytes in other words, so that the tests know what
// it must give: exactly what effect 5 gives, through every consumer. Its id,
// SPECIALEFFECT_EXTRA_EFFECT_ID, is the one after the registry's last
// (CMakeLists.txt finds it), as a contributor's new effect would take.
#pragma once

#include "videoeffect_tone_reference.h"

namespace tone {

constexpr Bgr Negative(Bgr p) { return {p.b ^ 0xFF, p.g ^ 0xFF, p.r ^ 0xFF}; }

} // namespace tone

#define SPECIALEFFECT_EXTRA_EFFECT_ROWS                                                            \
    PixelRuleEffect<SPECIALEFFECT_EXTRA_EFFECT_ID, tone::Negative>("negative", "NegativeEffect", \
                                                                   "every pixel of the area"),
