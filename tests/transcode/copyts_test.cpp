// Keeping the input's timestamps (-copyts, -start_at_zero): the output's
// timestamps as ffmpeg's, the hooks' t as the input's while n counts the
// run's frames; and the recipe that relies on it, scripts/split-process-join.sh,
// whose parts, processed apart, join into the frames of one run.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "process_util.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;
const std::string kModule = VIDEOEFFECT_MODULE;

RunResult Host(const std::vector<std::string> &args, const TempDir &dir)
{
    return RunProgram(Cat({kHost, "-nostats"}, args), dir);
}

// 3 s of 64x48 video (every frame a keyframe) and a tone, its timestamps
// starting at 10 s.
std::string MakeLateClip(const TempDir &dir)
{
    const std::string clip = dir / "late.mkv";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=3", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "ffv1", "-c:a", "pcm_s16le",
            "-output_ts_offset", "10", clip},
           dir);
    return clip;
}

// The presentation times of a stream's packets, in order.
std::vector<std::string> PacketTimes(const std::string &file, const std::string &stream,
                                     const TempDir &dir)
{
    std::vector<std::string> times = Lines(Ffprobe(
        {"-select_streams", stream, "-show_entries", "packet=pts_time", "-of", "csv=p=0", file},
        dir));
    std::sort(times.begin(), times.end(), [](const std::string &a, const std::string &b) {
        return std::stod(a) < std::stod(b);
    });
    return times;
}

// What a hook is handed as each frame's time, in microseconds (the probe
// prints it).
std::vector<long long> ProbedTimes(const std::string &err)
{
    std::vector<long long> times;
    for (const std::string &line : Lines(err)) {
        const size_t at = line.find(" pts=");
        if (line.rfind("probe: frame", 0) == 0 && at != std::string::npos)
            times.push_back(std::stoll(line.substr(at + 5)));
    }
    return times;
}

// The frame lines of ffmpeg's framemd5 of one stream of file, its packets
// copied (audio) or decoded (video).
std::vector<std::string> FrameMd5(const std::string &file, const std::string &stream,
                                  const TempDir &dir)
{
    const std::string out = dir / ".framemd5";
    std::vector<std::string> args = {"-i", file, "-map", "0:" + stream};
    if (stream == "a")
        args.insert(args.end(), {"-c", "copy"});
    Ffmpeg(Cat(args, {"-f", "framemd5", out}), dir);
    std::vector<std::string> frames;
    for (const std::string &line : Lines(ReadFile(out)))
        if (!line.empty() && line[0] != '#')
            frames.push_back(line);
    return frames;
}

// The output's video timestamps, with the input's start and -ss before or
// after -i, are those ffmpeg writes; copied and re-encoded audio keep the
// same times, as they start where the video starts.
TEST(CopyTimestamps, OutputTimestampsAsFfmpegs)
{
    TempDir dir;
    const std::string clip = MakeLateClip(dir);
    struct Case {
        std::vector<std::string> before, after; // of -i
        std::string first;                      // the first video time
    };
    const std::vector<Case> cases = {
        {{"-copyts"}, {}, "10.000000"},
        {{"-copyts", "-ss", "1"}, {}, "11.000000"},
        {{"-copyts", "-start_at_zero", "-ss", "1"}, {}, "1.000000"},
        {{"-copyts", "-ss", "1", "-t", "1"}, {"-c:a", "aac"}, "11.000000"},
        // After -i, -ss and -to are times of the kept timestamps, and the
        // output's count from -ss.
        {{"-copyts"}, {"-ss", "11"}, "0.000000"},
        {{"-copyts"}, {"-ss", "11", "-to", "12.5"}, "0.000000"},
        {{"-copyts", "-start_at_zero"}, {"-ss", "1", "-to", "2"}, "0.000000"},
        {{}, {"-ss", "1"}, "0.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + " -i " + testing::PrintToString(c.after));
        // The video alone: an audio packet that straddles the cut, which the
        // host keeps and ffmpeg drops, moves the times of a whole Matroska
        // file, which must not start below 0.
        const std::vector<std::string> args = Cat(Cat(c.before, {"-i", clip}), c.after);
        const std::vector<std::string> video = Cat(args, {"-c:v", "ffv1", "-an"});
        RunResult r = Host(Cat(video, {"-y", dir / "video.mkv"}), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        Ffmpeg(Cat(video, {dir / "ffmpeg.mkv"}), dir);
        const std::vector<std::string> times = PacketTimes(dir / "video.mkv", "v", dir);
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.front(), c.first);
        EXPECT_EQ(times, PacketTimes(dir / "ffmpeg.mkv", "v", dir));

        r = Host(Cat(args, {"-y", "-c:v", "ffv1", dir / "both.mkv"}), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> audio = PacketTimes(dir / "both.mkv", "a", dir);
        ASSERT_FALSE(audio.empty());
        EXPECT_NEAR(std::stod(audio.front()), std::stod(c.first), 0.05);
    }
}

// A constant output rate (-r, mp4) puts its grid at the first frame, as
// ffmpeg's does with -copyts, rather than filling the seconds before it.
TEST(CopyTimestamps, ConstantRateStartsAtTheFirstFrame)
{
    TempDir dir;
    const std::string clip = MakeLateClip(dir);
    const std::vector<std::string> args = {"-copyts", "-ss", "1", "-i", clip, "-an", "-r", "50"};
    const RunResult r = Host(Cat(args, {"-y", dir / "host.mp4"}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    Ffmpeg(Cat(args, {dir / "ffmpeg.mp4"}), dir);
    const std::vector<std::string> host = PacketTimes(dir / "host.mp4", "v", dir);
    const std::vector<std::string> ffmpeg = PacketTimes(dir / "ffmpeg.mp4", "v", dir);
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(host.front(), "11.000000");
    EXPECT_EQ(host.front(), ffmpeg.front());
    EXPECT_NEAR(static_cast<double>(host.size()), static_cast<double>(ffmpeg.size()), 1);
}

// With -copyts the hooks' t, and the time Process is handed, is the frame's
// time in the input (less its start with -start_at_zero), whether -ss comes
// before or after -i; n counts this run's frames from 0 all the same.
TEST(CopyTimestamps, HooksSeeTheInputsTimesAndCountTheirFrames)
{
    TempDir dir;
    const std::string clip = MakeLateClip(dir);
    const std::vector<std::string> hook = {"-hook_enable", "eq(n,0)+between(t,11.2,11.3)", "-vhook",
                                           std::string(TEST_HOOK_DIR) + "/probe.so"};
    struct Case {
        std::vector<std::string> before, after;
        std::vector<long long> times;
    };
    const std::vector<Case> cases = {
        {{"-ss", "1"}, {}, {0}},
        {{"-copyts", "-ss", "1"}, {}, {11000000, 11200000, 11240000, 11280000}},
        {{"-copyts"}, {"-ss", "11"}, {11000000, 11200000, 11240000, 11280000}},
        {{"-copyts", "-start_at_zero", "-ss", "1"}, {}, {1000000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + " -i " + testing::PrintToString(c.after));
        const RunResult r = Host(Cat(Cat(Cat(c.before, {"-i", clip}), c.after),
                                     Cat(hook, {"-frames:v", "10", "-f", "null", "-"})),
                                 dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ProbedTimes(r.err), c.times) << r.err;
    }
}

// The recipe: a 10-s clip with audio (H.264 with B-frames, keyframes every
// second, AAC), split at keyframes into 4 parts, each run apart with
// embossment in a window that moves with t and only from 3.5 s to 6.5 s
// (across a cut), then joined: the same video frames at the same times as
// one run over the whole clip, and the same audio.
TEST(SplitProcessJoin, PartsGiveTheFramesOfOneRun)
{
    TempDir dir;
    const std::string clip = dir / "clip.mp4";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-g", "25",
            "-bf", "2", "-c:a", "aac", clip},
           dir);
    const std::vector<std::string> options = {
        "-hook_area",   "4+8*t:20:48:32",
        "-hook_enable", "between(t,3.5,6.5)",
        "-vhook",       kModule + " -effectcount 1 -effectarray 6",
        "-c:v",         "ffv1"};

    RunResult r = Host(Cat(Cat({"-i", clip}, options), {dir / "whole.mkv"}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The script makes its folder of parts in the current one.
    r = RunProgram(Cat({"sh", "-c", "cd \"$0\" && exec sh \"$@\"", dir.path(), SPLIT_PROCESS_JOIN,
                        "-l", "2.5", "-j", "4", clip, "joined.mkv"},
                       options),
                   dir, {"VHOOK_TRANSCODE=" + kHost});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("4 parts processed and joined into joined.mkv"), std::string::npos)
        << r.err;

    const std::vector<std::string> whole = FrameMd5(dir / "whole.mkv", "v", dir);
    ASSERT_EQ(whole.size(), 250u);
    EXPECT_EQ(FrameMd5(dir / "joined.mkv", "v", dir), whole);
    const std::vector<std::string> audio = FrameMd5(dir / "whole.mkv", "a", dir);
    EXPECT_GT(audio.size(), 400u); // 10 s of 1024-sample packets
    EXPECT_EQ(FrameMd5(dir / "joined.mkv", "a", dir), audio);

    // The hook changed the frames from 3.5 s to 6.5 s, and only those.
    const std::vector<std::string> input = FrameMd5(clip, "v", dir);
    ASSERT_EQ(input.size(), whole.size());
    const auto hash = [](const std::string &line) { return line.substr(line.rfind(',') + 1); };
    for (size_t n = 0; n < whole.size(); n++)
        EXPECT_EQ(hash(whole[n]) != hash(input[n]), n >= 88 && n <= 162) << "frame " << n;
}

} // namespace
