// vhook-transcode with the real module videoeffect.so, on generated clips with
// lossless output, judged by what the effects mean: invert twice gives the
// input back up to the conversions' rounding, an effect in an area leaves the
// rest as the conversions leave it, and two hooks of the module act each on
// their own words.
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "process_util.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;
const std::string kModule = VIDEOEFFECT_MODULE;

// Runs the hooks (module words each) on the pattern and returns the raw frames.
std::string Hooked(const std::vector<std::string> &pattern, const std::vector<std::string> &hooks,
                   const TempDir &dir)
{
    std::vector<std::string> args = Cat({kHost, "-nostats", "-y"}, pattern);
    for (const std::string &words : hooks)
        args = Cat(args, {"-vhook", kModule + " " + words});
    args = Cat(args, {"-c:v", "rawvideo", "-f", "rawvideo", dir / "hooked.raw"});
    const RunResult r = RunProgram(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
    return ReadFile(dir / "hooked.raw");
}

double MeanAbsDiff(const std::string &a, const std::string &b)
{
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs(static_cast<int>(static_cast<uint8_t>(a[i])) -
                        static_cast<int>(static_cast<uint8_t>(b[i])));
    return sum / static_cast<double>(a.size());
}

const char kInvert[] = "-effectcount 1 -effectarray 5";
const char kNoEffect[] = "-effectcount 1 -effectarray 0"; // the conversions alone

// Frames of every common decoder format reach the module and come back in
// that format: inverted once they are far from the input, inverted by two
// hooks they are the input again, as near as the conversion round trips (the
// same with no effect) leave it.
TEST(ModuleEndToEnd, InvertByTwoHooksGivesInputBack)
{
    const char *cases[][2] = {
        {"320x240", "yuv420p"}, {"321x241", "yuv420p"}, {"320x240", "yuvj420p"},
        {"320x240", "yuv422p"}, {"320x240", "yuv444p"}, {"321x240", "rgb24"},
        {"320x240", "bgr24"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c[0]) + " " + c[1]);
        TempDir dir;
        const std::vector<std::string> pattern = Pattern(c[0], 5, c[1]);
        Ffmpeg(Cat(pattern, {"-f", "rawvideo", dir / "ref.raw"}), dir);
        const std::string ref = ReadFile(dir / "ref.raw");
        const std::string once = Hooked(pattern, {kInvert}, dir);
        const std::string twice = Hooked(pattern, {kInvert, kInvert}, dir);
        const std::string round_trips = Hooked(pattern, {kNoEffect, kNoEffect}, dir);
        EXPECT_GT(MeanAbsDiff(once, ref), 40.0);
        const double rounding = MeanAbsDiff(round_trips, ref);
        EXPECT_LT(MeanAbsDiff(twice, ref), rounding + 1.0) << "round trips alone: " << rounding;
    }
}

// Invert limited to an area: outside it the frame is exactly what the
// conversions alone give; inside, luma is mirrored about the middle of the
// video range (16 + 235 - Y).
TEST(ModuleEndToEnd, EffectInAreaLeavesTheRest)
{
    TempDir dir;
    const int w = 320, h = 240, left = 64, top = 48, aw = 128, ah = 96;
    const std::vector<std::string> pattern = Pattern("320x240", 4, "yuv420p");
    const std::string area = " -eleft 64 -etop 48 -ewidth 128 -eheight 96";
    const std::string inside = Hooked(pattern, {kInvert + area}, dir);
    const std::string plain = Hooked(pattern, {kNoEffect + area}, dir);
    ASSERT_EQ(inside.size(), plain.size());
    const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
    ASSERT_EQ(inside.size(), frame * 4);

    size_t outside_changed = 0, inside_wrong = 0, inside_count = 0;
    for (size_t f = 0; f < 4; f++) {
        const size_t base = f * frame;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const int a = static_cast<uint8_t>(inside[base + y * w + x]);
                const int b = static_cast<uint8_t>(plain[base + y * w + x]);
                const bool in = x >= left && x < left + aw && y >= top && y < top + ah;
                if (!in) {
                    outside_changed += a != b;
                } else {
                    inside_count++;
                    inside_wrong += std::abs(a - (251 - b)) > 3;
                }
            }
        }
        // Chroma outside the area: each chroma sample covers 2x2 pixels, and
        // the area's edges are even.
        for (int plane = 0; plane < 2; plane++) {
            const size_t pbase = base + static_cast<size_t>(w) * h + plane * (w / 2) * (h / 2);
            for (int y = 0; y < h / 2; y++)
                for (int x = 0; x < w / 2; x++) {
                    const bool in =
                        x * 2 >= left && x * 2 < left + aw && y * 2 >= top && y * 2 < top + ah;
                    if (!in)
                        outside_changed +=
                            inside[pbase + y * (w / 2) + x] != plain[pbase + y * (w / 2) + x];
                }
        }
    }
    EXPECT_EQ(outside_changed, 0u);
    EXPECT_LT(inside_wrong, inside_count / 100) << inside_wrong << " of " << inside_count;
}

// Two hooks of the same module with different words in one run give what the
// two run one after the other in separate runs give: neither inherits the
// other's settings.
TEST(ModuleEndToEnd, SameModuleTwiceEachOnItsOwnWords)
{
    TempDir dir;
    const std::string first = "-effectcount 2 -effectarray 5,13 -eleft 16 -etop 16 -ewidth 96 "
                              "-eheight 64 -saturation 30";
    const std::string second = "-effectcount 1 -effectarray 14 -brightness -10";
    const std::vector<std::string> pattern = Pattern("320x240", 4, "yuv420p");
    const auto run = [&](const std::vector<std::string> &input,
                         const std::vector<std::string> &hooks, const std::string &out) {
        std::vector<std::string> args = Cat({kHost, "-nostats", "-y"}, input);
        for (const std::string &h : hooks)
            args = Cat(args, {"-vhook", kModule + " " + h});
        const RunResult r = RunProgram(Cat(args, {"-c:v", "rawvideo", "-f", "nut", out}), dir);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    run(pattern, {first, second}, dir / "both.nut");
    run(pattern, {first}, dir / "first.nut");
    run({"-i", dir / "first.nut"}, {second}, dir / "chained.nut");
    const std::vector<uint8_t> both = DecodeRaw(dir / "both.nut", "yuv420p", dir);
    const std::vector<uint8_t> chained = DecodeRaw(dir / "chained.nut", "yuv420p", dir);
    ASSERT_FALSE(both.empty());
    EXPECT_TRUE(both == chained);
    // Both hooks did something.
    const std::vector<uint8_t> once = DecodeRaw(dir / "first.nut", "yuv420p", dir);
    EXPECT_FALSE(both == once);
}

// A word the module's parser does not know ends the run with status 1 before
// any output is written: the host finds it in the module's option table.
TEST(ModuleEndToEnd, BadWordEndsTheRun)
{
    TempDir dir;
    const RunResult r =
        RunProgram(Cat(Cat({kHost, "-nostats"}, Pattern("64x48", 2, "yuv420p")),
                       {"-vhook", kModule + " -effectcount 1 -bogus 3", dir / "out.mp4"}),
                   dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("frame hook '" + kModule + "': unrecognized option '-bogus'"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(dir / "out.mp4"));
}

} // namespace
