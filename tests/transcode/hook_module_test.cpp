// What the host does with a module beyond running it: -h module=PATH lists
// its words; its words are checked against its option table before
// Configure; what it writes while it is configured goes through the log
// (-loglevel quiet prints nothing); a symbol named "options" that is no table
// is left alone; -hook_threads runs copies of it, each loaded apart, with the
// same output.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "process_util.h"
#include "videoeffect_ids.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;
const std::string kModule = VIDEOEFFECT_MODULE;

// The host makes no link-map namespaces under a sanitizer runtime (GCC's
// macros, clang's features).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kNamespaces = false;
#elif defined(__has_feature)
constexpr bool kNamespaces = !(__has_feature(address_sanitizer) || __has_feature(thread_sanitizer));
#else
constexpr bool kNamespaces = true;
#endif

std::string Hook(const std::string &name)
{
    return std::string(TEST_HOOK_DIR) + "/" + name + ".so";
}

int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

RunResult Transcode(const std::vector<std::string> &args, const TempDir &dir)
{
    return RunProgram(Cat({kHost, "-nostats", "-y"}, args), dir);
}

TEST(ModuleHelp, ListsTheWordsOrSaysThereAreNone)
{
    TempDir dir;
    RunResult r = RunProgram({kHost, "-h", "module=" + kModule}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Words of the frame hook module " + kModule + ":\n"), 0u) << r.out;
    // The module's own listing, through its show_help_options.
    EXPECT_NE(r.out.find("\n-width width        set width\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n-effectcount effect array count  set effect array count\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n-blocksize pixels   set mosaic block size (0: longer side / 70, at "
                         "least 5)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("vhook-transcode passes -width and -height"), std::string::npos);
    EXPECT_EQ(r.err, "");

    // A listing from the table where the module has no show_help_options.
    r = RunProgram({kHost, "-h", "module=" + Hook("probe")}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n-other value        something else\n"), std::string::npos) << r.out;

    for (const char *name : {"probe_plain", "odd_options_int", "odd_options_pointers"}) {
        SCOPED_TRACE(name);
        r = RunProgram({kHost, "-h", "module=" + Hook(name)}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("has no options table"), std::string::npos) << r.out;
    }

    r = RunProgram({kHost, "-h", "module=" + dir / "none.so"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vhook-transcode: cannot load frame hook '" + dir / "none.so" + "'"),
              std::string::npos)
        << r.err;
    r = RunProgram({kHost, "-h", "filters"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unknown help topic 'filters'"), std::string::npos) << r.err;
}

// The module's words as its own parser reads them, checked before its
// Configure runs (which would end the process): the host's error names the
// hook and the word.
TEST(ModuleWords, CheckedAgainstTheTableBeforeConfigure)
{
    TempDir dir;
    const std::string out = dir / "out.mkv";
    const std::vector<std::string> pattern = Pattern("64x48", 2, "yuv420p");
    struct Case {
        std::string words;
        std::string message; // empty: accepted
    };
    const std::string hook = "vhook-transcode: frame hook '" + kModule + "': ";
    const Case cases[] = {
        {"-effectcount 1 -bogus 3", hook +
                                        "unrecognized option '-bogus' (vhook-transcode -h "
                                        "module=" +
                                        kModule + " lists its words)"},
        {"-Width 3", hook + "unrecognized option '-Width'"},
        {"--width 3", hook + "unrecognized option '--width'"},
        {"-effectcount", hook + "missing argument for option '-effectcount'"},
        // Values taken whatever they look like; other words and a lone dash
        // skipped; nothing is an option after "--".
        {"-brightness -20 stray - -effectarray -- -- -bogus -effectcount", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        const RunResult r =
            Transcode(Cat(pattern, {"-vhook", kModule + " " + c.words, "-c:v", "ffv1", out}), dir);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Called with argc"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(out));
    }
}

// Words that videoeffect.so takes but that make it do less than they say:
// one warning line each, naming the hook, and the run goes on; words that
// do what they say give none.
TEST(ModuleWords, WarnedWhereTheyDoNothing)
{
    TempDir dir;
    const std::string hook = "vhook-transcode: frame hook '" + kModule + "': ";
    // The first id beyond the effects, and the list's longest length and one more.
    const std::string beyond = std::to_string(videoeffect_ids::kEffectIdCount + 1);
    const std::string ids = "(1 to " + std::to_string(videoeffect_ids::kEffectIdCount) + ")";
    const std::string most = std::to_string(videoeffect_ids::kMaxEffectListLength);
    const std::string too_many = std::to_string(videoeffect_ids::kMaxEffectListLength + 1);
    // A full effect list of effect ids: 1, 2, 3, ...
    std::string full_list;
    for (int i = 0; i < videoeffect_ids::kMaxEffectListLength; i++)
        full_list += (i ? "," : "") + std::to_string(i % videoeffect_ids::kEffectIdCount + 1);
    struct Case {
        std::string words;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"-effectarray 5",
         {"-effectarray '5' runs no effect without -effectcount (-effectcount N runs its first N "
          "ids)"}},
        {"-effectcount 2 -effectarray 0," + beyond,
         {"-effectarray '0," + beyond + "': '0' and '" + beyond + "' are not effect ids " + ids +
          " and are skipped"}},
        {"-effectcount " + too_many,
         {"-effectcount " + too_many + " is outside 0 to " + most + ": no effect runs"}},
        {"-effectcount -1 -effectarray 5",
         {"-effectcount -1 is outside 0 to " + most + ": no effect runs"}},
        {"-effectcount two -effectarray 5",
         {"-effectcount 'two' is not a whole number: the module reads it as 0",
          "-effectarray '5' runs no effect with -effectcount two"}},
        {"-effectcount 3 -effectarray 5,x",
         {"-effectarray '5,x': 'x' is not an effect id " + ids + " and is skipped",
          "-effectcount 3, but -effectarray '5,x' has 2 ids: the module runs those"}},
        {"-effectcount 1 -effectarray 5,13",
         {"-effectarray '5,13' has 2 ids; -effectcount 1 runs the first 1"}},
        // 64x48 frames: -ewidth 0 is the frame's width, from -eleft on too.
        {"-effectcount 1 -effectarray 5 -eleft 10",
         {"the effect area of 64x48 at 10,0 does not fit in the 64x48 frame: the whole frame "
          "is used"}},
        {"-effectcount 1 -effectarray 5 -etop 40 -eheight 9 -ewidth 64",
         {"the effect area of 64x9 at 0,40 does not fit in the 64x48 frame"}},
        {"-brightness 3x", {"-brightness '3x' is not a whole number: the module reads it as 3"}},
        {"-effectcount 1 -effectarray 12 -blocksize -4",
         {"-blocksize -4 is below 0: the mosaic keeps its own blocks"}},
        {"-effectcount 1 -effectarray 5 -blocksize 16",
         {"-blocksize 16 changes nothing: the effects run include no mosaic (id 12)"}},
        {"-effectcount 1 -effectarray 12 -blocksize 16x",
         {"-blocksize '16x' is not a whole number: the module reads it as 16"}},
        // Beyond an int: glibc's atoi cuts strtol's LONG_MAX to -1.
        {"-effectcount 1 -effectarray 12 -blocksize 99999999999999999999",
         {"-blocksize '99999999999999999999' is not a whole number: the module reads it as -1",
          "-blocksize -1 is below 0: the mosaic keeps its own blocks"}},
        // The mosaic among the ids 1 to 12; a block of the frame's size.
        {"-effectcount 12 -blocksize 63", {}},
        {"-effectcount 2 -effectarray 5,12 -blocksize 64", {}},
        // As the module reads them: the last value wins, nothing after "--".
        // (Not -effectarray twice: the module keeps every copy it makes.)
        {"-effectcount 1 -effectarray " + full_list +
             " -etop 40 -eheight 9 -ewidth 64 -eheight 8 -effectcount " + most +
             " -- -effectcount " + too_many,
         {}},
        {"-effectcount " + most, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        const RunResult r = Transcode(Cat(Pattern("64x48", 2, "yuv420p"),
                                          {"-loglevel", "warning", "-hook_threads", "2", "-vhook",
                                           kModule + " " + c.words, "-f", "null", "-"}),
                                      dir);
        EXPECT_EQ(r.status, 0) << r.err;
        // The host's own lines. (A sanitizer build also says that it makes
        // one copy; where libswscale has no vector code for a conversion, as
        // on aarch64, each copy's scaler says so, and the two copies' lines
        // may interleave.)
        std::vector<std::string> lines;
        for (const std::string &line : Lines(r.err))
            if (line.rfind("vhook-transcode: ", 0) == 0 &&
                line.rfind("vhook-transcode: -hook_threads 2:", 0) != 0)
                lines.push_back(line);
        ASSERT_EQ(lines.size(), c.warnings.size()) << r.err;
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_EQ(lines[i].rfind(hook + c.warnings[i], 0), 0u) << r.err;
    }
}

// "Called with argc=N" is passed on at the info level: shown by default,
// hidden below, and a quiet run prints nothing at all, with windows and
// copies too.
TEST(ModuleOutput, ConfigureLinesFollowTheLogLevel)
{
    TempDir dir;
    const std::vector<std::string> job =
        Cat(Pattern("160x120", 5, "yuv420p"),
            {"-vhook", kModule + " -contrast 10", "-hook_threads", "2", "-hook_area", "8:8:64:32",
             "-hook_enable", "gte(n,1)", "-vhook", kModule + " -effectcount 1 -effectarray 12",
             "-c:v", "ffv1", dir / "out.mkv"});
    RunResult r = RunProgram(Cat({kHost, "-y"}, job), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.err, "Called with argc=7\n"), 1) << r.err;
    EXPECT_GE(CountOf(r.err, "Called with argc=9\n"), 1) << r.err;

    for (const char *level : {"error", "quiet"}) {
        SCOPED_TRACE(level);
        r = RunProgram(Cat({kHost, "-y", "-loglevel", level}, job), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

// A line the module logs while it is configured is passed on once, at its
// own level: shown at every level down to its own, also for copies with a
// log of their own, and never folded into "Last message repeated".
TEST(ModuleOutput, ConfigureErrorShownAtItsLevel)
{
    TempDir dir;
    const std::string why = "Cannot create the video effect context for -1x-1 frames";
    struct Case {
        const char *level, *threads;
        int shown;
    };
    const Case cases[] = {{"info", "1", 1},  {"warning", "1", 1}, {"error", "1", 1},
                          {"error", "2", 1}, {"fatal", "1", 0},   {"quiet", "2", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.level) + ", -hook_threads " + c.threads);
        const RunResult r = Transcode(
            Cat(Pattern("64x48", 2), {"-loglevel", c.level, "-hook_threads", c.threads, "-vhook",
                                      kModule + " -width -1 -height -1", dir / "out.mkv"}),
            dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(CountOf(r.err, why), c.shown) << r.err;
        EXPECT_EQ(r.err.find("repeated"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir / "out.mkv"));
    }
}

// A module that ends the process from its Configure: what it wrote is not
// lost with the capture, also for a copy with a C library of its own.
TEST(ModuleOutput, ExitInsideConfigureKeepsItsMessage)
{
    TempDir dir;
    for (const char *threads : {"1", "2"}) {
        SCOPED_TRACE(threads);
        const RunResult r = Transcode(
            Cat(Pattern("64x48", 2), {"-hook_threads", threads, "-vhook",
                                      Hook("exits_in_configure") + " -x", dir / "out.mkv"}),
            dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(Hook("exits_in_configure") + ": unrecognized option '-x'"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(FileExists(dir / "out.mkv"));
    }
}

// A data symbol named "options" that is no option table (an int; rows that
// point at unmapped memory) is left alone: the module runs with its words
// unchecked and no frame size added.
TEST(ModuleOptions, OddOptionsSymbolIsNoTable)
{
    TempDir dir;
    const std::vector<std::string> pattern = Pattern("64x48", 3, "gray");
    Ffmpeg(Cat(pattern, {"-f", "rawvideo", dir / "ref.raw"}), dir);
    std::string inverted = ReadFile(dir / "ref.raw");
    for (char &c : inverted)
        c = static_cast<char>(255 - static_cast<uint8_t>(c));
    for (const char *name : {"odd_options_int", "odd_options_pointers"}) {
        SCOPED_TRACE(name);
        const RunResult r = Transcode(Cat(pattern, {"-vhook", Hook(name) + " -anything", "-c:v",
                                                    "rawvideo", "-f", "rawvideo", dir / "out.raw"}),
                                      dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(ReadFile(dir / "out.raw") == inverted);
    }
}

// -hook_threads N: N copies, each configured once in a namespace of its own
// (the probe counts its Configure calls in a global) and fed every N-th
// frame; deterministic effects give the same bytes as one copy. Where no
// namespace can be made, one copy runs, and the host says so.
TEST(HookThreads, CopiesGiveTheSameBytes)
{
    TempDir dir;
    const std::vector<std::string> pattern = Pattern("320x240", 20, "yuv420p");
    const auto run = [&](const std::string &threads, const std::string &words,
                         const std::string &name) {
        const RunResult r =
            Transcode(Cat(pattern, {"-hook_threads", threads, "-vhook", kModule + " " + words,
                                    "-c:v", "rawvideo", "-f", "rawvideo", dir / name}),
                      dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadFile(dir / name);
    };
    for (const char *words :
         {"-effectcount 1 -effectarray 5", "-effectcount 2 -effectarray 13,6"}) {
        SCOPED_TRACE(words);
        const std::string one = run("1", words, "one.raw");
        EXPECT_EQ(one.size(), 320u * 240 * 3 / 2 * 20);
        EXPECT_TRUE(run("4", words, "four.raw") == one);
    }
    // Snow continues each copy's rand() from its frames before: every copy
    // is handed the same frames in every run, so two runs give the same
    // bytes (copies that may take any frame start as they become ready).
    const std::string snow = "-effectcount 1 -effectarray 9";
    EXPECT_TRUE(run("4", snow, "snow1.raw") == run("4", snow, "snow2.raw"));

    const RunResult r = Transcode(Cat(pattern, {"-hook_threads", "4", "-vhook", Hook("probe"),
                                                "-c:v", "rawvideo", "-f", "nut", dir / "out.nut"}),
                                  dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.err, "probe: configured 2 times"), 0) << r.err;
    if (kNamespaces) {
        EXPECT_EQ(CountOf(r.err, "probe: configured 1 times"), 4) << r.err;
        EXPECT_EQ(CountOf(r.err, "probe: released after 5 frames"), 4) << r.err;
    } else {
        EXPECT_NE(r.err.find("-hook_threads 4: cannot load frame hook '" + Hook("probe") +
                             "' in a namespace of its own"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("runs as 1 copy"), std::string::npos) << r.err;
        EXPECT_EQ(CountOf(r.err, "probe: released after 20 frames"), 1) << r.err;
    }
    // More copies than the dynamic loader has namespaces for: said once, and
    // the copies that could be made run.
    const RunResult many =
        Transcode(Cat(pattern, {"-hook_threads", "64", "-vhook", Hook("probe"), "-c:v", "rawvideo",
                                "-f", "nut", dir / "many.nut"}),
                  dir);
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(CountOf(many.err, "-hook_threads 64: cannot load frame hook"), 1) << many.err;
    EXPECT_GE(CountOf(many.err, "probe: configured 1 times"), 1) << many.err;
    EXPECT_EQ(CountOf(many.err, "probe: configured 1 times"),
              CountOf(many.err, "probe: released after "))
        << many.err;

    // The frames reach the output in order.
    const std::vector<std::string> pts =
        Lines(Ffprobe({"-show_entries", "frame=pts_time", "-of", "csv=p=0", dir / "out.nut"}, dir));
    ASSERT_EQ(pts.size(), 20u);
    EXPECT_TRUE(
        std::is_sorted(pts.begin(), pts.end(), [](const std::string &a, const std::string &b) {
            return std::stod(a) < std::stod(b);
        }));
}

} // namespace

// The copies the host makes by itself, for videoeffect.so words without
// oil painting, snow or fog, as the module reads them: how many the
// verbose log says started, for each hook in the order the lines came. Two
// hooks' lines may read the same, and the log then folds them.
std::vector<int> CopiesStartedPerHook(const std::string &err)
{
    std::vector<int> copies;
    for (const std::string &line : Lines(err)) {
        const size_t at = line.find("': ");
        const size_t repeated = line.find("Last message repeated ");
        if (line.find(" started in ") != std::string::npos && at != std::string::npos)
            copies.push_back(std::atoi(line.c_str() + at + 3));
        else if (repeated != std::string::npos && !copies.empty())
            copies.insert(copies.end(), std::atoi(line.c_str() + repeated + 22), copies.back());
    }
    return copies;
}

// The same for a run of one hook.
int CopiesStarted(const std::string &err)
{
    const std::vector<int> copies = CopiesStartedPerHook(err);
    return copies.empty() ? 0 : copies.front();
}

// By default a deterministic effect runs as copies (where namespaces can be
// made, from 640x480 on), with the bytes of one copy, at 1920x1080 and at
// an odd size; every effect, with the colour words too, an effect area, a
// list read only up to its count. The colour words alone run as one copy.
// Lists with a random effect, or that read as
// one (a count without a list: the ids from 1 on), keep one copy and give
// the bytes of -hook_threads 1 (snow and fog draw rand()'s numbers from the
// process's start; oil painting reseeds from the clock).
TEST(HookThreads, DefaultCopiesOnlyWhereTheyGiveTheSameBytes)
{
    TempDir dir;
    const bool copies = kNamespaces && std::thread::hardware_concurrency() >= 4;
    struct Case {
        std::string words;
        bool copied; // by default: a deterministic effect; not the colour words alone
    };
    std::vector<Case> cases;
    for (const int id : {1, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15, 16, 17})
        cases.push_back({"-effectcount 1 -effectarray " + std::to_string(id), true});
    cases.push_back({"-brightness 10 -contrast 20 -saturation -20", false});
    cases.push_back({"-effectcount 1 -effectarray 8 -brightness 10", true});
    cases.push_back(
        {"-effectcount 1 -effectarray 6 -eleft 99 -etop 51 -ewidth 301 -eheight 201", true});
    cases.push_back({"-effectcount 1 -effectarray 5,9", true});
    cases.push_back({"-effectcount 1", true}); // gray
    cases.push_back({"-effectcount 1 -effectarray 9", false});
    cases.push_back({"-effectcount 2 -effectarray 13,11", false});
    cases.push_back({"-effectcount 2", false}); // gray, oil painting
    const auto run = [&](const std::vector<std::string> &pattern, const std::string &words,
                         const std::vector<std::string> &threads, std::string *err) {
        const RunResult r =
            Transcode(Cat(Cat(pattern, {"-loglevel", "verbose"}),
                          Cat(threads, {"-vhook", kModule + " " + words, "-c:v", "rawvideo", "-f",
                                        "rawvideo", dir / "out.raw"})),
                      dir);
        EXPECT_EQ(r.status, 0) << r.err;
        *err = r.err;
        return ReadFile(dir / "out.raw");
    };
    // Without namespaces (sanitizer builds) one copy runs: the odd size
    // alone shows that it runs as the default and as -hook_threads 1 do.
    std::vector<std::string> sizes = {"801x601"};
    if (kNamespaces)
        sizes.insert(sizes.begin(), "1920x1080");
    for (const std::string &size : sizes) {
        const std::vector<std::string> pattern = Pattern(size, 2, "yuv420p");
        for (const Case &c : cases) {
            SCOPED_TRACE(size + ": " + c.words);
            std::string err;
            const std::string one = run(pattern, c.words, {"-hook_threads", "1"}, &err);
            EXPECT_EQ(CopiesStarted(err), 1) << err;
            const std::string by_default = run(pattern, c.words, {}, &err);
            if (c.copied && copies)
                EXPECT_GT(CopiesStarted(err), 1) << err;
            else
                EXPECT_EQ(CopiesStarted(err), 1) << err;
            if (c.words != "-effectcount 2") { // oil painting's bytes follow the clock
                EXPECT_TRUE(by_default == one);
            }
        }
    }
}

// The namespaces that copies made by default take are shared between the
// hooks of a chain: above 1920x1080, where one hook may run as 5, three
// effects run as 4, 4 and 3 rather than 5, 5 and 1, and the colour words
// alone still as one; the bytes stay those of one copy each.
TEST(HookThreads, DefaultCopiesShareTheNamespaces)
{
    if (!kNamespaces || std::thread::hardware_concurrency() < 4)
        GTEST_SKIP() << "copies need link-map namespaces and 4 processors";
    TempDir dir;
    const std::vector<std::string> pattern = Pattern("2560x1440", 2, "yuv420p");
    const auto run = [&](const std::vector<std::string> &threads, std::vector<int> *copies,
                         std::string *err) {
        std::vector<std::string> args = Cat(pattern, {"-loglevel", "verbose"});
        for (const char *words : {"-effectcount 1 -effectarray 5", "-effectcount 1 -effectarray 13",
                                  "-brightness 10", "-effectcount 1 -effectarray 6"})
            args = Cat(args, Cat(threads, {"-vhook", kModule + " " + words}));
        const RunResult r = Transcode(
            Cat(args, {"-c:v", "rawvideo", "-f", "rawvideo", dir / "out.raw"}), dir);
        EXPECT_EQ(r.status, 0) << r.err;
        *err = r.err;
        *copies = CopiesStartedPerHook(r.err);
        std::sort(copies->begin(), copies->end());
        return ReadFile(dir / "out.raw");
    };
    std::vector<int> one, by_default;
    std::string err;
    const std::string bytes = run({"-hook_threads", "1"}, &one, &err);
    EXPECT_EQ(one, std::vector<int>({1, 1, 1, 1}));
    EXPECT_TRUE(run({}, &by_default, &err) == bytes);
    ASSERT_EQ(by_default.size(), 4u) << err;
    EXPECT_EQ(by_default[0], 1) << err; // the colour words
    // Where the C library makes fewer namespaces than the host chose (as
    // on arm64), the last copies to load go without, and the host says so.
    if (err.find("' runs as ") != std::string::npos)
        GTEST_SKIP() << "fewer namespaces than chosen:\n" << err;
    int namespaces = 0;
    for (size_t i = 1; i < by_default.size(); i++) {
        EXPECT_GT(by_default[i], 1);
        namespaces += by_default[i] - 1;
    }
    EXPECT_LE(by_default.back() - by_default[1], 1) << "uneven shares\n" << err;
    EXPECT_LE(namespaces, 8);
}
