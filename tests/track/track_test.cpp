// Windows that follow what they cover: vhook-track's track against the known
// path of a real-photo clip, the warning where the object leaves the frame,
// keyframes over the tracker, and a written track read back by -hook_keys.
// The windows of vhook-transcode are read from its output: a test hook
// inverts the luma of its window, so the window is where the output's luma
// differs from the input's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "process_util.h"
#include "track_clip.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;
const std::string kTrack = VHOOK_TRACK;
const std::string kInvert = INVERT_LUMA;
const std::string kClips = TRACK_CLIP_DIR;

// vhook-transcode on the first seconds of clip with window words before
// the inverting hook; its output and standard error.
RunResult Hooked(const std::string &clip, const std::string &seconds,
                 const std::vector<std::string> &window, const std::string &out, const TempDir &dir,
                 const std::string &host = kHost)
{
    return RunProgram(
        Cat(Cat({host, "-nostats", "-y", "-i", kClips + "/" + clip, "-t", seconds}, window),
            {"-vhook", kInvert, "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-f", "rawvideo", out}),
        dir);
}

#ifdef TRACKING_BUILT_IN

constexpr int kWidth = 1280, kHeight = 720;
// How far (pixels) the tracked centre may be from the true one.
constexpr double kTolerance = 8;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    double cx() const { return x + w / 2.0; }
    double cy() const { return y + h / 2.0; }
};

std::vector<TruthBox> Truth(const std::string &name)
{
    std::vector<TruthBox> truth;
    const std::string error = ReadTruthFile(kClips + "/" + name + ".truth", &truth);
    EXPECT_EQ(error, "");
    return truth;
}

std::string BoxText(const TruthBox &b)
{
    return std::to_string(b.x) + ":" + std::to_string(b.y) + ":" + std::to_string(b.w) + ":" +
           std::to_string(b.h);
}

// The TIME X Y lines of a keyframe file.
struct Key {
    double t;
    int x, y;
};
std::vector<Key> Keys(const std::string &text)
{
    std::vector<Key> keys;
    for (const std::string &line : Lines(text)) {
        Key k;
        if (!line.empty() && line[0] != '#' &&
            std::sscanf(line.c_str(), "%lf %d %d", &k.t, &k.x, &k.y) == 3)
            keys.push_back(k);
    }
    return keys;
}

// The loss ranges that the warnings in err name, in order.
std::vector<std::pair<double, double>> Losses(const std::string &err)
{
    std::vector<std::pair<double, double>> ranges;
    const std::string mark = "lost the tracked object from ";
    for (size_t at = 0; (at = err.find(mark, at)) != std::string::npos; at += mark.size()) {
        double a = 0, b = 0;
        if (std::sscanf(err.c_str() + at + mark.size(), "%lf to %lf", &a, &b) == 2)
            ranges.push_back({a, b});
    }
    return ranges;
}

// The window of every frame: the bounding box of the luma samples where out
// differs from ref (raw yuv420p frames of kWidth x kHeight).
std::vector<Box> Windows(const std::vector<uint8_t> &ref, const std::vector<uint8_t> &out)
{
    const size_t frame = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    std::vector<Box> windows;
    EXPECT_EQ(ref.size(), out.size());
    for (size_t f = 0; f + frame <= std::min(ref.size(), out.size()); f += frame) {
        int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const size_t i = f + static_cast<size_t>(y) * kWidth + x;
                if (ref[i] != out[i]) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
            }
        windows.push_back({x0, y0, x1 - x0 + 1, y1 - y0 + 1});
    }
    return windows;
}

std::vector<uint8_t> Bytes(const std::string &path)
{
    const std::string s = ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The default tracker keeps to the true path through scale changes, a
// brightness change, motion blur, noise and a partial occlusion, and says
// nothing was lost.
TEST(Track, FollowsAKnownPath)
{
    TempDir dir;
    const std::vector<TruthBox> truth = Truth("moving");
    ASSERT_EQ(truth.size(), 75u);
    const RunResult r =
        RunProgram({kTrack, "-i", kClips + "/moving.mkv", "-box", BoxText(truth[0])}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("# vhook-track"), std::string::npos);
    const std::vector<Key> keys = Keys(r.out);
    ASSERT_EQ(keys.size(), truth.size());
    for (size_t n = 0; n < keys.size(); n++) {
        const double dx = keys[n].x + truth[0].w / 2.0 - (truth[n].x + truth[n].w / 2.0);
        const double dy = keys[n].y + truth[0].h / 2.0 - (truth[n].y + truth[n].h / 2.0);
        EXPECT_NEAR(keys[n].t, truth[n].time, 1e-6);
        EXPECT_LE(std::hypot(dx, dy), kTolerance) << "frame " << n;
    }
}

// Where the patch leaves the frame, both programs warn, once for each
// stretch, over times that hold every frame where the patch is wholly out;
// the window stays inside the frame.
TEST(Track, LosingTheObjectWarns)
{
    TempDir dir;
    const std::vector<TruthBox> truth = Truth("leave");
    const RunResult track =
        RunProgram({kTrack, "-i", kClips + "/leave.mkv", "-box", BoxText(truth[0])}, dir);
    ASSERT_EQ(track.status, 0) << track.err;
    const RunResult host =
        Hooked("leave.mkv", "3", {"-hook_track", BoxText(truth[0])}, dir / "out.raw", dir);
    ASSERT_EQ(host.status, 0) << host.err;
    const auto losses = Losses(track.err);
    ASSERT_FALSE(losses.empty()) << track.err;
    EXPECT_EQ(Losses(host.err), losses) << host.err;
    size_t out_frames = 0;
    for (const TruthBox &b : truth) {
        if (b.x < kWidth)
            continue;
        out_frames++;
        const bool named = std::any_of(losses.begin(), losses.end(), [&](const auto &r) {
            return b.time >= r.first - 1e-6 && b.time <= r.second + 1e-6;
        });
        EXPECT_TRUE(named) << "the patch is out at " << b.time << " s:\n" << track.err;
    }
    EXPECT_GT(out_frames, 5u);
    for (const Key &k : Keys(track.out)) {
        EXPECT_GE(k.x, -truth[0].w / 2);
        EXPECT_LE(k.x, kWidth - truth[0].w / 2);
    }
}

// A keyframe puts the box where it says at its time, and the tracker goes
// on from there (here over the static background, so the box stays); before
// it, the window follows the patch.
TEST(Track, KeyframesWinOverTheTracker)
{
    TempDir dir;
    const std::vector<TruthBox> truth = Truth("moving");
    WriteFile(dir / "keys", "# a correction\n1.0 100 100\n");
    const RunResult r =
        Hooked("moving.mkv", "1.6", {"-hook_track", BoxText(truth[0]), "-hook_keys", dir / "keys"},
               dir / "out.raw", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> ref = DecodeRaw(kClips + "/moving.mkv", "yuv420p", dir);
    const std::vector<uint8_t> out = Bytes(dir / "out.raw");
    const std::vector<Box> windows = Windows(
        std::vector<uint8_t>(ref.begin(), ref.begin() + std::min(ref.size(), out.size())), out);
    ASSERT_EQ(windows.size(), 40u);
    for (size_t n = 0; n < windows.size(); n++) {
        SCOPED_TRACE("frame " + std::to_string(n));
        EXPECT_EQ(windows[n].w, truth[0].w);
        EXPECT_EQ(windows[n].h, truth[0].h);
        if (n == 25) {
            EXPECT_EQ(windows[n].x, 100);
            EXPECT_EQ(windows[n].y, 100);
        }
        const double cx = n < 25 ? truth[n].x + truth[n].w / 2.0 : 100 + truth[0].w / 2.0;
        const double cy = n < 25 ? truth[n].y + truth[n].h / 2.0 : 100 + truth[0].h / 2.0;
        EXPECT_LE(std::hypot(windows[n].cx() - cx, windows[n].cy() - cy), kTolerance);
    }
}

// The track that vhook-track writes, given to -hook_keys with -hook_area
// 0:0:W:H (here padded, and from a later start), gives the windows of
// -hook_track byte for byte.
TEST(Track, WrittenTrackReadBackGivesTheSameWindows)
{
    TempDir dir;
    const TruthBox start = Truth("moving")[10]; // at 0.4 s
    const RunResult track = RunProgram(
        {kTrack, "-i", kClips + "/moving.mkv", "-box", BoxText(start), "-ss", "0.4", "-to", "1.6"},
        dir);
    ASSERT_EQ(track.status, 0) << track.err;
    WriteFile(dir / "keys", track.out);
    const std::string pad = "8", area = "-8:-8:" + std::to_string(start.w + 16) + ":" +
                                        std::to_string(start.h + 16);
    const RunResult tracked =
        Hooked("moving.mkv", "1.6", {"-hook_track", BoxText(start) + "@0.4", "-hook_pad", pad},
               dir / "tracked.raw", dir);
    ASSERT_EQ(tracked.status, 0) << tracked.err;
    const RunResult keyed =
        Hooked("moving.mkv", "1.6", {"-hook_area", area, "-hook_keys", dir / "keys"},
               dir / "keyed.raw", dir);
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    const std::string a = ReadFile(dir / "tracked.raw"), b = ReadFile(dir / "keyed.raw");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
    const std::vector<Key> keys = Keys(track.out);
    ASSERT_EQ(keys.size(), 30u);
    EXPECT_GT(std::abs(keys.back().x - keys.front().x), 50); // it did move
}

// vhook-transcode loads its trackers from lib/specialeffect beside its bin
// directory. A copy of the host in a tree of its own tracks with a copy of
// the module there; where the module is missing, is no shared object or
// needs an OpenCV library that cannot be found, it says so and makes no
// output (-h says that the module is missing, and where it looked).
TEST(Track, HostLoadsItsTrackersBesideItself)
{
    namespace fs = std::filesystem;
    const std::string module = ReadFile(TRACKING_MODULE);
    ASSERT_FALSE(module.empty());
    // The module as it would be with its OpenCV core library gone: the
    // same bytes, another name (of the same length) in DT_NEEDED.
    std::string gone = module;
    const std::string core = "libopencv_core.so", other = "libopencv_gone.so";
    ASSERT_NE(gone.find(core), std::string::npos);
    for (size_t at; (at = gone.find(core)) != std::string::npos;)
        gone.replace(at, core.size(), other);
    struct Case {
        const char *what;
        const std::string *module; // null: none
        const char *message;       // empty: it tracks
    };
    const std::string not_elf = "not a shared object\n";
    const Case cases[] = {
        {"a copy of the module", &module, ""},
        {"no module", nullptr, "specialeffect-tracking.so: cannot open shared object file"},
        {"not a module", &not_elf, "cannot load the trackers' module"},
        {"no OpenCV library", &gone, "libopencv_gone.so"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "bin");
        fs::copy_file(kHost, dir / "bin/vhook-transcode");
        const std::string host = dir / "bin/vhook-transcode";
        const std::string path = dir / "lib/specialeffect/specialeffect-tracking.so";
        if (c.module) {
            fs::create_directories(dir / "lib/specialeffect");
            WriteFile(path, *c.module);
        }
        const RunResult help = RunProgram({host, "-h"}, dir);
        const bool missing = !c.module;
        EXPECT_EQ(help.out.find("module " + path + " is missing") != std::string::npos, missing)
            << help.out;
        const RunResult r = Hooked("moving.mkv", "0.2", {"-hook_track", "600:300:80:80"},
                                   dir / "out.raw", dir, host);
        if (!*c.message) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(FileExists(dir / "out.raw"));
            continue;
        }
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("-hook_track: cannot load the trackers' module"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir / "out.raw"));
    }
}

#else

TEST(Track, ProgramsSayTrackingIsNotBuiltIn)
{
    TempDir dir;
    const RunResult help = RunProgram({kHost, "-h"}, dir);
    EXPECT_NE(help.out.find("tracking not built in"), std::string::npos);
    const RunResult host =
        Hooked("moving.mkv", "0.2", {"-hook_track", "10:10:50:50"}, dir / "out.raw", dir);
    EXPECT_NE(host.status, 0);
    EXPECT_NE(host.err.find("no tracking"), std::string::npos) << host.err;
    const RunResult track =
        RunProgram({kTrack, "-i", kClips + "/moving.mkv", "-box", "10:10:50:50"}, dir);
    EXPECT_NE(track.status, 0);
    EXPECT_NE(track.err.find("no tracking"), std::string::npos) << track.err;
}

#endif

// What a user can get wrong: each a clear message, and no output made.
TEST(Track, BadTrackingOptionsSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string> window;
        const char *message;
    };
    const Case host_cases[] = {
        {{"-hook_track", "10:10:50"}, "invalid -hook_track '10:10:50'"},
        {{"-hook_track", "10:10:50:0"}, "invalid -hook_track"},
        {{"-hook_track", "10:10:50:50@x"}, "invalid time in -hook_track"},
        {{"-hook_pad", "4"}, "-hook_pad needs -hook_track"},
        {{"-hook_tracker", "csrt"}, "-hook_tracker needs -hook_track"},
        {{"-hook_track", "10:10:50:50", "-hook_area", "0:0:5:5"}, "not both"},
        {{"-hook_track", "10:10:50:50", "-hook_pad", "x"}, "invalid padding 'x' for -hook_pad"},
#ifdef TRACKING_BUILT_IN
        {{"-hook_track", "1250:10:50:50"}, "does not lie inside the 1280x720 frame"},
        {{"-hook_track", "10:10:50:50", "-hook_tracker", "nope"}, "unknown tracker 'nope'"},
        {{"-hook_track", "0:0:1200:600", "-hook_pad", "100"}, "a 1400x800 window does not fit"},
#endif
    };
    for (const Case &c : host_cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const RunResult r = Hooked("moving.mkv", "0.2", c.window, dir / "out.raw", dir);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir / "out.raw"));
    }
    const Case track_cases[] = {
        {{"-box", "1:2:3"}, "invalid -box '1:2:3'"},
        {{"-box", "1:2:3:4", "-ss", "2", "-to", "1"}, "-to must be after -ss"},
#ifdef TRACKING_BUILT_IN
        {{"-i", "/nonexistent.mkv", "-box", "1:2:3:4"}, "cannot open '/nonexistent.mkv'"},
        {{"-box", "1:2:3:4", "-ss", "60"}, "no video frame"},
        {{"-box", "1270:2:30:4"}, "does not lie inside the 1280x720 frame"},
        {{"-box", "1:2:3:4", "-tracker", "nope"}, "unknown tracker 'nope'"},
#endif
    };
    for (const Case &c : track_cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const RunResult r = RunProgram(Cat({kTrack, "-i", kClips + "/moving.mkv"}, c.window), dir);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
