// Runs every registered benchmark, then prints the registered ratios between
// their real times, each with its target.
//
// Load on the machine drifts over a run, so one figure measured once and its
// reference measured once, a minute apart, can differ by a fifth for no
// reason of their own. By default each benchmark is therefore measured in
// kRounds repetitions, the repetitions of all benchmarks shuffled together
// (each figure alternates with its reference over the whole run), and every
// time is the median of its repetitions. Each repetition runs for at least
// kMinTime (the five together as long as one run of the library's default).
// --benchmark_repetitions=, --benchmark_enable_random_interleaving= and
// --benchmark_min_time= given by the user win.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

const int kRounds = 5;
// Google Benchmark 1.8 gave --benchmark_min_time a unit.
#if SPECIALEFFECT_BENCH_MIN_TIME_UNIT
const char kMinTime[] = "0.1s";
#else
const char kMinTime[] = "0.1";
#endif

// Keeps and prints one time per benchmark: the median of its repetitions, or
// its one run when it has no repetitions.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> kept;
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                kept.push_back(run);
        if (kept.empty())
            for (const Run &run : runs)
                if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                    kept.push_back(run);
        for (const Run &run : kept)
            if (!Skipped(run, 0))
                times[run.run_name.str()] = run.GetAdjustedRealTime();
        if (!kept.empty())
            ConsoleReporter::ReportRuns(kept);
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

// One line of the ratio table; nothing when a benchmark of it did not run.
void PrintRatio(const RatioEntry &ratio, const std::map<std::string, double> &times)
{
    double num, den, floor;
    if (!Sum(times, ratio.numerator, &num) || !Sum(times, ratio.denominator, &den) || den <= 0)
        return;
    const double value = num / den;
    char against_floor[32] = "";
    if (!ratio.floor.empty() && Sum(times, ratio.floor, &floor) && floor > 0)
        std::snprintf(against_floor, sizeof against_floor, "%9.2fx", num / floor);
    if (ratio.target > 0)
        std::printf("%-64s %8.2fx %7.2fx %10s %s\n", ratio.label.c_str(), value, ratio.target,
                    against_floor, value <= ratio.target ? "ok" : "MISSED");
    else
        std::printf("%-64s %8.2fx %8s %10s\n", ratio.label.c_str(), value, "-", against_floor);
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

bool HasFlag(int argc, char **argv, const std::string &name)
{
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]).compare(0, name.size(), name) == 0)
            return true;
    return false;
}

// argv with the rounds and the shuffling added where the user set neither.
std::vector<char *> WithDefaultRounds(int argc, char **argv)
{
    static std::string repetitions = "--benchmark_repetitions=" + std::to_string(kRounds);
    static std::string interleaving = "--benchmark_enable_random_interleaving=true";
    static std::string min_time = std::string("--benchmark_min_time=") + kMinTime;
    std::vector<char *> args(argv, argv + argc);
    if (!HasFlag(argc, argv, "--benchmark_min_time"))
        args.push_back(&min_time[0]);
    if (!HasFlag(argc, argv, "--benchmark_repetitions"))
        args.push_back(&repetitions[0]);
    if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving"))
        args.push_back(&interleaving[0]);
    args.push_back(nullptr);
    return args;
}

int main(int argc, char **argv)
{
    if (!TakeKernelLevel(&argc, argv))
        return 1;
    std::vector<char *> args = WithDefaultRounds(argc, argv);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-64s %9s %8s %10s\n", "ratio (medians of real time)", "measured", "target",
                "in-place");
    for (const RatioEntry &ratio : Ratios())
        PrintRatio(ratio, reporter.times);
    std::printf("(in-place: the same figure against one in-place pass over the same picture,\n"
                " the floor of an effect that works in place)\n");
    return 0;
}
