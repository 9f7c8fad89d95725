// A hook that ends the process (exit) or dies (a crash, abort) in Process or
// Release: the job ends with status 1 and says what the hook did, and the
// output holds the frames before, finished so that it plays.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "process_util.h"

namespace {

const std::string kHost = VHOOK_TRANSCODE;
const std::string kDies = std::string(TEST_HOOK_DIR) + "/dies.so";

int VideoFrames(const std::string &file, const TempDir &dir)
{
    const std::string n = Ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                                   "stream=nb_read_frames", "-of", "csv=p=0", file},
                                  dir);
    return std::atoi(n.c_str());
}

TEST(HookDeath, OutputKeepsTheFramesBeforeAndPlays)
{
    struct Case {
        std::string words; // after the hook's path
        std::vector<std::string> options;
        std::string what; // in the message
        int frames;       // in the output, of 25
    };
    // At 0.4 s: after 10 frames.
    const Case cases[] = {
        {"exit process 400000", {}, "called exit in Process", 10},
        {"segv process 400000", {}, "crashed (segmentation fault) in Process", 10},
        {"abort process 400000", {}, "aborted in Process", 10},
        {"exit process 400000", {"-hook_threads", "2"}, "called exit in Process", 10},
        {"exit release", {}, "called exit in Release", 25},
        {"abort release", {}, "aborted in Release", 25},
    };
    TempDir dir;
    const std::string out = dir / "out.mp4";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words + (c.options.empty() ? "" : " " + c.options[0]));
        RunResult r = RunProgram(Cat(Cat(Cat({kHost, "-nostats", "-y"}, Pattern("64x48", 25)),
                                         Cat(c.options, {"-vhook", kDies + " " + c.words})),
                                     {out}),
                                 dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("vhook-transcode: frame hook '" + kDies + "' " + c.what +
                             (c.frames < 25 ? "; the job stops at this frame" : "; the job fails")),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("kept the output '" + out + "'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("failed: " + std::to_string(c.frames) + " frames"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        ASSERT_TRUE(FileExists(out));
        EXPECT_EQ(VideoFrames(out, dir), c.frames);
        RunResult check =
            RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"}, dir);
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.err, "");
    }
}

} // namespace
