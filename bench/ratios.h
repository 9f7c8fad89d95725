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
};

// Registers a ratio; returns true so that it can initialise a static.
bool RegisterRatio(RatioEntry entry);
