// Runs every registered benchmark, then prints the registered ratios between
// their real times, each with its target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "ratios.h"

namespace {

std::vector<RatioEntry> &Ratios()
{
    static std::vector<RatioEntry> ratios;
    return ratios;
}

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

bool Sum(const std::map<std::string, double> &times, const std::vector<std::string> &names,
         double *total)
{
    *total = 0;
    for (const std::string &name : names) {
        auto it = times.find(name);
        if (it == times.end())
            return false;
        *total += it->second;
    }
    return true;
}

} // namespace

bool RegisterRatio(RatioEntry entry)
{
    Ratios().push_back(std::move(entry));
    return true;
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-64s %9s %8s\n", "ratio (real time)", "measured", "target");
    for (const RatioEntry &ratio : Ratios()) {
        double num, den;
        if (!Sum(reporter.times, ratio.numerator, &num) ||
            !Sum(reporter.times, ratio.denominator, &den) || den <= 0)
            continue;
        const double value = num / den;
        if (ratio.target > 0)
            std::printf("%-64s %8.2fx %7.2fx %s\n", ratio.label.c_str(), value, ratio.target,
                        value <= ratio.target ? "ok" : "MISSED");
        else
            std::printf("%-64s %8.2fx %8s\n", ratio.label.c_str(), value, "-");
    }
    return 0;
}
