// vhook-transcode on damaged and unusual input, against what ffmpeg makes of
// the same files: packets that cannot be decoded, an mp4 cut in half, an
// MPEG-TS that lost packets, TS files joined with cat (timestamps that jump
// back), and a pipe that stalls. Each file is damaged here by a few lines.
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process_util.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;

RunResult Host(const std::vector<std::string> &args, const TempDir &dir)
{
    return RunProgram(Cat({kHost, "-nostats", "-y"}, args), dir);
}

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

// The video frames of file that a decoder gets.
int VideoFrames(const std::string &file, const TempDir &dir)
{
    const std::string n = Ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                                   "stream=nb_read_frames", "-of", "csv=p=0", file},
                                  dir);
    return std::atoi(n.c_str());
}

// What ffmpeg writes of the video of file, lossless as the host's output in
// these tests.
int FfmpegFrames(const std::string &file, const TempDir &dir)
{
    const std::string out = dir / "ffmpeg-made.mkv";
    Ffmpeg({"-i", file, "-map", "0:v:0", "-c:v", "ffv1", out}, dir);
    return VideoFrames(out, dir);
}

// A clip of frames at 25 fps with a sine tone, in the codecs given.
void MakeClip(const std::string &file, int frames, const std::vector<std::string> &codecs,
              const TempDir &dir, const std::vector<std::string> &more = {})
{
    Ffmpeg(
        Cat(Cat({"-f", "lavfi", "-i",
                 "testsrc2=size=160x120:rate=25,trim=end_frame=" + std::to_string(frames), "-f",
                 "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(frames / 25.0)},
                codecs),
            Cat(more, {file})),
        dir);
}

// The byte position and size of video packet n of file.
void PacketPlace(const std::string &file, int n, const TempDir &dir, size_t *pos, size_t *size)
{
    const std::vector<std::string> lines = Lines(Ffprobe(
        {"-select_streams", "v:0", "-show_entries", "packet=pos,size", "-of", "default=nw=1", file},
        dir));
    int seen = -1;
    for (const std::string &line : lines) {
        if (line.rfind("size=", 0) == 0)
            *size = std::stoul(line.substr(5));
        if (line.rfind("pos=", 0) == 0) {
            *pos = std::stoul(line.substr(4));
            if (++seen == n)
                return;
        }
    }
    ADD_FAILURE() << "no packet " << n << " in " << file;
}

// Each damaged file: the host ends with status 0, writes at least as many
// frames as ffmpeg makes of it, with the audio, and its summary line says
// what it met.
TEST(DamagedInput, AsManyFramesAsFfmpegAndTheDamageSaid)
{
    TempDir dir;
    MakeClip(dir / "clip.mp4", 100, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}, dir,
             {"-movflags", "+faststart"});
    MakeClip(dir / "clip.ts", 100, {"-c:v", "mpeg2video", "-c:a", "mp2"}, dir);
    const std::string mp4 = ReadFile(dir / "clip.mp4");
    const std::string ts = ReadFile(dir / "clip.ts");

    // A video packet whose first NAL unit length is garbage.
    size_t pos = 0, size = 0;
    PacketPlace(dir / "clip.mp4", 30, dir, &pos, &size);
    std::string damaged = mp4;
    damaged.replace(pos, 4, std::string(4, '\x7f'));
    WriteFile(dir / "packet.mp4", damaged);
    // The first half of an mp4 whose index comes first.
    WriteFile(dir / "half.mp4", mp4.substr(0, mp4.size() / 2));
    // 20 of the TS packets lost, evenly spread over the file.
    const size_t packets = ts.size() / 188;
    std::string lossy;
    for (size_t i = 0; i < packets; i++)
        if (i < 10 || i % (packets / 20) != 0)
            lossy += ts.substr(i * 188, 188);
    WriteFile(dir / "lossy.ts", lossy);

    struct Case {
        const char *file;
        const char *note; // in the summary line
    };
    const Case cases[] = {
        {"packet.mp4", "1 video packet could not be decoded"},
        {"half.mp4", "could not be decoded"},
        {"lossy.ts", "decoded with errors"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = dir / (std::string("out-") + c.file + ".mkv");
        RunResult r = Host({"-i", dir / c.file, "-c:v", "ffv1", out}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GE(VideoFrames(out, dir), FfmpegFrames(dir / c.file, dir));
        EXPECT_NE(r.err.find("done: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        EXPECT_EQ(Ffprobe({"-show_entries", "stream=codec_type", "-of", "csv=p=0", out}, dir),
                  "video\naudio\n");

        // -xerror: the first damage ends the job; what was written before
        // is finished and kept.
        RunResult x = Host({"-xerror", "-i", dir / c.file, "-c:v", "ffv1", out}, dir);
        EXPECT_EQ(x.status, 1) << x.err;
        EXPECT_NE(x.err.find("(-xerror ends the job)"), std::string::npos) << x.err;
        EXPECT_NE(x.err.find("failed: "), std::string::npos) << x.err;
    }
}

// -xerror after frames were written: the output is finished, says so, and
// plays up to the damage.
TEST(DamagedInput, LateErrorKeepsTheFinishedOutput)
{
    TempDir dir;
    MakeClip(dir / "clip.mp4", 60, {"-c:v", "libx264", "-g", "25", "-an"}, dir);
    size_t pos = 0, size = 0;
    PacketPlace(dir / "clip.mp4", 40, dir, &pos, &size);
    std::string damaged = ReadFile(dir / "clip.mp4");
    damaged.replace(pos, 4, std::string(4, '\x7f'));
    WriteFile(dir / "packet.mp4", damaged);

    const std::string out = dir / "out.mp4";
    RunResult r = Host({"-xerror", "-i", dir / "packet.mp4", out}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("kept the output '" + out + "': it is finished and plays up to 00:00:01."),
              std::string::npos)
        << r.err;
    const int frames = VideoFrames(out, dir);
    EXPECT_GE(frames, 30);
    EXPECT_LE(frames, 40);
}

// A truncated file: the frame cut off cannot be decoded, the ones before are
// written, and the run succeeds as ffmpeg's does.
TEST(DamagedInput, TruncatedFile)
{
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25,trim=end_frame=20", "-c:v",
            "rawvideo", dir / "whole.nut"},
           dir);
    const std::string whole = ReadFile(dir / "whole.nut");
    WriteFile(dir / "cut.nut", whole.substr(0, whole.size() * 2 / 3));
    RunResult r = Host({"-i", dir / "cut.nut", "-c:v", "ffv1", dir / "out.mkv"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(VideoFrames(dir / "out.mkv", dir), FfmpegFrames(dir / "cut.nut", dir));
    EXPECT_NE(r.err.find("could not be decoded"), std::string::npos) << r.err;
}

// An MPEG-TS cut short, before the demuxer saw a whole audio frame: the
// audio has no rate or channels and is left out with one warning, as ffmpeg
// leaves it out, and the video is written. A cut after the first audio frame
// keeps the audio. A -map that insists on the unusable stream is refused.
TEST(DamagedInput, TransportStreamCutShort)
{
    TempDir dir;
    MakeClip(dir / "clip.ts", 50, {"-c:v", "mpeg2video", "-c:a", "mp2"}, dir);
    const std::string whole = ReadFile(dir / "clip.ts");
    const auto types = [&](const std::string &file) {
        return Ffprobe({"-show_entries", "stream=codec_type", "-of", "csv=p=0", file}, dir);
    };
    struct Case {
        size_t bytes;
        bool audio_left_out;
    };
    for (const Case c : {Case{5000, true}, Case{whole.size() * 2 / 100, true},
                         Case{whole.size() * 4 / 100, true}, Case{whole.size() / 10, false}}) {
        SCOPED_TRACE(c.bytes);
        const std::string cut = dir / "cut.ts", out = dir / "out.mkv";
        WriteFile(cut, whole.substr(0, c.bytes));
        RunResult r = Host({"-i", cut, "-c:v", "ffv1", out}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(CountOf(r.err, "is left out"), c.audio_left_out ? 1 : 0) << r.err;
        if (c.audio_left_out) {
            EXPECT_NE(r.err.find("input stream #1 (mp3) is left out: the input gives no sample "
                                 "rate or channel count for it"),
                      std::string::npos)
                << r.err;
        }
        Ffmpeg({"-i", cut, "-c:v", "ffv1", dir / "ffmpeg.mkv"}, dir);
        EXPECT_EQ(types(out), types(dir / "ffmpeg.mkv"));
        EXPECT_EQ(types(out), c.audio_left_out ? "video\n" : "video\naudio\n");
        EXPECT_GE(VideoFrames(out, dir), VideoFrames(dir / "ffmpeg.mkv", dir));
        EXPECT_GE(VideoFrames(out, dir), 1);
    }
    WriteFile(dir / "cut.ts", whole.substr(0, 5000));
    RunResult r = Host({"-i", dir / "cut.ts", "-map", "0", "-c:v", "ffv1", dir / "map.mkv"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("input stream #1, which -map selects, cannot be written: the input gives "
                         "no sample rate or channel count for it"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(dir / "map.mkv"));
}

// Two MPEG-TS files joined with cat, the second starting before the first
// (its timestamps jump back): every frame of both is written, with
// timestamps that go on across the joint, with and without audio.
TEST(Timestamps, JoinedTransportStreamsGoOn)
{
    TempDir dir;
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "with audio" : "video only");
        const std::vector<std::string> codecs =
            audio ? std::vector<std::string>{"-c:v", "mpeg2video", "-c:a", "mp2"}
                  : std::vector<std::string>{"-c:v", "mpeg2video", "-an"};
        MakeClip(dir / "a.ts", 50, codecs, dir, {"-output_ts_offset", "5"});
        MakeClip(dir / "b.ts", 50, codecs, dir);
        WriteFile(dir / "joined.ts", ReadFile(dir / "a.ts") + ReadFile(dir / "b.ts"));

        const std::string out = dir / "out.mkv";
        RunResult r = Host({"-i", dir / "joined.ts", "-c:v", "ffv1", out}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("timestamps of '" + dir / "joined.ts" + "' jump back"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(VideoFrames(out, dir), 100);
        EXPECT_GE(VideoFrames(out, dir), FfmpegFrames(dir / "joined.ts", dir));
        const std::vector<std::string> pts = Lines(Ffprobe(
            {"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", out},
            dir));
        ASSERT_EQ(pts.size(), 100u);
        for (size_t i = 1; i < pts.size(); i++)
            EXPECT_NEAR(std::stod(pts[i]) - std::stod(pts[i - 1]), 0.04, 0.002) << i;
        if (audio) {
            const std::string end = Ffprobe({"-select_streams", "a:0", "-show_entries",
                                             "packet=pts_time", "-of", "csv=p=0", out},
                                            dir);
            EXPECT_NEAR(std::stod(Lines(end).back()), 4.0, 0.1);
        }
    }
}

// The count in the summary line's note "N frames <what> for the output
// rate", 0 where there is none.
int RateNote(const std::string &err, const std::string &what)
{
    const std::string tail = " " + what + " for the output rate";
    const size_t at = err.find(tail);
    if (at == std::string::npos)
        return 0;
    const size_t words = err.rfind(' ', err.rfind(' ', at - 1) - 1); // before "N frames"
    return std::atoi(err.c_str() + (words == std::string::npos ? 0 : words + 1));
}

// -r after -i: the output's own rate, as the ffmpeg of the same FFmpeg
// version makes it in that format: frames dropped where they would share a
// place, and, where that ffmpeg keeps the rate constant, duplicated to fill
// gaps. The frame count is ffmpeg's; the summary line's notes account for
// every frame. -r before -i: the input's frames at that rate.
TEST(Timestamps, FrameRateOptions)
{
    TempDir dir;
    const int input_frames = 50;
    const std::vector<std::string> pattern = Pattern("64x48", input_frames);
    const struct {
        const char *rate;
        const char *file;
    } cases[] = {{"10", "ten.mkv"},   {"10", "ten.mp4"},   {"50", "fifty.mkv"},
                 {"50", "fifty.mp4"}, {"50", "fifty.avi"}, {"50", "fifty.y4m"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("-r ") + c.rate + " " + c.file);
        RunResult r = Host(Cat(pattern, {"-r", c.rate, dir / c.file}), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        Ffmpeg(Cat(pattern, {"-r", c.rate, dir / (std::string("ffmpeg-") + c.file)}), dir);
        const int frames = VideoFrames(dir / c.file, dir);
        const int expected = VideoFrames(dir / (std::string("ffmpeg-") + c.file), dir);
        EXPECT_NEAR(frames, expected, 1);
        const int dropped = RateNote(r.err, "dropped");
        const int duplicated = RateNote(r.err, "duplicated");
        EXPECT_EQ(input_frames - dropped + duplicated, frames) << r.err;
        EXPECT_EQ(duplicated > 0, expected > input_frames) << r.err;
        EXPECT_EQ(dropped > 0, expected < input_frames) << r.err;
        EXPECT_EQ(
            Ffprobe({"-show_entries", "stream=r_frame_rate", "-of", "csv=p=0", dir / c.file}, dir),
            std::string(c.rate) + "/1\n");
    }

    // 50 frames read as 50 per second last one second.
    RunResult r = Host(Cat(Cat({"-r", "50"}, pattern), {"-c:v", "ffv1", dir / "fast.mkv"}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("done: 50 frames, 00:00:01.00"), std::string::npos) << r.err;
}

// A stalled pipe: this process writes the beginning of a clip into a FIFO
// and keeps it open, so that the host's next read waits for ever. The host
// ends on its own all the same. The beginning is head, or else the first
// half of 100 frames of raw video in NUT, whose decoder holds no frame back:
// every frame written reaches the hooks, whatever the decoders of the FFmpeg
// version delay (a frame-threaded one holds a dozen and more).
class StalledFifo {
public:
    explicit StalledFifo(const TempDir &dir, std::string head = "") : path_(dir / "stalled.fifo")
    {
        if (head.empty()) {
            Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25,trim=end_frame=100",
                    "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-f", "nut", dir / "clip.nut"},
                   dir);
            const std::string clip = ReadFile(dir / "clip.nut");
            head = clip.substr(0, clip.size() / 2);
        }
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
        // Read and write: opening does not wait for a reader, and the host
        // sees no end while this stays open.
        fd_ = open(path_.c_str(), O_RDWR);
        EXPECT_GE(fd_, 0);
        writer_ = std::thread([this, head] {
            for (size_t done = 0; done < head.size();) {
                const ssize_t n = write(fd_, head.data() + done, head.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
        });
    }
    ~StalledFifo()
    {
        close(fd_); // ends the writer too, if the host never read it all
        writer_.join();
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    std::thread writer_;
};

// Waits up to 30 s for the child to end by itself; kills it where it does
// not.
RunResult WaitOrKill(Child &child)
{
    for (int i = 0; i < 3000; i++) {
        siginfo_t info = {};
        if (waitid(P_PID, child.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child.pid())
            return child.Wait();
        usleep(10000);
    }
    ADD_FAILURE() << "the job did not end while its input stalled";
    kill(child.pid(), SIGKILL);
    return child.Wait();
}

// Ctrl-C while the input stalls ends the blocked read: the output is
// finished and plays, status 255.
TEST(StalledInput, InterruptEndsTheBlockedRead)
{
    TempDir dir;
    StalledFifo fifo(dir);
    const std::string out = dir / "out.mkv";
    Child job({kHost, "-nostats", "-i", fifo.path(), "-vhook", Hook("probe"), "-c:v", "ffv1", out},
              dir / "job.out", dir / "job.err");
    // Until the hooks have had about all the frames there are to read, and
    // the input waits for more.
    const auto hooked = [&] {
        const std::string err = ReadFile(dir / "job.err");
        int n = 0;
        for (size_t p = err.find("probe: frame"); p != std::string::npos;
             p = err.find("probe: frame", p + 1))
            n++;
        return n;
    };
    for (int i = 0; i < 3000 && hooked() < 45; i++)
        usleep(10000);
    usleep(500000);
    kill(job.pid(), SIGINT);
    RunResult r = WaitOrKill(job);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("interrupted, output finished"), std::string::npos) << r.err;
    EXPECT_GE(VideoFrames(out, dir), 45);
}

// -frames:v and -t reached while the input stalls end the job. The limits
// lie just before the end of what there is to read, so that the input
// already waits for more when the hooks are done.
TEST(StalledInput, LimitReachedEndsTheJob)
{
    const std::vector<std::string> limits[] = {{"-frames:v", "45"}, {"-t", "1.8"}};
    for (const std::vector<std::string> &limit : limits) {
        SCOPED_TRACE(limit[0]);
        TempDir dir;
        StalledFifo fifo(dir);
        const std::string out = dir / "out.mkv";
        Child job(Cat(Cat({kHost, "-nostats", "-i", fifo.path()}, limit), {"-c:v", "ffv1", out}),
                  dir / "job.out", dir / "job.err");
        RunResult r = WaitOrKill(job);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("done: 45 frames"), std::string::npos) << r.err;
    }
}

// A limit reached while the input waits in the middle of a packet: the stop
// cuts that read short, and the part that was read reaches neither the
// decoder nor the output (the demuxer may still say it got a part). The slow
// hook lets the input read on to the cut before the limit is seen.
TEST(StalledInput, LimitReachedInsideAPacketDecodesNoPartOfIt)
{
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25,trim=end_frame=40", "-c:v",
            "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
            dir / "clip.mp4"},
           dir);
    size_t pos = 0, size = 0;
    PacketPlace(dir / "clip.mp4", 32, dir, &pos, &size);
    StalledFifo fifo(dir, ReadFile(dir / "clip.mp4").substr(0, pos + size / 2));
    const std::string out = dir / "out.mkv";
    Child job({kHost, "-nostats", "-loglevel", "warning", "-threads", "1", "-i", fifo.path(),
               "-vhook", Hook("slow"), "-frames:v", "30", "-c:v", "ffv1", out},
              dir / "job.out", dir / "job.err");
    RunResult r = WaitOrKill(job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[h264 @"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("vhook-transcode:"), std::string::npos) << r.err;
    EXPECT_EQ(VideoFrames(out, dir), 30);
}

} // namespace
