// Runs every registered benchmark, then prints the registered ratios between
// their real times, each with its target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "cpu.h"
#include "ratios.h"

namespace {

std::vector<RatioEntry> &Ratios()
{
    static std::vector<RatioEntry> ratios;
    return ratios;
}

// Whether a run failed or was skipped: Google Benchmark 1.8 replaced
// Run::error_occurred with Run::skipped.
template <typename R> auto Skipped(const R &run, int) -> decltype(static_cast<bool>(run.skipped))
{
    return static_cast<bool>(run.skipped);
}
template <typename R> bool Skipped(const R &run, long) { return run.error_occurred; }

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !Skipped(run, 0))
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

// --kernels=LEVEL (plain, ssse3, avx2) keeps the engine's kernels at that
// level or below; the argument is taken out before the benchmark library
// reads the rest. Returns false for an unknown level.
static bool TakeKernelLevel(int *argc, char **argv)
{
    const std::string prefix = "--kernels=";
    for (int i = 1; i < *argc; i++) {
        const std::string arg = argv[i];
        if (arg.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string name = arg.substr(prefix.size());
        bool known = false;
        for (const CpuLevel &level : kCpuLevels)
            if (name == level.name) {
                SetCpuFlagsMask(level.flags);
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "unknown kernel level '%s': plain, ssse3 or avx2\n", name.c_str());
            return false;
        }
        for (int j = i; j + 1 < *argc; j++)
            argv[j] = argv[j + 1];
        (*argc)--;
        i--;
    }
    return true;
}

int main(int argc, char **argv)
{
    if (!TakeKernelLevel(&argc, argv))
        return 1;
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
        if (ratio.target > 0) {
            std::printf("%-64s %8.2fx %7.2fx %s\n", ratio.label.c_str(), value, ratio.target,
                        value <= ratio.target ? "ok" : "MISSED");
            if (value > ratio.target && !ratio.if_missed.empty())
                std::printf("    %s\n", ratio.if_missed.c_str());
        } else
            std::printf("%-64s %8.2fx %8s\n", ratio.label.c_str(), value, "-");
    }
    return 0;
}
