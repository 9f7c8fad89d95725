// Where and when a hook works: -hook_area (a window, fixed or moving by an
// expression), -hook_keys (a window moving by keyframes) and -hook_enable
// (the frames it sees), on lossless raw output compared with the input byte
// for byte; and their errors.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "process_util.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;
const std::string kModule = VIDEOEFFECT_MODULE;

std::string Hook(const std::string &name)
{
    return std::string(TEST_HOOK_DIR) + "/" + name + ".so";
}

struct Rect {
    int x, y, w, h;
    bool Holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// A raw video of frames in one format, as ffmpeg's rawvideo writes them
// (planes one after the other, rows without padding).
class RawVideo {
public:
    RawVideo(const std::string &bytes, const char *pix_fmt, int width, int height)
        : bytes_(bytes), fmt_(av_get_pix_fmt(pix_fmt)), w_(width), h_(height)
    {
        frame_size_ = static_cast<size_t>(av_image_get_buffer_size(fmt_, w_, h_, 1));
        av_image_fill_linesizes(linesize_, fmt_, w_);
        av_image_fill_max_pixsteps(step_, nullptr, av_pix_fmt_desc_get(fmt_));
    }
    size_t frames() const { return frame_size_ ? bytes_.size() / frame_size_ : 0; }
    bool whole() const { return frame_size_ && bytes_.size() % frame_size_ == 0; }

    // Calls f(frame, plane, index of the byte in the video, pixels it covers)
    // for every byte of every frame.
    template <typename F> void ForEachByte(F f) const
    {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(fmt_);
        for (size_t n = 0; n < frames(); n++) {
            size_t at = n * frame_size_;
            for (int p = 0; p < av_pix_fmt_count_planes(fmt_); p++) {
                const bool sub = p == 1 || p == 2;
                const int hs = sub ? d->log2_chroma_w : 0, vs = sub ? d->log2_chroma_h : 0;
                const int rows = sub ? AV_CEIL_RSHIFT(h_, vs) : h_;
                for (int r = 0; r < rows; r++) {
                    for (int b = 0; b < linesize_[p]; b++, at++) {
                        const int sample = b / step_[p];
                        const Rect covers = {sample << hs, r << vs, 1 << hs, 1 << vs};
                        f(static_cast<int>(n), p, at, covers);
                    }
                }
            }
        }
    }
    uint8_t at(size_t i) const { return static_cast<uint8_t>(bytes_[i]); }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    std::string bytes_;
    AVPixelFormat fmt_;
    int w_, h_;
    size_t frame_size_;
    int linesize_[4] = {0, 0, 0, 0};
    int step_[4] = {1, 1, 1, 1};
};

// Whether every pixel that area covers (cut to the frame) lies in window.
bool Inside(const Rect &area, const Rect &window, int width, int height)
{
    for (int y = area.y; y < std::min(area.y + area.h, height); y++)
        for (int x = area.x; x < std::min(area.x + area.w, width); x++)
            if (!window.Holds(x, y))
                return false;
    return true;
}

RunResult Transcode(const std::vector<std::string> &args, const TempDir &dir)
{
    return RunProgram(Cat({kHost, "-nostats", "-y"}, args), dir);
}

// The real module's mosaic and mirror, which act on the whole picture they
// are given, confined to a window: every byte outside it is the input's,
// for formats the module converts to YUV 4:2:0 and back and at window sizes
// that are not multiples of the chroma grid; inside, much of it changes.
TEST(HookArea, EffectsStayInsideTheWindow)
{
    struct Case {
        const char *pix_fmt;
        const char *effect;
    };
    const Case cases[] = {{"yuv420p", "12"}, {"yuv420p", "13"}, {"rgb24", "12"},
                          {"nv12", "12"},    {"yuv422p", "14"}, {"gray", "12"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pix_fmt) + " effect " + c.effect);
        // 51:41 rounded down to the format's chroma grid.
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(av_get_pix_fmt(c.pix_fmt));
        const Rect window = {51 & ~((1 << d->log2_chroma_w) - 1),
                             41 & ~((1 << d->log2_chroma_h) - 1), 101, 77};
        TempDir dir;
        const std::vector<std::string> pattern = Pattern("321x240", 4, c.pix_fmt);
        Ffmpeg(Cat(pattern, {"-f", "rawvideo", dir / "ref.raw"}), dir);
        const RunResult r =
            Transcode(Cat(pattern, {"-hook_area", "51:41:101:77", "-vhook",
                                    kModule + " -effectcount 1 -effectarray " + c.effect, "-c:v",
                                    "rawvideo", "-f", "rawvideo", dir / "out.raw"}),
                      dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const RawVideo ref(ReadFile(dir / "ref.raw"), c.pix_fmt, 321, 240);
        const RawVideo out(ReadFile(dir / "out.raw"), c.pix_fmt, 321, 240);
        ASSERT_TRUE(ref.whole());
        ASSERT_EQ(out.frames(), ref.frames());
        size_t outside_changed = 0, inside = 0, inside_changed = 0;
        ref.ForEachByte([&](int, int, size_t i, const Rect &covers) {
            const bool changed = ref.at(i) != out.at(i);
            if (Inside(covers, window, 321, 240)) {
                inside++;
                inside_changed += changed;
            } else {
                outside_changed += changed;
            }
        });
        EXPECT_EQ(outside_changed, 0u);
        EXPECT_GT(inside_changed, inside / 10);
    }
}

// A window of the whole frame gives what the hook gives without a window,
// byte for byte, also at odd sizes, where the last chroma column and row
// cover the frame's last pixels only: they are the window's.
TEST(HookArea, WholeFrameWindowIsNoWindow)
{
    const char *cases[][2] = {{"641x359", "yuv420p"},
                              {"33x17", "nv12"},
                              {"35x18", "yuv422p"},
                              {"30x21", "yuv440p"},
                              {"1x1", "yuv420p"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c[0]) + " " + c[1]);
        TempDir dir;
        const std::vector<std::string> pattern = Pattern(c[0], 3, c[1]);
        const std::string hook = kModule + " -effectcount 2 -effectarray 5,13";
        const auto run = [&](const std::vector<std::string> &window, const std::string &name) {
            const RunResult r =
                Transcode(Cat(Cat(pattern, window),
                              {"-vhook", hook, "-c:v", "rawvideo", "-f", "rawvideo", dir / name}),
                          dir);
            EXPECT_EQ(r.status, 0) << r.err;
            return ReadFile(dir / name);
        };
        const std::string plain = run({}, "plain.raw");
        const std::string size = std::string(c[0]).replace(std::string(c[0]).find('x'), 1, ":");
        const std::string windowed = run({"-hook_area", "0:0:" + size}, "window.raw");
        ASSERT_FALSE(plain.empty());
        EXPECT_TRUE(windowed == plain);
    }
}

// Checks that in every frame the luma of exactly window(n) is inverted and
// every other byte is the input's.
void ExpectInvertedWindows(const std::string &ref_bytes, const std::string &out_bytes, int width,
                           int height, const std::function<Rect(int)> &window)
{
    const RawVideo ref(ref_bytes, "yuv420p", width, height);
    const RawVideo out(out_bytes, "yuv420p", width, height);
    ASSERT_TRUE(ref.whole());
    ASSERT_EQ(out.frames(), ref.frames());
    std::vector<size_t> wrong(ref.frames(), 0);
    ref.ForEachByte([&](int n, int plane, size_t i, const Rect &covers) {
        const bool inverted = plane == 0 && window(n).Holds(covers.x, covers.y);
        const uint8_t expect = inverted ? static_cast<uint8_t>(255 - ref.at(i)) : ref.at(i);
        wrong[n] += out.at(i) != expect;
    });
    for (size_t n = 0; n < wrong.size(); n++)
        EXPECT_EQ(wrong[n], 0u) << "frame " << n;
}

// The window that an X:Y of -hook_area puts at (x, y) in a yuv420p frame:
// rounded to the nearest pixel, kept inside, rounded down to even.
Rect Placed(double x, double y, int w, int h, int width, int height)
{
    const int px = std::clamp(static_cast<int>(std::lrint(x)), 0, width - w);
    const int py = std::clamp(static_cast<int>(std::lrint(y)), 0, height - h);
    return {px & ~1, py & ~1, w, h};
}

// A window that moves by an expression of n and t, and one that follows
// keyframes (held before the first and after the last, offset by X:Y).
TEST(HookArea, WindowMovesByExpressionAndByKeyframes)
{
    TempDir dir;
    const int width = 160, height = 120, frames = 12;
    const std::vector<std::string> pattern = Pattern("160x120", frames, "yuv420p");
    Ffmpeg(Cat(pattern, {"-f", "rawvideo", dir / "ref.raw"}), dir);
    const std::string ref = ReadFile(dir / "ref.raw");

    // x passes the right edge from frame 8 on and is held there.
    RunResult r =
        Transcode(Cat(pattern, {"-hook_area", "n*16+1:100*t+1:32:16", "-vhook", Hook("invert_luma"),
                                "-c:v", "rawvideo", "-f", "rawvideo", dir / "expr.raw"}),
                  dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectInvertedWindows(ref, ReadFile(dir / "expr.raw"), width, height, [&](int n) {
        return Placed(n * 16 + 1, 100 * (n * 0.04) + 1, 32, 16, width, height);
    });

    WriteFile(dir / "face.keys", "# time x y, from a tracker\n"
                                 "0.08  20 10\n"
                                 "\n"
                                 "00:00:00.24\t84 42   # four frames on\n");
    r = Transcode(
        Cat(pattern, {"-hook_keys", dir / "face.keys", "-hook_area", "2:1:32:16", "-vhook",
                      Hook("invert_luma"), "-c:v", "rawvideo", "-f", "rawvideo", dir / "keys.raw"}),
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectInvertedWindows(ref, ReadFile(dir / "keys.raw"), width, height, [&](int n) {
        const double t = std::clamp(n * 0.04, 0.08, 0.24);
        const double f = (t - 0.08) / 0.16;
        return Placed(2 + 20 + 64 * f, 1 + 10 + 32 * f, 32, 16, width, height);
    });
}

// Frames where -hook_enable is 0 do not reach the hook and come out as the
// input's; the others do, with the hook counting only those.
TEST(HookEnable, OnlyEnabledFramesReachTheHook)
{
    TempDir dir;
    const std::vector<std::string> pattern = Pattern("160x120", 12, "yuv420p");
    Ffmpeg(Cat(pattern, {"-f", "rawvideo", dir / "ref.raw"}), dir);
    const RunResult r =
        Transcode(Cat(pattern, {"-hook_enable", "between(n,2,4)+gte(t,0.36)", "-vhook",
                                Hook("invert_luma"), "-vhook", Hook("probe"), "-c:v", "rawvideo",
                                "-f", "rawvideo", dir / "out.raw"}),
                  dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int> enabled = {2, 3, 4, 9, 10, 11};
    ExpectInvertedWindows(
        ReadFile(dir / "ref.raw"), ReadFile(dir / "out.raw"), 160, 120, [&](int n) {
            const bool on = std::find(enabled.begin(), enabled.end(), n) != enabled.end();
            return on ? Rect{0, 0, 160, 120} : Rect{0, 0, 0, 0};
        });
    // The per-hook options belong to the first hook only: the probe saw all.
    EXPECT_NE(r.err.find("probe: released after 12 frames"), std::string::npos) << r.err;
}

// Every mistake in a hook's options: a message naming the option, status 1,
// before any hook is configured or any output made.
TEST(HookOptionErrors, MessageStatusAndNothingStarted)
{
    TempDir dir;
    WriteFile(dir / "backwards.keys", "0 0 0\n2 10 10\n1 20 20\n");
    WriteFile(dir / "bad.keys", "0 0 0\n1 10\n");
    WriteFile(dir / "badtime.keys", "x 0 0\n");
    WriteFile(dir / "empty.keys", "# nothing\n\n");
    WriteFile(dir / "binary.keys", std::string("0 0 0\n\0\0\x7f", 9));
    WriteFile(dir / "long.keys", "0 0 " + std::string(5000, '7') + "\n");
    // A sparse file just over the limit: refused by its size, unread.
    WriteFile(dir / "huge.keys", "");
    ASSERT_EQ(truncate((dir / "huge.keys").c_str(), (64 << 20) + 1), 0);
    std::string deep = dir.path();
    for (int i = 0; i < 1200; i++)
        deep += "/d";
    const std::string out = dir / "out.nut";
    const std::vector<std::string> pattern = Pattern("320x240", 2);
    const std::string probe = Hook("probe");
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-hook_area", "0:0:400:100"},
         "-hook_area: a 400x100 window does not fit in the 320x240 frame (for -vhook '" + probe +
             "')"},
        {{"-hook_area", "0:0:0:10"}, "W and H must be whole numbers above 0"},
        {{"-hook_area", "0:0:10.5:10"}, "W and H must be whole numbers above 0"},
        {{"-hook_area", "1:2:3"}, "invalid -hook_area '1:2:3': use X:Y:W:H"},
        {{"-hook_area", "foo+1:0:10:10"}, "'foo+1' is not a valid expression (its variables: t, n"},
        {{"-hook_enable", "between(t,1"}, "invalid -hook_enable: 'between(t,1' is not a valid"},
        {{"-hook_keys", dir / "none.keys", "-hook_area", "0:0:8:8"},
         "-hook_keys: cannot read '" + dir / "none.keys" + "': No such file or directory"},
        {{"-hook_keys", dir.path(), "-hook_area", "0:0:8:8"},
         "-hook_keys: cannot read '" + dir.path() + "': Is a directory"},
        {{"-hook_keys", dir / "backwards.keys", "-hook_area", "0:0:8:8"},
         "'" + dir / "backwards.keys" +
             "', line 3: time 1 is not after the one before it (2); keyframes must be in "
             "increasing time"},
        {{"-hook_keys", dir / "bad.keys", "-hook_area", "0:0:8:8"},
         "', line 2: expected TIME X Y, found '1 10'"},
        {{"-hook_keys", dir / "badtime.keys", "-hook_area", "0:0:8:8"},
         "', line 1: invalid time 'x'"},
        {{"-hook_keys", dir / "empty.keys", "-hook_area", "0:0:8:8"}, "has no keyframes"},
        // A message longer than any buffer keeps its reason.
        {{"-hook_keys", deep + "/k", "-hook_area", "0:0:8:8"},
         "-hook_keys: cannot read '" + deep + "/k': No such file or directory (for -vhook"},
        {{"-hook_keys", "/dev/zero", "-hook_area", "0:0:8:8"},
         "-hook_keys: cannot read '/dev/zero': not a regular file or a pipe"},
        {{"-hook_keys", dir / "huge.keys", "-hook_area", "0:0:8:8"},
         "huge.keys': larger than 64 MiB"},
        {{"-hook_keys", dir / "binary.keys", "-hook_area", "0:0:8:8"},
         "binary.keys' is not a text file"},
        {{"-hook_keys", dir / "long.keys", "-hook_area", "0:0:8:8"},
         "invalid position '0 " + std::string(55, '7') + "...' (two numbers, X Y)"},
        {{"-hook_keys", dir / "bad.keys"}, "-hook_keys needs -hook_area X:Y:W:H"},
        {{"-hook_threads", "0"}, "invalid count '0' for -hook_threads (1 to 64)"},
        {{"-hook_area", ""}, "empty value for -hook_area"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = Transcode(Cat(Cat(pattern, c.options), {"-vhook", probe, out}), dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("probe:"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(out));
    }
    // A hook's options come before its -vhook; after the last one they apply
    // to nothing.
    const RunResult r = Transcode(
        Cat(pattern, {"-vhook", probe, "-hook_enable", "gte(n,1)", "-c:v", "rawvideo", out}), dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("vhook-transcode: -hook_enable is given after the last -vhook"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(out));
}

// A thread of process pid other than its first that does not block SIGINT,
// or 0.
pid_t ThreadTakingSigint(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    pid_t found = 0;
    while (const dirent *entry = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == pid || found)
            continue;
        std::ifstream status(tasks + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0 &&
                !(std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))))
                found = tid;
    }
    closedir(dir);
    return found;
}

// A keyframe file through a pipe: one that never ends is cut at the limit;
// one whose writer stalls ends at Ctrl-C with status 255. Either way no
// hook is configured and no output made.
TEST(HookKeys, PipeEndsAtTheLimitOrAtInterrupt)
{
    TempDir dir;
    const std::string out = dir / "out.nut";
    const std::vector<std::string> job = Cat(Pattern("320x240", 2), {"-hook_area", "0:0:8:8"});
    std::string command = "head -c 67108865 /dev/zero | exec";
    for (const std::string &w : Cat(Cat({kHost, "-nostats"}, job),
                                    {"-hook_keys", "/dev/stdin", "-vhook", Hook("probe"), out}))
        command += " '" + w + "'";
    RunResult r = RunProgram({"sh", "-c", command}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("-hook_keys: cannot read '/dev/stdin': larger than 64 MiB"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(out));

    // Ctrl-C sent to the process, and sent to one of its other threads: the
    // thread that waits for the pipe must see it either way.
    for (bool to_other_thread : {false, true}) {
        SCOPED_TRACE(to_other_thread ? "SIGINT to another thread" : "SIGINT to the process");
        const std::string fifo = dir / "keys.fifo";
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Child child(
            Cat(Cat({kHost, "-nostats"}, job), {"-hook_keys", fifo, "-vhook", Hook("probe"), out}),
            dir / "job.out", dir / "job.err");
        // Once the host has the pipe open for reading, a writer's open
        // succeeds; it then waits for data that never comes.
        int writer = -1;
        for (int i = 0; i < 3000 && writer < 0; i++) {
            writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer < 0)
                usleep(10000);
        }
        ASSERT_GE(writer, 0) << "the host never opened the keyframe pipe";
        if (to_other_thread) {
            const pid_t thread = ThreadTakingSigint(child.pid());
            if (thread <= 0) {
                kill(child.pid(), SIGKILL);
                child.Wait();
                close(writer);
                FAIL() << "the host has no other thread that takes SIGINT";
            }
            syscall(SYS_tgkill, child.pid(), thread, SIGINT);
        } else {
            kill(child.pid(), SIGINT);
        }
        const bool ended = child.EndsWithin(60);
        RunResult r = child.Wait();
        close(writer);
        ASSERT_TRUE(ended) << "the host still waited for the pipe 60 s after Ctrl-C";
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find("-hook_keys: cannot read '" + fifo + "': interrupted"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("probe:"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(out));
    }
}

// A copy of the QuickTime file in with the display matrix a b / c d (whole
// numbers) in its track header, as a phone writes a turned picture.
void WriteTurned(const std::string &in, const std::string &out, const int (&m)[4])
{
    std::string bytes = ReadFile(in);
    const size_t tkhd = bytes.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_EQ(bytes[tkhd + 4], 0) << "a version 0 track header";
    const uint32_t matrix[9] = {static_cast<uint32_t>(m[0]) << 16,
                                static_cast<uint32_t>(m[1]) << 16,
                                0,
                                static_cast<uint32_t>(m[2]) << 16,
                                static_cast<uint32_t>(m[3]) << 16,
                                0,
                                0,
                                0,
                                1u << 30};
    for (int i = 0; i < 9; i++)
        for (int b = 0; b < 4; b++)
            bytes[tkhd + 44 + 4 * i + b] = static_cast<char>(matrix[i] >> (24 - 8 * b));
    WriteFile(out, bytes);
}

// A video with a display matrix is turned upright after decoding, as
// ffmpeg turns it, byte for byte, for every quarter turn and mirror that a
// matrix can ask; the hook's window lies in the picture as it is seen, and
// the output has no matrix left. With -noautorotate the frames stay as
// stored and the output keeps the input's matrix, as ffmpeg keeps it.
TEST(Autorotate, TurnedAsFfmpegTurnsItBeforeTheHooks)
{
    TempDir dir;
    Ffmpeg(Cat(Pattern("161x121", 3), {"-c:v", "ffv1", dir / "stored.mov"}), dir);
    const Rect window = {8, 4, 20, 10};
    const std::string area = "8:4:20:10";
    // The reference with the window's luma inverted, as invert_luma does.
    const auto expected = [&](const std::string &raw, int width, int height) {
        RawVideo video(raw, "yuv420p", width, height);
        std::string bytes = raw;
        video.ForEachByte([&](int, int plane, size_t at, const Rect &covers) {
            if (plane == 0 && covers.x < width && window.Holds(covers.x, covers.y))
                bytes[at] = static_cast<char>(255 - video.at(at));
        });
        return bytes;
    };
    const auto matrix_of = [&](const std::string &file) {
        return Ffprobe({"-show_entries", "stream_side_data=displaymatrix", "-of", "csv=p=0", file},
                       dir);
    };
    // The matrices: quarter turns both ways, a half turn, the two mirrors and
    // the two transposes; the written matrix is checked on the first two.
    const int turns[][4] = {{0, 1, -1, 0}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {-1, 0, 0, 1},
                            {1, 0, 0, -1}, {0, 1, 1, 0},  {0, -1, -1, 0}};
    for (const auto &m : turns) {
        const bool check_output = &m - turns < 2;
        SCOPED_TRACE(::testing::Message() << m[0] << " " << m[1] << " / " << m[2] << " " << m[3]);
        const std::string in = dir / "turned.mov";
        WriteTurned(dir / "stored.mov", in, m);
        for (const bool autorotate : {true, false}) {
            SCOPED_TRACE(autorotate ? "autorotate" : "-noautorotate");
            const std::vector<std::string> input =
                autorotate ? std::vector<std::string>{"-i", in}
                           : std::vector<std::string>{"-noautorotate", "-i", in};
            Ffmpeg(Cat(input, {"-f", "rawvideo", "-pix_fmt", "yuv420p", dir / "ffmpeg.raw"}), dir);
            const bool across = autorotate && m[0] == 0;
            const int width = across ? 121 : 161, height = across ? 161 : 121;
            const RunResult r =
                Transcode(Cat(input, {"-hook_area", area, "-vhook", Hook("invert_luma"), "-c:v",
                                      "rawvideo", "-f", "rawvideo", dir / "out.raw"}),
                          dir);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out = ReadFile(dir / "out.raw");
            EXPECT_EQ(out.size(),
                      3u * (width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2)));
            EXPECT_TRUE(out == expected(ReadFile(dir / "ffmpeg.raw"), width, height));

            if (!check_output)
                continue;
            const RunResult mov = Transcode(Cat(input, {"-c:v", "mpeg4", dir / "out.mov"}), dir);
            ASSERT_EQ(mov.status, 0) << mov.err;
            Ffmpeg(Cat(input, {"-c:v", "mpeg4", dir / "ffmpeg.mov"}), dir);
            EXPECT_EQ(matrix_of(dir / "out.mov"), matrix_of(dir / "ffmpeg.mov"));
            if (!autorotate) {
                EXPECT_EQ(matrix_of(dir / "out.mov"), matrix_of(in));
            }
        }
    }
    // 4:2:2 has no transpose of its own: converted first, as ffmpeg's graph
    // converts it (to 4:4:4).
    Ffmpeg(Cat(Pattern("160x120", 3, "yuv422p"), {"-c:v", "ffv1", dir / "stored422.mov"}), dir);
    WriteTurned(dir / "stored422.mov", dir / "turned422.mov", turns[0]);
    Ffmpeg({"-i", dir / "turned422.mov", "-f", "rawvideo", dir / "ffmpeg422.raw"}, dir);
    const RunResult r = Transcode(
        {"-i", dir / "turned422.mov", "-c:v", "rawvideo", "-f", "rawvideo", dir / "out422.raw"},
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out422.raw").size(), 3u * 160 * 120 * 3);
    EXPECT_TRUE(ReadFile(dir / "out422.raw") == ReadFile(dir / "ffmpeg422.raw"));

    const RunResult late = Transcode({"-i", dir / "stored.mov", "-noautorotate", "out.mov"}, dir);
    EXPECT_EQ(late.status, 1);
    EXPECT_NE(late.err.find("-noautorotate is an option of the input: give it before -i"),
              std::string::npos)
        << late.err;
}

} // namespace
