// Ratios between benchmarks of one run, printed after the run: each benchmark
// file registers the comparisons it cares about.
#pragma once

#include <string>
#include <vector>

struct RatioEntry {
    std::string label;
    std::vector<std::string> numerator;   // benchmark names whose times are added
    std::vector<std::string> denominator; // likewise
    double target;                        // the ratio to stay within; 0 = report only
    // The in-place floor of the same picture: the numerator is also printed
    // against it, beside the ratio. Empty for none.
    std::vector<std::string> floor = {};
    std::string if_missed = {};           // what to do about a missed target
};

// The targets of the effect families at 1920x1080, as ratios to a memcpy of
// the picture (to as many rand() calls for the random family): what an
// effect's benchmark should stay within unless its registry row gives its
// own target (BenchTarget in effect_registry.h) and says why.
namespace family_target {
constexpr double kTone = 2.0;
constexpr double kGeometric = 2.0;
constexpr double kNeighbourhood = 6.0;
constexpr double kRandom = 1.15;
} // namespace family_target

// Registers a ratio; returns true so that it can initialise a static.
bool RegisterRatio(RatioEntry entry);
