// The host's own behaviour, with small test hooks: what each hook is handed,
// frames and timestamps, copied streams, overwriting, errors, signals and
// progress.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "process_util.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;

std::string Hook(const std::string &name)
{
    return std::string(TEST_HOOK_DIR) + "/" + name + ".so";
}

RunResult Host(const std::vector<std::string> &args, const TempDir &dir)
{
    return RunProgram(Cat({kHost, "-nostats"}, args), dir);
}

// The file of a library this test and the host both load (libavutil).
std::string LoadedLibrary()
{
    Dl_info info;
    return dladdr(reinterpret_cast<void *>(&av_log), &info) && info.dli_fname ? info.dli_fname : "";
}

// Where the host looks for installed modules: lib/vhook/ beside its bin.
std::string InstalledModules()
{
    const std::string dir = kHost.substr(0, kHost.find_last_of('/'));
    return dir.substr(0, dir.find_last_of('/')) + "/lib/vhook/";
}

std::string CurrentDir()
{
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}

int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// Planar formats: one inverting hook inverts exactly the luma plane and
// leaves chroma alone; two of them give the input back byte for byte. This
// shows that every frame reaches the hooks with its own planes, line sizes and
// size, in order, and nothing else changes it on the way to a lossless output.
TEST(HostFrames, InvertHooksActOnEveryFrameExactly)
{
    struct Case {
        const char *size;
        const char *pix_fmt;
        int chroma_w_shift, chroma_h_shift;
    };
    const Case cases[] = {
        {"320x240", "yuv420p", 1, 1}, {"321x241", "yuv420p", 1, 1}, {"322x240", "yuv422p", 1, 0},
        {"320x240", "yuv444p", 0, 0}, {"65x49", "gray", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.pix_fmt);
        TempDir dir;
        const int frames = 6;
        Ffmpeg(Cat(Pattern(c.size, frames, c.pix_fmt), {"-f", "rawvideo", dir / "ref.raw"}), dir);
        const std::string ref = ReadFile(dir / "ref.raw");

        RunResult once = Host(Cat(Pattern(c.size, frames, c.pix_fmt),
                                  {"-vhook", Hook("invert_luma"), "-c:v", "rawvideo", "-f",
                                   "rawvideo", dir / "once.raw"}),
                              dir);
        ASSERT_EQ(once.status, 0) << once.err;
        RunResult twice = Host(Cat(Pattern(c.size, frames, c.pix_fmt),
                                   {"-vhook", Hook("invert_luma"), "-vhook", Hook("invert_luma"),
                                    "-c:v", "rawvideo", "-f", "rawvideo", dir / "twice.raw"}),
                               dir);
        ASSERT_EQ(twice.status, 0) << twice.err;
        EXPECT_TRUE(ReadFile(dir / "twice.raw") == ref) << "two inversions changed the video";

        const std::string inv = ReadFile(dir / "once.raw");
        ASSERT_EQ(inv.size(), ref.size());
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(c.size, "%dx%d", &w, &h), 2);
        const bool gray = std::strcmp(c.pix_fmt, "gray") == 0;
        const size_t luma = static_cast<size_t>(w) * h;
        const size_t cw = (w + (1 << c.chroma_w_shift) - 1) >> c.chroma_w_shift;
        const size_t ch = (h + (1 << c.chroma_h_shift) - 1) >> c.chroma_h_shift;
        const size_t frame_size = luma + (gray ? 0 : 2 * cw * ch);
        ASSERT_EQ(ref.size(), frame_size * frames);
        size_t wrong = 0;
        for (size_t i = 0; i < ref.size(); i++) {
            const size_t in_frame = i % frame_size;
            const uint8_t r = static_cast<uint8_t>(ref[i]);
            const uint8_t expect = in_frame < luma ? static_cast<uint8_t>(255 - r) : r;
            wrong += static_cast<uint8_t>(inv[i]) != expect;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A video that changes size on the way reaches the hooks at the size they
// were configured for: the later frames are scaled, with one warning.
TEST(HostFrames, SizeChangeScaledToTheFirstSize)
{
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25,trim=end_frame=5", "-c:v",
            "mpeg2video", dir / "a.ts"},
           dir);
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=25,trim=end_frame=5", "-c:v",
            "mpeg2video", "-output_ts_offset", "0.2", dir / "b.ts"},
           dir);
    WriteFile(dir / "both.ts", ReadFile(dir / "a.ts") + ReadFile(dir / "b.ts"));
    RunResult r = Host(
        {"-i", dir / "both.ts", "-vhook", Hook("probe"), "-c:v", "ffv1", dir / "out.mkv"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.err, "the video changes size to 32x24; frames are scaled to 64x48"), 1)
        << r.err;
    const int frames = CountOf(r.err, "probe: frame ");
    EXPECT_GE(frames, 9) << r.err; // the joint may cost a frame
    EXPECT_EQ(CountOf(r.err, "probe: frame fmt=0 64x48 "), frames) << r.err;
    EXPECT_EQ(
        Ffprobe({"-show_entries", "stream=width,height", "-of", "csv=p=0", dir / "out.mkv"}, dir),
        "64,48\n");
}

// The words each hook is given, the frame size put before them where the
// module's options table has width and height, and the frames it is handed.
TEST(HostHooks, ArgumentWordsSizeAndFrames)
{
    TempDir dir;
    RunResult r =
        Host(Cat(Pattern("160x120", 3),
                 {"-vhook", Hook("probe") + " -other 7\t -width 99", "-vhook",
                  Hook("probe_plain") + " a  b", "-c:v", "rawvideo", "-f", "nut", dir / "out.nut"}),
             dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("probe: argv: " + Hook("probe") +
                         " -width 160 -height 120 -other 7 -width 99\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("probe: argv: " + Hook("probe_plain") + " a b\n"), std::string::npos)
        << r.err;
    // Three frames of yuv420p (format 0), each seen by both hooks, with
    // timestamps in microseconds.
    for (const char *pts : {"pts=0 ", "pts=40000 ", "pts=80000 "})
        EXPECT_EQ(CountOf(r.err, std::string("fmt=0 160x120 ") + pts), 2) << pts << "\n" << r.err;
    EXPECT_EQ(CountOf(r.err, "probe: released after 3 frames"), 2);
}

// Each hook is an instance of its own, also for the same module reached twice,
// by the same path or through a link: its globals start fresh.
TEST(HostHooks, SameModuleTwiceHasItsOwnGlobals)
{
    TempDir dir;
    ASSERT_EQ(symlink(Hook("probe").c_str(), (dir / "link.so").c_str()), 0);
    RunResult r = Host(Cat(Pattern("64x48", 2),
                           {"-vhook", Hook("probe"), "-vhook", Hook("probe"), "-vhook",
                            dir / "link.so", "-c:v", "rawvideo", "-f", "nut", dir / "out.nut"}),
                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.err, "probe: configured 1 times"), 3) << r.err;
    EXPECT_EQ(CountOf(r.err, "probe: configured 2 times"), 0) << r.err;
    EXPECT_EQ(CountOf(r.err, "probe: released after 2 frames"), 3) << r.err;
}

// Two hooks of the probe with the words "first" and "second" on three frames.
RunResult TwoProbes(const std::string &module, const TempDir &dir,
                    const std::vector<std::string> &env)
{
    return RunProgram(Cat(Cat({kHost, "-nostats", "-y"}, Pattern("64x48", 3)),
                          {"-vhook", module + " first", "-vhook", module + " second", "-c:v",
                           "rawvideo", "-f", "nut", dir / "out.nut"}),
                      dir, env);
}

// Each probe saw its own Configure only and kept its own word, which lives in
// a global of the module as a module's settings do.
void ExpectSeparateSettings(const RunResult &r)
{
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountOf(r.err, "probe: configured 1 times"), 2) << r.err;
    EXPECT_EQ(CountOf(r.err, " setting=first\n"), 3) << r.err;
    EXPECT_EQ(CountOf(r.err, " setting=second\n"), 3) << r.err;
}

// The second hook of a module is a copy loaded from memory: it needs no
// temporary directory, and is found also where only the dynamic loader's
// search found the first.
TEST(HostHooks, SecondCopyWithoutTempDirectory)
{
    TempDir dir;
    ASSERT_FALSE(FileExists("probe.so"))
        << "the bare name must not be found in the current directory";
    struct Case {
        const char *what;
        std::string module;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"TMPDIR missing", Hook("probe"), {"TMPDIR=" + dir / "missing"}},
        {"bare name through LD_LIBRARY_PATH",
         "probe.so",
         {std::string("LD_LIBRARY_PATH=") + TEST_HOOK_DIR}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSeparateSettings(TwoProbes(c.module, dir, c.env));
    }
}

TEST(HostHooks, SecondCopyWithTempDirectoryOnNoexecMount)
{
    TempDir dir;
    const std::string mnt = dir / "noexec";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a noexec tmpfs (" << std::strerror(errno)
                     << "); this test needs root";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};
    // The mount refuses to map code: a module copied onto it does not load.
    // Where it loads all the same (qemu-user maps code itself and ignores
    // noexec), the host's way around the mount cannot be shown here.
    const std::string copy = mnt + "/probe.so";
    WriteFile(copy, ReadFile(Hook("probe")));
    void *handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        dlclose(handle);
        GTEST_SKIP() << "code on a noexec mount loads on this system (an emulator such as "
                        "qemu-user ignores noexec), so the host's fallback cannot be tested";
    }

    ExpectSeparateSettings(TwoProbes(Hook("probe"), dir, {"TMPDIR=" + mnt}));
}

// Frame count, timestamps and duration pass through unchanged, in containers
// with different time bases and with an encoder that reorders frames.
TEST(HostStreams, FramesAndTimestampsKept)
{
    struct Case {
        const char *file;
        const char *codec;
    };
    const Case cases[] = {{"clip.mp4", "libx264"}, {"clip.mkv", "ffv1"}, {"clip.nut", "mpeg4"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001,trim=end_frame=37",
                "-c:v", c.codec, dir / c.file},
               dir);
        const std::string out = dir / (std::string("out-") + c.file);
        RunResult r =
            Host({"-i", dir / c.file, "-vhook", Hook("invert_luma"), "-c:v", c.codec, out}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> probe = {"-select_streams", "v:0", "-show_entries",
                                                "frame=pts_time",  "-of", "csv=p=0"};
        const std::string in_pts = Ffprobe(Cat(probe, {dir / c.file}), dir);
        const std::string out_pts = Ffprobe(Cat(probe, {out}), dir);
        EXPECT_GE(Lines(in_pts).size(), 37u);
        EXPECT_EQ(out_pts, in_pts);
        const std::vector<std::string> rate = {"-select_streams",       "v:0", "-show_entries",
                                               "stream=avg_frame_rate", "-of", "csv=p=0"};
        EXPECT_EQ(Ffprobe(Cat(rate, {out}), dir), "30000/1001\n");
    }
}

// -ss and -t cut the input, -frames:v limits the count; the output starts at 0.
TEST(HostStreams, StartDurationAndFrameLimit)
{
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25,trim=end_frame=100", "-c:v",
            "libx264", "-g", "10", dir / "in.mp4"},
           dir);
    const std::vector<std::string> probe = {"-select_streams", "v:0", "-show_entries",
                                            "frame=pts_time",  "-of", "csv=p=0"};
    struct Case {
        std::vector<std::string> args;
        size_t frames;
    };
    const Case cases[] = {
        {{"-ss", "1.52", "-t", "1"}, 25},
        {{"-t", "0.4"}, 10},
        {{"-frames:v", "7"}, 7},
        {{"-ss", "3"}, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        RunResult r = Host(
            Cat(Cat({"-y", "-i", dir / "in.mp4"}, c.args), {"-c:v", "ffv1", dir / "out.mkv"}), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> pts = Lines(Ffprobe(Cat(probe, {dir / "out.mkv"}), dir));
        ASSERT_EQ(pts.size(), c.frames);
        EXPECT_EQ(pts[0], "0.000000");
    }
    // The first frame from -ss 1.52 on is the input's frame 38.
    RunResult r = Host({"-y", "-ss", "1.52", "-i", dir / "in.mp4", "-frames:v", "1", "-c:v",
                        "rawvideo", "-f", "rawvideo", dir / "cut.raw"},
                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    Ffmpeg({"-i", dir / "in.mp4", "-vf", "select=eq(n\\,38)", "-frames:v", "1", "-f", "rawvideo",
            dir / "frame38.raw"},
           dir);
    EXPECT_TRUE(ReadFile(dir / "cut.raw") == ReadFile(dir / "frame38.raw"));
}

// Audio and subtitle packets are copied unchanged; audio the output format
// cannot hold is re-encoded with its own encoder, subtitles it cannot hold
// are left out, each with an info line.
TEST(HostStreams, AudioAndSubtitlesCopied)
{
    TempDir dir;
    WriteFile(dir / "subs.srt", "1\n00:00:00,100 --> 00:00:00,900\nHello\n\n");
    Ffmpeg({"-f",          "lavfi",
            "-i",          "testsrc2=size=160x120:rate=25,trim=end_frame=25",
            "-f",          "lavfi",
            "-i",          "sine=frequency=440:sample_rate=48000:duration=1",
            "-i",          dir / "subs.srt",
            "-map",        "0",
            "-map",        "1",
            "-map",        "2",
            "-c:v",        "ffv1",
            "-c:a",        "pcm_s16le",
            "-c:s",        "srt",
            dir / "in.mkv"},
           dir);
    Ffmpeg({"-i", dir / "in.mkv", "-map", "0:v", "-map", "0:a", "-c:v", "libx264", "-c:a", "aac",
            dir / "in.mp4"},
           dir);
    const auto md5 = [&](const std::string &file, const char *map) {
        RunResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", map,
                                  "-c", "copy", "-f", "md5", "-"},
                                 dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };

    RunResult r =
        Host({"-i", dir / "in.mkv", "-vhook", Hook("invert_luma"), "-c:v", "ffv1", dir / "out.mkv"},
             dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(md5(dir / "out.mkv", "0:a"), md5(dir / "in.mkv", "0:a"));
    EXPECT_EQ(md5(dir / "out.mkv", "0:s"), md5(dir / "in.mkv", "0:s"));

    r = Host({"-i", dir / "in.mp4", "-vhook", Hook("invert_luma"), dir / "out.mp4"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(md5(dir / "out.mp4", "0:a"), md5(dir / "in.mp4", "0:a"));

    // PCM and SubRip in mp4: copied where this FFmpeg's ffmpeg copies them
    // (7.1's mp4 takes PCM, 5.1's does not); else the audio is re-encoded with
    // mp4's encoder and the subtitles are left out.
    const bool pcm = FfmpegCopies(dir / "in.mkv", "0:a", "mp4", dir);
    const bool subrip = FfmpegCopies(dir / "in.mkv", "0:s", "mp4", dir);
    r = Host({"-i", dir / "in.mkv", "-vhook", Hook("invert_luma"), dir / "pcm.mp4"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool reencoded =
        r.err.find("audio stream #1 (pcm_s16le) re-encoded with aac: the output format mp4 "
                   "cannot hold pcm_s16le") != std::string::npos;
    EXPECT_EQ(reencoded, !pcm) << r.err;
    const bool left_out = r.err.find("subtitle stream #2 (subrip) left out: the output format "
                                     "mp4 cannot hold it") != std::string::npos;
    EXPECT_EQ(left_out, !subrip) << r.err;
    EXPECT_EQ(Ffprobe({"-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0",
                       dir / "pcm.mp4"},
                      dir),
              std::string("h264,video\n") + (pcm ? "pcm_s16le" : "aac") + ",audio\n" +
                  (subrip ? "subrip,subtitle\n" : ""));
    if (pcm) {
        EXPECT_EQ(md5(dir / "pcm.mp4", "0:a"), md5(dir / "in.mkv", "0:a"));
    }
}

// An existing output is not touched without -y; the run stops before any
// hook is configured. With -y it is replaced.
TEST(HostOutput, ExistingOutputNeedsY)
{
    TempDir dir;
    const std::string out = dir / "out.nut";
    WriteFile(out, "precious");
    const std::vector<std::string> args =
        Cat(Pattern("64x48", 2), {"-vhook", Hook("probe"), "-c:v", "rawvideo", out});
    RunResult r = Host(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("output '" + out + "' already exists; use -y to overwrite it"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("probe:"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out), "precious");

    r = Host(Cat({"-y"}, args), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        Lines(Ffprobe({"-show_entries", "frame=pts_time", "-of", "csv=p=0", out}, dir)).size(), 2u);

    // Not even -y lets the output replace the input.
    r = Host({"-y", "-i", out, "-c:v", "rawvideo", out}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(
        Lines(Ffprobe({"-show_entries", "frame=pts_time", "-of", "csv=p=0", out}, dir)).size(), 2u);
}

// Every error a user can cause: a clear message, status 1, and no output left
// behind.
TEST(HostErrors, MessageStatusAndNoOutput)
{
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", dir / "audio.wav"}, dir);
    WriteFile(dir / "garbage.mp4", std::string(5000, 'x'));

    const std::string out = dir / "out.mkv";
    const std::vector<std::string> pattern = Pattern("64x48", 3);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-i", dir / "missing.mp4", out},
         "cannot open input '" + dir / "missing.mp4" + "': No such file or directory"},
        {{"-i", dir / "garbage.mp4", out}, "cannot open input '" + dir / "garbage.mp4" + "'"},
        {{"-i", dir / "audio.wav", out}, "input '" + dir / "audio.wav" + "' has no video stream"},
        {Cat(pattern, {"-vhook", dir / "nosuch.so", out}),
         "cannot load frame hook '" + dir / "nosuch.so" + "': " + dir.path() +
             "/nosuch.so: cannot open shared object file: No such file or directory"},
        {Cat(pattern, {"-vhook", dir / "audio.wav", out}),
         "cannot load frame hook '" + dir / "audio.wav" + "': "},
        {Cat(pattern, {"-vhook", Hook("no_process"), out}),
         "frame hook '" + Hook("no_process") + "' has no Process function: "},
        {Cat(pattern, {"-vhook", Hook("invert_luma"), "-vhook", Hook("configure_fails"), out}),
         "frame hook '" + Hook("configure_fails") + "' failed to configure (Configure returned 3)"},
        {Cat(pattern, {"-vhook", "", out}), "a -vhook string must begin with the module's path"},
        // A bare name: where it was looked for, and how to install it.
        {Cat(pattern, {"-vhook", "nosuch_hook.so -x", out}),
         "cannot load frame hook 'nosuch_hook.so': no file nosuch_hook.so in the current folder (" +
             CurrentDir() + "/), among the installed modules (" + InstalledModules() +
             ", beside this program) or on the dynamic loader's path; give the module's path, "
             "or install it with 'sudo make install'"},
        // A library loaded already, and so loaded again from an in-memory
        // copy: named by the user's path.
        {Cat(pattern, {"-vhook", LoadedLibrary(), out}),
         "frame hook '" + LoadedLibrary() + "' has no Configure function: " + LoadedLibrary() +
             ": undefined symbol: Configure (a frame hook module exports"},
        // An option that took the output as its value.
        {Cat(pattern, {"-vhook", out}),
         "missing argument for option '-vhook' (it took '" + out + "', and so no output"},
        {Cat(pattern, {"-vhook", Hook("invert_luma"), "-c:v", "-"}),
         "missing argument for option '-c:v' (it took '-'"},
        {Cat(pattern, {"-c:v", "ffv1"}), "no output given"},
        {Cat(pattern, {"-c:v", "nosuch", out}), "unknown video encoder 'nosuch'"},
        {Cat(pattern, {"-f", "nosuch", out}), "unknown output format 'nosuch'"},
        {{"-f", "nosuch", "-i", "x", out}, "unknown input format 'nosuch'"},
        {Cat(pattern, {"-c:v", "copy", out}), "-c:v copy cannot be used"},
        {Cat(pattern, {"-c:v", "mpeg4", dir / "x.webm"}),
         "the output format webm cannot hold mpeg4 video"},
        {Cat(pattern, {"-"}), "choose the output format with -f when writing to standard output"},
        {Cat(pattern, {dir / "no/such/dir/out.mkv"}),
         "cannot open output '" + dir.path() + "/no/such/dir/out.mkv': No such file"},
        {Cat(pattern, {"-crf", "x", out}), "invalid -crf 'x' for the libx264 encoder"},
        {Cat(pattern, {"-ss", "1", "-c:v", "ffv1", out}), "no video frame to write"},
        {Cat(pattern, {"-bogus", out}), "unrecognized option '-bogus'"},
        {Cat(pattern, {"-t"}), "missing argument for option '-t'"},
        {Cat(pattern, {"-t", "abc", out}), "invalid duration 'abc' for -t"},
        {Cat(pattern, {out, dir / "second.mkv"}), "more than one output given"},
        {{"-f", "lavfi", out}, "no input given; use -i INPUT"},
        {pattern, "no output given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = Host(c.args, dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("vhook-transcode: " + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(out));
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
}

// A write error ends the run with status 1. A device is never removed.
TEST(HostErrors, WriteFailure)
{
    TempDir dir;
    RunResult r = Host(
        Cat(Pattern("320x240", 50), {"-y", "-c:v", "rawvideo", "-f", "nut", "/dev/full"}), dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("vhook-transcode: cannot write to '/dev/full': No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(FileExists("/dev/full"));
}

// OUTPUT - writes to standard output.
TEST(HostOutput, StandardOutput)
{
    TempDir dir;
    RunResult r = Host(
        Cat(Pattern("64x48", 5), {"-vhook", Hook("invert_luma"), "-c:v", "ffv1", "-f", "nut", "-"}),
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFile(dir / "piped.nut", r.out);
    EXPECT_EQ(
        Lines(
            Ffprobe({"-show_entries", "frame=pts_time", "-of", "csv=p=0", dir / "piped.nut"}, dir))
            .size(),
        5u);
}

// Waits until done() holds, for at most 60 s; returns whether it did.
template <typename F> bool WaitUntil(F done)
{
    for (int i = 0; i < 60000; i++) {
        if (done())
            return true;
        usleep(1000);
    }
    return done();
}

// Whether a SIGINT sent to pid waits to be taken by one of its threads.
bool SigintPending(pid_t pid)
{
    for (const std::string &line : Lines(ReadFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("ShdPnd:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1));
    return false;
}

bool Ended(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Writes all of text to fd.
bool WriteAll(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A frame leaves a hook as soon as the hook is done with it, not once more
// frames have come after it: from a live source the output keeps up with the
// input. Two frames go in, and the second hook (probe_plain, which says so
// on standard error) sees the first while the input waits for the rest.
TEST(HostPipeline, FramesLeaveAsSoonAsTheyAreDone)
{
    TempDir dir;
    const std::string clip = dir / "clip.y4m";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "6", "-pix_fmt",
            "yuv420p", "-f", "yuv4mpegpipe", clip},
           dir);
    const std::string y4m = ReadFile(clip);
    const size_t header = y4m.find('\n') + 1;
    const size_t picture = 320 * 240 * 3 / 2;
    const size_t frame = 6 + picture; // "FRAME\n" and the picture
    ASSERT_EQ(y4m.size(), header + 6 * frame);

    const std::string fifo = dir / "in.y4m", out = dir / "out.yuv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child job({kHost, "-nostats", "-i", fifo, "-vhook", Hook("invert_luma"), "-vhook",
               Hook("probe_plain"), "-f", "rawvideo", out},
              dir / "job.out", dir / "job.err");
    const int in = open(fifo.c_str(), O_WRONLY | O_CLOEXEC); // once the host opens it
    ASSERT_GE(in, 0);
    ASSERT_TRUE(WriteAll(in, y4m.substr(0, header + 2 * frame)));
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(dir / "job.err").find("probe: frame ") != std::string::npos;
    })) << ReadFile(dir / "job.err");
    ASSERT_TRUE(WriteAll(in, y4m.substr(header + 2 * frame)));
    close(in);
    RunResult r = job.Wait();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("probe: released after 6 frames"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out).size(), 6 * picture);
}

// Starts a job of a minute of video through hook, which a test ends sooner.
Child StartLongJob(const TempDir &dir, const std::string &out, const std::string &hook)
{
    return Child({kHost, "-nostats", "-f", "lavfi", "-i",
                  "testsrc2=size=1280x720:rate=25:duration=60", "-vhook", hook, "-threads", "1",
                  "-preset", "ultrafast", out},
                 dir / "job.out", dir / "job.err");
}

// The first SIGINT finishes the output as a playable file and ends with
// status 255; a second one, while the first is being handled, ends the
// process at once and removes the partial output.
TEST(HostSignals, InterruptFinishesOutput)
{
    TempDir dir;
    const std::string out = dir / "out.mp4";
    Child job = StartLongJob(dir, out, Hook("invert_luma"));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(out).size() > 1000; }));
    kill(job.pid(), SIGINT);
    RunResult r = job.Wait();
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("interrupted, output finished"), std::string::npos) << r.err;
    const size_t frames =
        Lines(Ffprobe({"-show_entries", "frame=pts_time", "-of", "csv=p=0", out}, dir)).size();
    EXPECT_GT(frames, 0u);
    RunResult check =
        RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"}, dir);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");

    // A hook held up at frame 25 keeps the first signal's finishing from
    // ending until the test lets it go on (should the second signal fail).
    const std::string fifo = dir / "go";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int go = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(go, 0);
    const std::string out2 = dir / "out2.mp4";
    Child job2 = StartLongJob(dir, out2, Hook("blocks_in_process") + " " + fifo + " 25");
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFile(dir / "job.err").find("blocked at frame 25") != std::string::npos &&
               ReadFile(out2).size() > 1000;
    }));
    kill(job2.pid(), SIGINT);
    // Two signals sent before the first is taken would merge into one.
    EXPECT_TRUE(WaitUntil([&] { return !SigintPending(job2.pid()); }));
    kill(job2.pid(), SIGINT);
    EXPECT_TRUE(WaitUntil([&] { return Ended(job2.pid()); }));
    close(go);
    r = job2.Wait();
    EXPECT_EQ(r.signal, SIGINT) << r.status << "\n" << r.err;
    EXPECT_FALSE(FileExists(out2));
}

// The progress line: rewritten in place on a terminal, plain lines in a pipe,
// off with -nostats; a summary line at the end unless the log is quieter.
TEST(HostProgress, TerminalPipeAndNostats)
{
    TempDir dir;
    const std::vector<std::string> job =
        Cat(Pattern("320x240", 40),
            {"-y", "-vhook", Hook("invert_luma"), "-c:v", "ffv1", dir / "out.mkv"});

    RunResult piped = RunProgram(Cat({kHost}, job), dir);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos);
    EXPECT_NE(piped.err.find("done: 40 frames, 00:00:01.60"), std::string::npos) << piped.err;

    RunResult quiet = RunProgram(Cat({kHost, "-loglevel", "error"}, job), dir);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    // -stats without the summary: the last line is the final count, saying
    // that the job is done.
    RunResult stats = RunProgram(Cat({kHost, "-loglevel", "warning", "-stats"}, job), dir);
    ASSERT_EQ(stats.status, 0) << stats.err;
    ASSERT_FALSE(stats.err.empty());
    const std::string last = stats.err.substr(stats.err.rfind('\n', stats.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("frame=    40 ", 0), 0u) << stats.err;
    EXPECT_NE(last.find("time=00:00:01.60/"), std::string::npos) << stats.err;
    EXPECT_EQ(last.substr(last.size() - 7), ", done\n") << stats.err;

    // On a terminal, with a slow enough job to see the line several times.
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<std::string> words = {
            kHost,          "-f",  "lavfi", "-i",   "testsrc2=size=640x480:rate=25,realtime",
            "-t",           "1.6", "-y",    "-c:v", "ffv1",
            dir / "tty.mkv"};
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string tty;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        tty.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tty;
    EXPECT_GE(CountOf(tty, "\rframe="), 2) << tty;
    EXPECT_NE(tty.find("time=00:00:0"), std::string::npos) << tty;
    EXPECT_NE(tty.find("/00:00:01.60 speed="), std::string::npos) << tty;
    EXPECT_NE(tty.find("done: 40 frames"), std::string::npos) << tty;
}

} // namespace
