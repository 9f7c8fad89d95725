// The rows of the effect registry, as the code that runs them needs them.
#include <gtest/gtest.h>

#include "effect_registry.h"

namespace {

TEST(EffectRegistry, EveryRowCanRun)
{
    for (const EffectInfo &e : kEffectRegistry) {
        SCOPED_TRACE(e.name);
        // An effect list runs a row by its method or, without one, as the
        // pixel rule's confined form on the working picture.
        EXPECT_TRUE(e.method || e.per_pixel) << "a row without a method needs a pixel rule";
        EXPECT_EQ(e.per_pixel, e.rule != nullptr);
        if (e.per_pixel) {
            EXPECT_NE(e.id, 0) << "an effect with a pixel rule needs an id";
            EXPECT_EQ(e.family, EffectFamily::kTone);
        }
        // The tone, random and geometric effects all have confined forms; a
        // row of theirs without one would send the plugin down its slow
        // copy path.
        EXPECT_EQ(e.confined != nullptr, e.family != EffectFamily::kNeighbourhood)
            << "tone, random and geometric rows need their confined form, neighbourhood rows none";
        EXPECT_EQ(EffectByName(e.name), &e) << "names must differ";
        // The manual page's table of effects says how each uses the area.
        EXPECT_TRUE(e.area && e.area[0]) << "a row needs its area text";
    }
}

} // namespace
