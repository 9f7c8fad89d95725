// What vhook-transcode writes, and what it leaves alone: outputs that are
// not its own after a failed run, devices, a disk that fills up, the formats
// ffmpeg writes (with the encoders and streams ffmpeg chooses), and the
// options that choose streams, codecs, times and tags.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "process_util.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;

RunResult Host(const std::vector<std::string> &args, const TempDir &dir)
{
    return RunProgram(Cat({kHost, "-nostats"}, args), dir);
}

int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

int VideoFrames(const std::string &file, const TempDir &dir)
{
    const std::string n = Ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                                   "stream=nb_read_frames", "-of", "csv=p=0", file},
                                  dir);
    return std::atoi(n.c_str());
}

// "codec_name,codec_type" of each stream, one a line (once each, where an
// MPEG-TS lists its streams in its program too).
std::string Streams(const std::string &file, const TempDir &dir)
{
    std::string streams;
    for (const std::string &line : Lines(Ffprobe(
             {"-show_entries", "stream=codec_name,codec_type", "-of", "flat", file}, dir))) {
        if (line.rfind("streams.stream.", 0) != 0)
            continue;
        const size_t quote = line.find('"');
        const std::string value = line.substr(quote + 1, line.size() - quote - 2);
        const bool type = line.find(".codec_type=") != std::string::npos;
        streams += value + (type ? "\n" : ",");
    }
    return streams;
}

// The FFmpeg libraries (libav*, libsw*, libpostproc) that program names as
// needed, by readelf: "libavutil", ...
std::vector<std::string> LinkedFfmpegLibraries(const std::string &program)
{
    std::vector<std::string> libs;
    FILE *pipe = popen(("readelf -d '" + program + "'").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run readelf";
        return libs;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        const size_t open = text.find("Shared library: [");
        if (text.find("(NEEDED)") == std::string::npos || open == std::string::npos)
            continue;
        const std::string lib = text.substr(open + 17, text.find(".so", open) - open - 17);
        if (lib.rfind("libav", 0) == 0 || lib.rfind("libsw", 0) == 0 || lib == "libpostproc")
            libs.push_back(lib);
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_GE(libs.size(), 5u);
    return libs;
}

bool IsSymlink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// 10 frames of 96x64 at 25 fps with a 0.4 s tone, in the codecs given.
void MakeClip(const std::string &file, const std::vector<std::string> &codecs, const TempDir &dir)
{
    Ffmpeg(Cat(Cat({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25,trim=end_frame=10", "-f",
                    "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.4"},
                   codecs),
               {file}),
           dir);
}

double MeanAbsDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}

// A failed run after its output was opened (-ss past the end: no frame to
// write) removes the output only where it created it: never a file that
// existed, a symbolic link, or what /dev/stdout names.
TEST(OutputSafety, FailedRunRemovesOnlyWhatItCreated)
{
    TempDir dir;
    const std::vector<std::string> failing = Cat(Pattern("64x48", 3), {"-ss", "10", "-y"});
    const std::string expected_error = "vhook-transcode: no video frame to write";

    RunResult r = Host(Cat(failing, {dir / "new.mkv"}), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(expected_error), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir / "new.mkv"));

    WriteFile(dir / "old.mkv", "precious");
    r = Host(Cat(failing, {dir / "old.mkv"}), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(FileExists(dir / "old.mkv"));
    EXPECT_NE(r.err.find("is left as it is: it existed before this run"), std::string::npos)
        << r.err;

    WriteFile(dir / "target.mkv", "precious");
    ASSERT_EQ(symlink((dir / "target.mkv").c_str(), (dir / "link.mkv").c_str()), 0);
    r = Host(Cat(failing, {dir / "link.mkv"}), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(IsSymlink(dir / "link.mkv"));
    EXPECT_TRUE(FileExists(dir / "target.mkv"));

    // A link to nowhere: the run made the file it points at, not the link.
    ASSERT_EQ(symlink((dir / "nowhere.mkv").c_str(), (dir / "dangling.mkv").c_str()), 0);
    r = Host(Cat(failing, {dir / "dangling.mkv"}), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(IsSymlink(dir / "dangling.mkv"));

    // Standard output is a file of the test's here.
    r = Host(Cat(failing, {"-f", "nut", "/dev/stdout"}), dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(FileExists("/dev/stdout"));
}

// The output is never a file that the input reads, however each reaches
// it: a descriptor the shell opened on it (standard input or output, or
// another), a name for the same file, one picture of a numbered sequence, one
// file of a concat: list. -y does not change that; the input stays as it was.
TEST(OutputSafety, NeverAFileTheInputReads)
{
    TempDir dir;
    MakeClip(dir / "a.mp4", {}, dir);
    Ffmpeg({"-i", dir / "a.mp4", "-frames:v", "3", dir / "p%03d.png"}, dir);
    const std::vector<std::string> inputs = {"a.mp4", "p001.png", "p002.png", "p003.png"};
    std::vector<std::string> before;
    for (const std::string &f : inputs)
        before.push_back(ReadFile(dir / f));
    struct Case {
        std::string args; // for sh -c, in dir, after the host and -nostats
        std::string message;
    };
    const Case cases[] = {
        {"-y -i - a.mp4 < a.mp4", "output 'a.mp4' is the input file (standard input);"},
        {"-y -i pipe:0 a.mp4 < a.mp4", "output 'a.mp4' is the input file (standard input);"},
        {"-i a.mp4 -f mp4 - 1<>a.mp4", "output '-' (standard output) is the input file;"},
        {"-i a.mp4 -f mp4 pipe:3 3<>a.mp4", "output 'pipe:3' (descriptor 3) is the input file;"},
        {"-y -i a.mp4 -f mp4 /dev/stdout 1<>a.mp4", "output '/dev/stdout' is the input file;"},
        {"-y -i ./a.mp4 file:a.mp4", "output 'file:a.mp4' is the input file;"},
        {"-y -i p%03d.png p002.png", "output 'p002.png' is one of the input files;"},
        {"-y -i p%03d.png p%03d.png", "output 'p%03d.png' (p001.png) is one of the input files;"},
        {"-y -i 'concat:b.mp4|p003.png' p003.png", "output 'p003.png' is one of the input files;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = RunProgram(
            {"sh", "-c", "cd '" + dir.path() + "' && exec " + kHost + " -nostats " + c.args}, dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("vhook-transcode: " + c.message + " choose another output"),
                  std::string::npos)
            << r.err;
        for (size_t i = 0; i < inputs.size(); i++)
            EXPECT_EQ(ReadFile(dir / inputs[i]), before[i]) << inputs[i];
    }
    // Another file on standard input is read as usual.
    RunResult r = RunProgram(
        {"sh", "-c", "cd '" + dir.path() + "' && exec " + kHost + " -nostats -i - b.mp4 < a.mp4"},
        dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "b.mp4"));
}

// Formats that write no file and outputs that are devices need no -y.
// -frames:v 0 is an output without frames, as in ffmpeg.
TEST(OutputSafety, DevicesNullAndNoFrames)
{
    TempDir dir;
    const std::vector<std::string> pattern = Pattern("64x48", 5);
    const std::vector<std::string> outputs[] = {
        {"-f", "null", "/dev/null"}, {"-f", "nut", "/dev/null"}, {"-f", "null", "-"}};
    for (const std::vector<std::string> &out : outputs) {
        SCOPED_TRACE(out[1] + " " + out[2]);
        RunResult done = Host(Cat(pattern, out), dir);
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_NE(done.err.find("done: 5 frames"), std::string::npos) << done.err;
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    RunResult r = Host(Cat(pattern, {"-frames:v", "0", dir / "none.mp4"}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("done: 0 frames"), std::string::npos) << r.err;
    // As ffmpeg's: an mp4 that leaves out its empty track.
    EXPECT_EQ(
        Ffprobe({"-show_entries", "format=nb_streams", "-of", "csv=p=0", dir / "none.mp4"}, dir),
        "0\n");
}

// Mounts a tmpfs of 1 MB at path, for as long as it lives.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &path) : path_(path)
    {
        mkdir(path.c_str(), 0700);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
        error_ = mounted_ ? "" : std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// The disk fills up in the middle of the run: status 1 with the write
// error. An output that players read without its end (Matroska) is kept
// and says so, and the summary counts the frames in it, not those encoded
// (an encoder's delay and the muxer's cluster never reached the disk); one
// that needs its end (QuickTime's index) is removed.
TEST(OutputSafety, FullDisk)
{
    TempDir dir;
    SmallDisk disk(dir / "small");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error()
                     << "); the full-disk test needs root in a mount namespace that allows it";
    const std::vector<std::vector<std::string>> encoders = {
        {"-c:v", "rawvideo", "-pix_fmt", "yuv420p"}, {"-c:v", "libx264", "-crf", "0"}};
    for (const std::vector<std::string> &encoder : encoders) {
        SCOPED_TRACE(encoder[1]);
        const std::string out = dir / "small/out.mkv";
        RunResult r = Host(Cat(Cat(Pattern("320x240", 750), encoder), {out}), dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(CountOf(r.err, "cannot write to"), 1) << r.err;
        ASSERT_TRUE(FileExists(out));
        const int frames = VideoFrames(out, dir);
        EXPECT_GE(frames, 5);
        EXPECT_NE(r.err.find("kept the unfinished output '" + out +
                             "': its end could not be written, but players read the " +
                             std::to_string(frames) + " frames in it"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("failed: " + std::to_string(frames) + " frames"), std::string::npos)
            << r.err;
        unlink(out.c_str());
    }

    RunResult r = Host(Cat(Pattern("320x240", 100),
                           {"-c:v", "rawvideo", "-pix_fmt", "yuv420p", dir / "small/out.mov"}),
                       dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("removed the partial output"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed: 0 frames"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir / "small/out.mov"));
}

// From a clip with audio, the formats ffmpeg writes, with the encoder it
// chooses for each and the streams each can hold: those of the installed
// ffmpeg's own output of the same name, the audio copied where it copies
// (the encoders, codec names and what the muxers take change between FFmpeg
// versions).
TEST(Formats, WrittenFromAClipWithAudio)
{
    TempDir dir;
    MakeClip(dir / "clip.mp4", {"-c:v", "libx264", "-c:a", "aac"}, dir);
    struct Case {
        const char *file;
        int frames; // -1: not counted (no decoder reads it back)
    };
    const Case cases[] = {
        {"out.gif", 10},  {"out.apng", 10}, {"out.webp", -1}, {"out.y4m", 10},
        {"out.h264", 10}, {"out.hevc", 10}, {"out.png", 1},   {"out.jpg", 1},
        {"out.webm", 10}, {"out.ts", 10},   {"out.ogv", 10},
    };
    // libx265 keeps an allocation until x265_cleanup, which libavcodec
    // never calls; the leak checker of the sanitizer build is told so.
    WriteFile(dir / "x265.supp", "leak:libx265.so\n");
    const std::vector<std::string> env = {"LSAN_OPTIONS=suppressions=" + dir / "x265.supp" +
                                          ":print_suppressions=0"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = dir / c.file;
        RunResult r = RunProgram({kHost, "-nostats", "-i", dir / "clip.mp4", out}, dir, env);
        ASSERT_EQ(r.status, 0) << r.err;
        // ffmpeg's output as the host makes it: the audio copied where the
        // format takes it.
        const std::string extension = std::string(c.file).substr(4);
        std::vector<std::string> args = {"-i", dir / "clip.mp4"};
        if (FfmpegCopies(dir / "clip.mp4", "0:a", extension, dir))
            args = Cat(args, {"-c:a", "copy"});
        if (c.frames == 1)
            args = Cat(args, {"-frames:v", "1"});
        const std::string theirs = dir / (std::string("ffmpeg-") + c.file);
        Ffmpeg(Cat(args, {theirs}), dir);
        const std::string streams = Streams(theirs, dir);
        EXPECT_EQ(Streams(out, dir), streams);
        if (c.frames >= 0) {
            EXPECT_EQ(VideoFrames(out, dir), c.frames);
        }
        const bool has_audio = streams.find("audio") != std::string::npos;
        EXPECT_EQ(r.err.find("audio stream #1 (aac) left out: the output format ") !=
                      std::string::npos,
                  !has_audio)
            << r.err;
    }
    const auto pix_fmt = [&](const std::string &file) {
        return Ffprobe({"-show_entries", "stream=pix_fmt,color_range", "-of", "csv=p=0", file},
                       dir);
    };
    EXPECT_EQ(pix_fmt(dir / "out.jpg"), pix_fmt(dir / "ffmpeg-out.jpg"));

    // The pictures show the first frame, as ffmpeg's do.
    Ffmpeg({"-i", dir / "clip.mp4", "-frames:v", "1", dir / "ffmpeg.png"}, dir);
    Ffmpeg({"-i", dir / "clip.mp4", "-frames:v", "1", dir / "ffmpeg.jpg"}, dir);
    const std::vector<uint8_t> reference = DecodeRaw(dir / "ffmpeg.png", "rgb24", dir);
    EXPECT_LT(MeanAbsDiff(DecodeRaw(dir / "out.png", "rgb24", dir), reference), 2.0);
    EXPECT_LT(MeanAbsDiff(DecodeRaw(dir / "out.jpg", "rgb24", dir),
                          DecodeRaw(dir / "ffmpeg.jpg", "rgb24", dir)),
              6.0);

    // A numbered name takes every frame.
    RunResult r = Host({"-i", dir / "clip.mp4", dir / "frame%03d.png"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "frame001.png"));
    EXPECT_TRUE(FileExists(dir / "frame010.png"));
    EXPECT_FALSE(FileExists(dir / "frame011.png"));
    EXPECT_LT(MeanAbsDiff(DecodeRaw(dir / "frame001.png", "rgb24", dir), reference), 2.0);
}

// A clip with two audio streams (mono 44.1 kHz, then stereo 48 kHz) and
// subtitles; the first audio stream is the default one unless
// no_default_audio.
void MakeMultiClip(const TempDir &dir, bool no_default_audio = false)
{
    const std::vector<std::string> dispositions = {"-disposition:a", "0", "-default_mode",
                                                   "passthrough"};
    WriteFile(dir / "subs.srt", "1\n00:00:00,100 --> 00:00:00,300\nHello\n\n");
    Ffmpeg({"-f",
            "lavfi",
            "-i",
            "testsrc2=size=96x64:rate=25,trim=end_frame=10",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:sample_rate=44100:duration=0.4",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=660:sample_rate=48000:duration=0.4,pan=stereo|c0=c0|c1=c0",
            "-i",
            dir / "subs.srt",
            "-map",
            "0",
            "-map",
            "1",
            "-map",
            "2",
            "-map",
            "3",
            "-c:v",
            "ffv1",
            "-c:a",
            "pcm_s16le",
            "-c:s",
            "srt",
            no_default_audio ? dir / "plain.mkv" : dir / "multi.mkv"},
           dir);
    if (no_default_audio)
        Ffmpeg(Cat(Cat({"-i", dir / "plain.mkv", "-map", "0", "-c", "copy"}, dispositions),
                   {dir / "multi.mkv"}),
               dir);
}

// "codec_type,channels" of each stream, for telling the two audio streams
// apart.
std::string StreamChannels(const std::string &file, const TempDir &dir)
{
    return Ffprobe({"-show_entries", "stream=codec_type,channels", "-of", "csv=p=0", file}, dir);
}

// Which streams the output gets: by default those ffmpeg chooses (the video,
// the default audio stream or else the one with the most channels, the
// subtitles), else the -map options in their order, less what -an and -sn
// leave out.
TEST(StreamOptions, MapChoosesStreams)
{
    TempDir plain;
    MakeMultiClip(plain, true);
    RunResult r = Host({"-i", plain / "multi.mkv", "-c:v", "ffv1", plain / "out.mkv"}, plain);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StreamChannels(plain / "out.mkv", plain), "video\naudio,2\nsubtitle\n");

    TempDir dir;
    MakeMultiClip(dir);
    struct Case {
        std::vector<std::string> args;
        const char *streams; // as StreamChannels gives them
    };
    const Case cases[] = {
        {{}, "video\naudio,1\nsubtitle\n"},
        {{"-an"}, "video\nsubtitle\n"},
        {{"-map", "0:v"}, "video\n"},
        {{"-map", "0:v", "-map", "0:a"}, "video\naudio,1\naudio,2\n"},
        {{"-map", "0:v", "-map", "0:a:1"}, "video\naudio,2\n"},
        {{"-map", "0", "-map", "-0:a"}, "video\nsubtitle\n"},
        {{"-map", "0:s", "-map", "0:v"}, "subtitle\nvideo\n"},
        {{"-map", "0:1", "-map", "0:0"}, "audio,1\nvideo\n"},
        {{"-map", "0:v", "-map", "0:a?", "-an"}, "video\n"},
        {{"-map", "0:v", "-map", "0:d?"}, "video\n"},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        RunResult r = Host(
            Cat(Cat({"-y", "-i", dir / "multi.mkv"}, c.args), {"-c:v", "ffv1", dir / "out.mkv"}),
            dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(StreamChannels(dir / "out.mkv", dir), c.streams);
    }
}

// The audio options re-encode; -c:a copy copies or says why it cannot;
// -metadata sets the output's tags over the input's; -to ends at an input
// time; -pix_fmt chooses the encoder's format.
TEST(StreamOptions, AudioTagsTimesAndPixelFormat)
{
    TempDir dir;
    MakeMultiClip(dir);
    const std::string in = dir / "multi.mkv";
    const std::string out = dir / "out.mkv";

    RunResult r = Host({"-y", "-i", in, "-c:a", "aac", "-b:a", "64k", "-ar", "22050", "-ac", "1",
                        "-c:v", "ffv1", out},
                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Ffprobe({"-select_streams", "a", "-show_entries",
                       "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", out},
                      dir),
              "aac,22050,1\n");
    const std::string duration = Ffprobe(
        {"-select_streams", "a", "-show_entries", "packet=pts_time", "-of", "csv=p=0", out}, dir);
    EXPECT_NEAR(std::stod(Lines(duration).back()), 0.4, 0.06); // the last of 0.4 s

    r = Host({"-y", "-i", in, "-ar", "8000", "-c:v", "ffv1", out}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Ffprobe({"-select_streams", "a", "-show_entries", "stream=codec_name,sample_rate",
                       "-of", "csv=p=0", out},
                      dir),
              "pcm_s16le,8000\n");

    // -c:a copy of PCM into mp4: as this FFmpeg's ffmpeg does (7.1's mp4
    // takes PCM, 5.1's does not), or refused with the reason.
    r = Host({"-y", "-i", in, "-c:a", "copy", dir / "out.mp4"}, dir);
    if (FfmpegCopies(in, "0:a:0", "mp4", dir)) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Ffprobe({"-select_streams", "a", "-show_entries", "stream=codec_name", "-of",
                           "csv=p=0", dir / "out.mp4"},
                          dir),
                  "pcm_s16le\n");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the output format mp4 cannot hold pcm_s16le audio (stream #1); "
                             "choose another -c:a than copy"),
                  std::string::npos)
            << r.err;
    }

    r = Host({"-y", "-i", in, "-metadata", "title=Holiday", "-metadata", "comment=", "-c:v", "ffv1",
              out},
             dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Ffprobe({"-show_entries", "format_tags=title", "-of", "csv=p=0", out}, dir),
              "Holiday\n");

    const std::vector<std::string> probe = {"-select_streams", "v:0", "-show_entries",
                                            "frame=pts_time",  "-of", "csv=p=0"};
    r = Host({"-y", "-i", in, "-to", "0.2", "-c:v", "ffv1", out}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VideoFrames(out, dir), 5);
    r = Host({"-y", "-ss", "0.08", "-i", in, "-to", "0.2", "-c:v", "ffv1", out}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VideoFrames(out, dir), 3);
    r = Host({"-y", "-i", in, "-to", "0.2", "-t", "0.32", "-c:v", "ffv1", out}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VideoFrames(out, dir), 8);

    r = Host({"-y", "-i", in, "-pix_fmt", "yuv444p", "-c:v", "ffv1", out}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        Ffprobe({"-show_entries", "stream=pix_fmt", "-select_streams", "v", "-of", "csv=p=0", out},
                dir),
        "yuv444p\n");
    r = Host({"-y", "-i", in, "-pix_fmt", "yuv444p", "-frames:v", "1", dir / "out.jpg"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the mjpeg encoder does not take -pix_fmt yuv444p; using yuvj444p"),
              std::string::npos)
        << r.err;

    r = Host({"-y", "-threads", "2", "-i", in, "-threads", "1", "-c:v", "ffv1", out}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
}

// -version, --version and -hide_banner; a clear message for each value the
// new options refuse.
TEST(StreamOptions, VersionAndRefusedValues)
{
    TempDir dir;
    for (const char *word : {"-version", "--version"}) {
        RunResult r = Host({word}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("vhook-transcode version ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\nlibavformat "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nlibswresample "), std::string::npos) << r.out;
        // A line for every FFmpeg library the program links.
        for (const std::string &lib : LinkedFfmpegLibraries(kHost)) {
            SCOPED_TRACE(lib);
            EXPECT_NE(r.out.find("\n" + lib + " "), std::string::npos) << r.out;
        }
    }
    RunResult r = Host(Cat({"-hide_banner"}, Cat(Pattern("64x48", 2), {"-f", "null", "-"})), dir);
    EXPECT_EQ(r.status, 0) << r.err;

    MakeMultiClip(dir);
    const std::string in = dir / "multi.mkv";
    const std::string out = dir / "out.mkv";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-map", "0:a:5"}, "-map '0:a:5' matches no stream of the input"},
        {{"-map", "1:v"}, "-map '1:v' names input 1; vhook-transcode reads one input, 0"},
        {{"-map", "0:x"}, "invalid -map '0:x'"},
        {{"-map", "0:a"}, "the -map options select no video stream"},
        {{"-ar", "x"}, "invalid sample rate 'x' for -ar"},
        {{"-ac", "0"}, "invalid channel count '0' for -ac"},
        {{"-r", "0"}, "invalid frame rate '0' for -r"},
        {{"-pix_fmt", "nosuch"}, "unknown pixel format 'nosuch' for -pix_fmt"},
        {{"-metadata", "title"}, "-metadata takes KEY=VALUE, not 'title'"},
        {{"-threads", "x"}, "invalid thread count 'x' for -threads"},
        {{"-to", "abc"}, "invalid time 'abc' for -to"},
        {{"-ss", "0.3", "-to", "0.2"}, "-to must be after -ss"},
        {{"-copyts", "-ss", "0.3", "-to", "0.2"},
         "-to 00:00:00.20 is not after the start, 00:00:00.30: with -copyts, -to after -i is a "
         "time of the input's timestamps"},
        {{"-c:a", "nosuch"}, "unknown audio encoder 'nosuch'"},
        {{"-c:a", "h264"}, "unknown audio encoder 'h264'"},
        // What the encoder cannot take is refused, not changed to the nearest.
        {{"-c:a", "aac", "-ar", "1000000000"},
         "-ar 1000000000: the aac encoder does not take a sample rate of 1000000000 Hz (the "
         "nearest it takes is 96000 Hz)"},
        {{"-c:a", "mp2", "-ar", "44101"},
         "-ar 44101: the mp2 encoder does not take a sample rate of 44101 Hz (the nearest it "
         "takes is 44100 Hz)"},
        {{"-c:a", "mp2", "-ac", "3"},
         "-ac 3: the mp2 encoder does not take 3 channels (the nearest it takes is 2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = Host(Cat(Cat({"-i", in}, c.args), {out}), dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("vhook-transcode: " + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(out));
    }
}

} // namespace
