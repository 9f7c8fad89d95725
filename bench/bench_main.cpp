// Runs the registered ratios between benchmarks' real times and prints each
// with its target.
//
// Load on the machine comes and goes, so a figure measured once and its
// reference measured once, seconds apart, can differ by a fifth for no reason
// of their own. The ratios are therefore measured in rounds: in each round
// every ratio runs its benchmarks back to back (the reference first in one
// round, the figure first in the next), each for at least kMinTime, and takes
// that round's ratio from those neighbouring runs. A ratio is the median of
// its rounds, printed with the spread of the rounds; each benchmark's time is
// the median of all its runs. --rounds=N changes kRounds; --benchmark_filter=
// keeps the ratios whose figure matches it; --benchmark_min_time= replaces
// kMinTime.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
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
const char kMinTime[] = "0.05s";
#else
const char kMinTime[] = "0.05";
#endif

// Keeps the seconds per iteration of every run, by benchmark name.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !Skipped(run, 0) && run.iterations > 0)
                times[run.run_name.str()].push_back(run.real_accumulated_time /
                                                    static_cast<double>(run.iterations));
    }
    std::map<std::string, std::vector<double>> times;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Escaped(const std::string &name)
{
    std::string out;
    for (char c : name) {
        if (std::strchr(".^$|()[]{}*+?\\", c))
            out += '\\';
        out += c;
    }
    return out;
}

// Runs each benchmark once; adds their times to *total. False when one did
// not run (skipped, or filtered out of the binary).
bool RunGroup(CollectingReporter &reporter, const std::vector<std::string> &names, double *total)
{
    *total = 0;
    for (const std::string &name : names) {
        const size_t before = reporter.times[name].size();
        benchmark::RunSpecifiedBenchmarks(&reporter, "^" + Escaped(name) + "$");
        if (reporter.times[name].size() == before)
            return false;
        *total += reporter.times[name].back();
    }
    return true;
}

struct RatioRounds {
    std::vector<double> value; // numerator / denominator, one per round
    std::vector<double> floor; // numerator / floor
};

// One round of one ratio: its groups back to back, in the order of the round.
void RunRound(CollectingReporter &reporter, const RatioEntry &ratio, int round, RatioRounds *out)
{
    const std::vector<std::string> *groups[] = {&ratio.denominator, &ratio.floor, &ratio.numerator};
    double totals[3] = {0, 0, 0};
    bool ran[3] = {false, false, false};
    for (int k = 0; k < 3; k++) {
        const int g = round % 2 ? 2 - k : k;
        ran[g] = !groups[g]->empty() && RunGroup(reporter, *groups[g], &totals[g]);
    }
    if (ran[0] && ran[2] && totals[0] > 0)
        out->value.push_back(totals[2] / totals[0]);
    if (ran[1] && ran[2] && totals[1] > 0)
        out->floor.push_back(totals[2] / totals[1]);
}

// One line of the ratio table; nothing when a benchmark of it did not run.
void PrintRatio(const RatioEntry &ratio, const RatioRounds &rounds)
{
    if (rounds.value.empty())
        return;
    const double value = Median(rounds.value);
    const auto range = std::minmax_element(rounds.value.begin(), rounds.value.end());
    char spread[32], against_floor[32] = "";
    std::snprintf(spread, sizeof spread, "%.2f-%.2f", *range.first, *range.second);
    if (!rounds.floor.empty())
        std::snprintf(against_floor, sizeof against_floor, "%9.2fx", Median(rounds.floor));
    if (ratio.target > 0) {
        std::printf("%-68s %8.2fx %11s %7.2fx %10s %s\n", ratio.label.c_str(), value, spread,
                    ratio.target, against_floor, value <= ratio.target ? "ok" : "MISSED");
        if (value > ratio.target && !ratio.if_missed.empty())
            std::printf("    %s\n", ratio.if_missed.c_str());
    } else
        std::printf("%-68s %8.2fx %11s %8s %10s\n", ratio.label.c_str(), value, spread, "-",
                    against_floor);
}

// Whether the ratio's figure (a benchmark of its numerator) matches the
// user's filter; its references come with it. A leading '-' excludes what
// matches, as in Google Benchmark.
bool Selected(const RatioEntry &ratio, const std::string &filter)
{
    if (filter.empty())
        return true;
    const bool negative = filter[0] == '-';
    const std::regex re(negative ? filter.substr(1) : filter, std::regex::extended);
    for (const std::string &name : ratio.numerator)
        if (std::regex_search(name, re) != negative)
            return true;
    return false;
}

} // namespace

bool RegisterRatio(RatioEntry entry)
{
    Ratios().push_back(std::move(entry));
    return true;
}

// --kernels=LEVEL (plain, ssse3, avx2, avx512vbmi) keeps the engine's kernels
// at that level or below; the argument is taken out before the benchmark
// library reads the rest. Returns false for an unknown level.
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
            std::string names;
            for (const CpuLevel &level : kCpuLevels)
                names += std::string(names.empty() ? "" : ", ") + level.name;
            std::fprintf(stderr, "unknown kernel level '%s': one of %s\n", name.c_str(),
                         names.c_str());
            return false;
        }
        for (int j = i; j + 1 < *argc; j++)
            argv[j] = argv[j + 1];
        (*argc)--;
        i--;
    }
    return true;
}

// Takes --NAME=VALUE out of argv; returns VALUE, or fallback when absent.
static std::string TakeFlag(int *argc, char **argv, const std::string &name,
                            const std::string &fallback)
{
    const std::string prefix = "--" + name + "=";
    std::string value = fallback;
    for (int i = 1; i < *argc; i++) {
        const std::string arg = argv[i];
        if (arg.compare(0, prefix.size(), prefix) != 0)
            continue;
        value = arg.substr(prefix.size());
        for (int j = i; j + 1 < *argc; j++)
            argv[j] = argv[j + 1];
        (*argc)--;
        i--;
    }
    return value;
}

int main(int argc, char **argv)
{
    if (!TakeKernelLevel(&argc, argv))
        return 1;
    const int rounds = std::atoi(TakeFlag(&argc, argv, "rounds", std::to_string(kRounds)).c_str());
    const std::string filter = TakeFlag(&argc, argv, "benchmark_filter", "");
    if (rounds < 1) {
        std::fprintf(stderr, "--rounds= takes a number of rounds, 1 or more\n");
        return 1;
    }
    static std::string min_time = std::string("--benchmark_min_time=") + kMinTime;
    std::vector<char *> args(argv, argv + argc);
    bool has_min_time = false;
    for (int i = 1; i < argc; i++)
        has_min_time |= std::string(argv[i]).compare(0, 21, "--benchmark_min_time=") == 0;
    if (!has_min_time)
        args.push_back(&min_time[0]);
    args.push_back(nullptr);
    int args_count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&args_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(args_count, args.data()))
        return 1;

    std::vector<const RatioEntry *> selected;
    for (const RatioEntry &ratio : Ratios())
        if (Selected(ratio, filter))
            selected.push_back(&ratio);
    std::printf("%d rounds; in each, every ratio runs its benchmarks back to back\n", rounds);
    CollectingReporter reporter;
    std::vector<RatioRounds> results(selected.size());
    for (int round = 0; round < rounds; round++)
        for (size_t i = 0; i < selected.size(); i++)
            RunRound(reporter, *selected[i], round, &results[i]);
    benchmark::Shutdown();

    std::printf("\n%-64s %12s %8s\n", "benchmark", "median", "runs");
    for (const auto &entry : reporter.times)
        if (!entry.second.empty())
            std::printf("%-64s %9.1f us %8zu\n", entry.first.c_str(), Median(entry.second) * 1e6,
                        entry.second.size());
    std::printf("\n%-68s %9s %11s %8s %10s\n", "ratio (median of the rounds)", "measured", "rounds",
                "target", "in-place");
    for (size_t i = 0; i < selected.size(); i++)
        PrintRatio(*selected[i], results[i]);
    std::printf(
        "(rounds: the lowest and highest round; in-place: the same figure against one\n"
        " in-place pass over the same picture, the floor of an effect that works in place)\n");
    // A ratio none of whose rounds ran names a benchmark that does not exist
    // (or failed): say so instead of leaving the line out.
    int unmeasured = 0;
    for (size_t i = 0; i < selected.size(); i++)
        if (results[i].value.empty() || (!selected[i]->floor.empty() && results[i].floor.empty())) {
            std::fprintf(stderr, "not measured: %s\n", selected[i]->label.c_str());
            unmeasured++;
        }
    return unmeasured ? 1 : 0;
}
