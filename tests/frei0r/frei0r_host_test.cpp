// The plugin inside real frei0r hosts that nobody here wrote: Debian's ffmpeg
// command line (its frei0r filter, with FREI0R_PATH pointing at the build) and,
// where installed, GStreamer's frei0r elements through gst-launch-1.0. Their
// results are compared with the engine driven directly on the same frames in
// YUV 4:2:0, as the frame hook drives it.
//
// At widths that are not a multiple of 16, ffmpeg 5.1's frei0r filter and the
// plugin disagree about the frame's layout and the last rows come out wrong
// (as with the stock plugins): the sizes here are multiples of 16, and the
// dlopen tests cover the others.
//
// In the sanitizer build the plugin needs the sanitizer runtimes, which the
// uninstrumented host binaries do not carry: they are preloaded into the host
// (SPECIALEFFECT_SANITIZER_PRELOAD), so that the plugin runs instrumented
// inside the real host too. Leak detection stays off for the host process,
// whose own allocations are not ours; the dlopen tests check the plugin's.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "effect_registry.h"
#include "frei0r_support.h"
#include "specialeffect_filter.h"

#ifndef SPECIALEFFECT_SANITIZER_PRELOAD
#define SPECIALEFFECT_SANITIZER_PRELOAD ""
#endif

namespace {

std::string PluginDir()
{
    const std::string path = SPECIALEFFECT_FREI0R_PLUGIN;
    return path.substr(0, path.rfind('/'));
}

bool HaveProgram(const char *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a host command with the plugin's directory on FREI0R_PATH; returns its
// exit status and appends its diagnostics to log.
int RunHost(const std::string &command, std::string &log)
{
    std::string env = "FREI0R_PATH='" + PluginDir() + "' ";
    const std::string preload = SPECIALEFFECT_SANITIZER_PRELOAD;
    // With the sanitizer runtimes preloaded, melt hangs at start-up when it
    // loads LADSPA plugins that call bindtextdomain from their constructors
    // (swh-plugins): no test needs them, so the hosts are shown none.
    if (!preload.empty())
        env += "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 LADSPA_PATH=/nonexistent ";
    char log_name[] = "/tmp/frei0r-host-XXXXXX";
    const int fd = mkstemp(log_name);
    if (fd < 0)
        return -1;
    close(fd);
    const int status = std::system((env + command + " 2>" + log_name).c_str());
    std::ifstream in(log_name);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(log_name);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// ffmpeg hands the plugin BGRA frames, which it converts from the clip's YUV
// 4:2:0 with its YUV420P->BGRA converter. The engine's working picture comes
// from libswscale's YUV420P->BGR24 converter, and the two need not agree: on
// x86-64 they give the same bytes, but aarch64 has vector code for BGRA and
// none for BGR24, and its frames are 47 dB apart. The clip goes through BGR24
// first, so that the plugin's frames are the engine's working picture on every
// platform (BGR24->BGRA only adds the alpha), and its results go back to YUV
// 4:2:0 through BGR24 too, as the engine's do.
constexpr const char *kThroughBgr24 = "format=bgr24";

class HostTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320, kHeight = 240, kFrames = 3;

    void SetUp() override
    {
        if (!HaveProgram("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it)";
        char dir[] = "/tmp/frei0r-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // The clip as ffmpeg makes it, in YUV 4:2:0, through the filter graph
    // `filters` that follows the conversion to YUV 4:2:0: raw frames in the
    // host's BGRA straight out of the graph, and raw YUV 4:2:0 after ffmpeg's
    // conversion back, from one run.
    struct Output {
        std::vector<uint8_t> bgra, yuv;
    };
    Output Ffmpeg(const std::string &filters, int w = kWidth, int h = kHeight)
    {
        return FfmpegBranches({filters}, w, h)[0];
    }

    // The same as Ffmpeg for each of several filter graphs, from one run:
    // the clip is split into a branch for each.
    std::vector<Output> FfmpegBranches(const std::vector<std::string> &graphs, int w = kWidth,
                                       int h = kHeight)
    {
        std::ostringstream cmd, maps;
        cmd << "ffmpeg -nostdin -hide_banner -v error -f lavfi -i testsrc2=size=" << w << "x" << h
            << ":rate=25 -filter_complex \"[0]format=yuv420p,split=" << graphs.size();
        for (size_t i = 0; i < graphs.size(); i++)
            cmd << "[in" << i << "]";
        for (size_t i = 0; i < graphs.size(); i++) {
            // Through BGR24 both ways where there is a filter, as the engine works.
            const std::string through = graphs[i].empty() ? "" : std::string(kThroughBgr24) + ",";
            cmd << ";[in" << i << "]" << (graphs[i].empty() ? "null" : through + graphs[i])
                << ",split[a" << i << "][b" << i << "];[a" << i << "]format=bgra[oa" << i << "];[b"
                << i << "]" << through << "format=yuv420p[ob" << i << "]";
            for (const char *kind : {"a", "b"})
                maps << " -map [o" << kind << i << "] -frames:v " << kFrames << " -f rawvideo -y '"
                     << dir_ << "/out" << i << "." << kind << "'";
        }
        cmd << "\"" << maps.str();
        std::string log;
        const int status = RunHost(cmd.str(), log);
        EXPECT_EQ(status, 0) << cmd.str() << "\n" << log;
        EXPECT_EQ(log, "") << cmd.str();
        std::vector<Output> outputs;
        for (size_t i = 0; i < graphs.size(); i++) {
            const std::string name = dir_ + "/out" + std::to_string(i);
            outputs.push_back({ReadFile(name + ".a"), ReadFile(name + ".b")});
        }
        return outputs;
    }

    // The same clip's frames in YUV 4:2:0 before any filter.
    std::vector<Yuv420> SourceFrames(int w = kWidth, int h = kHeight)
    {
        return FramesOf(Ffmpeg("", w, h).yuv, w, h);
    }

    // Raw YUV 4:2:0 frames of w x h, as ffmpeg writes them.
    static std::vector<Yuv420> FramesOf(const std::vector<uint8_t> &raw, int w, int h)
    {
        std::vector<Yuv420> frames;
        Yuv420 frame(w, h);
        const size_t frame_bytes = frame.LumaBytes() + 2 * frame.ChromaBytes();
        EXPECT_EQ(raw.size(), frame_bytes * kFrames);
        for (size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes) {
            std::memcpy(frame.y.data(), &raw[at], frame.LumaBytes());
            std::memcpy(frame.u.data(), &raw[at + frame.LumaBytes()], frame.ChromaBytes());
            std::memcpy(frame.v.data(), &raw[at + frame.LumaBytes() + frame.ChromaBytes()],
                        frame.ChromaBytes());
            frames.push_back(frame);
        }
        return frames;
    }

    // The frames through one engine, as the hook runs a stream: raw YUV 4:2:0
    // out, and in bgr the working picture after the effects of every frame.
    // With working set, an empty effect list becomes the list {0}, which
    // converts into the working picture and back and runs no effect.
    struct EngineOutput {
        std::vector<uint8_t> bgr, yuv;
    };
    static EngineOutput Engine(std::vector<Yuv420> frames, const Settings &s, bool working)
    {
        const int w = frames[0].width, h = frames[0].height;
        EngineReference engine(w, h);
        const int64_t x0 = FractionToPixel(s.left, w), y0 = FractionToPixel(s.top, h);
        const int64_t aw = FractionToPixel(s.left + s.width, w) - x0;
        const int64_t ah = FractionToPixel(s.top + s.height, h) - y0;
        std::vector<int> ids = IdsOf(s.effects);
        if (ids.empty() && working)
            ids = {0};
        engine.Configure(ids, ColourToEngine(s.brightness), ColourToEngine(s.contrast),
                         ColourToEngine(s.saturation), static_cast<int>(x0), static_cast<int>(y0),
                         static_cast<int>(aw ? aw : w), static_cast<int>(ah ? ah : h));
        EngineOutput out;
        for (Yuv420 &f : frames) {
            engine.Process(f);
            out.bgr.insert(out.bgr.end(), engine.WorkingPicture(),
                           engine.WorkingPicture() + static_cast<size_t>(w) * h * 3);
            out.yuv.insert(out.yuv.end(), f.y.begin(), f.y.begin() + f.LumaBytes());
            out.yuv.insert(out.yuv.end(), f.u.begin(), f.u.begin() + f.ChromaBytes());
            out.yuv.insert(out.yuv.end(), f.v.begin(), f.v.begin() + f.ChromaBytes());
        }
        return out;
    }

    static std::string FilterArgs(const Settings &s)
    {
        std::ostringstream args;
        args << "frei0r=specialeffect:" << s.effects << "|" << s.brightness << "|" << s.contrast
             << "|" << s.saturation << "|" << s.left << "|" << s.top << "|" << s.width << "|"
             << s.height << "|" << s.block_size << "|" << s.seed;
        return args.str();
    }

    // The plugin in ffmpeg against the engine on the clip's frames, in the
    // host's BGRA (against the engine's working picture) and in YUV 4:2:0
    // after ffmpeg's conversion back (against the engine's output, as the hook
    // gives it). The random effects draw from rand(): snow and fog from its
    // initial state in both processes, the oil painting after seeding it with
    // the time in seconds, so a run that crosses a second is repeated.
    struct Agreement {
        double bgr = 0, yuv = 0;
    };
    Agreement PluginAgainstEngine(const std::string &filters, const Settings &s)
    {
        const std::vector<Yuv420> frames = SourceFrames();
        Agreement agreement;
        for (int attempt = 0; attempt < 3; attempt++) {
            const time_t start = time(nullptr);
            agreement = Compare(Ffmpeg(filters), frames, s);
            if (time(nullptr) == start)
                break;
        }
        return agreement;
    }

    // The plugin's output in ffmpeg against the engine on frames with s.
    static Agreement Compare(const Output &plugin, const std::vector<Yuv420> &frames,
                             const Settings &s)
    {
        Agreement agreement;
        srand(1);
        const EngineOutput working = Engine(frames, s, true);
        srand(1);
        const EngineOutput hook = Engine(frames, s, false);
        const std::vector<uint8_t> plugin_bgr = BgrOf(plugin.bgra);
        if (plugin_bgr.size() != working.bgr.size() || plugin.yuv.size() != hook.yuv.size() ||
            plugin.yuv.empty()) {
            ADD_FAILURE() << "ffmpeg gave " << plugin.bgra.size() << " and " << plugin.yuv.size()
                          << " bytes";
            return agreement;
        }
        agreement.bgr = Psnr(plugin_bgr.data(), working.bgr.data(), plugin_bgr.size());
        agreement.yuv = Psnr(plugin.yuv.data(), hook.yuv.data(), hook.yuv.size());
        return agreement;
    }
    Agreement PluginAgainstEngine(const Settings &s)
    {
        return PluginAgainstEngine(FilterArgs(s), s);
    }

    static std::vector<uint8_t> BgrOf(const std::vector<uint8_t> &bgra)
    {
        std::vector<uint8_t> bgr(bgra.size() / 4 * 3);
        for (size_t i = 0; i < bgra.size() / 4; i++)
            std::memcpy(&bgr[3 * i], &bgra[4 * i], 3);
        return bgr;
    }

    std::string dir_;
};

// The bounds. Through BGR24 (kThroughBgr24) ffmpeg hands the plugin the very
// bytes of the engine's working picture, so in the host's BGRA the plugin's
// frames must equal the engine's working picture exactly (99 dB) when the
// colours are neutral: that catches a wrong effect, channel order or area.
// ffmpeg's conversion of the result back to YUV 4:2:0, also from BGR24, does
// not give the engine's bytes (99 dB for gray, 41 where an effect leaves sharp
// coloured edges that the chroma subsampling smears, as the mosaic does), so
// in YUV 4:2:0 the plugin and the hook are held to 35 dB, an average error
// under 4.5 levels.
constexpr double kExact = 99.0;
constexpr double kYuvBound = 35.0;

// One ffmpeg run for all of them: the clip, and a branch of the filter graph
// for each effect.
TEST_F(HostTest, EveryEffectInFfmpegAgreesWithTheEngine)
{
    std::vector<Settings> settings;
    std::vector<std::string> graphs = {""};
    for (int id = 1; id <= kEffectIdCount; id++) {
        if (EffectById(id)->family == EffectFamily::kRandom)
            continue; // their own generator: below
        Settings s;
        s.effects = std::to_string(id);
        settings.push_back(s);
        graphs.push_back(FilterArgs(s));
    }
    const std::vector<Output> outputs = FfmpegBranches(graphs);
    const std::vector<Yuv420> frames = FramesOf(outputs[0].yuv, kWidth, kHeight);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < settings.size(); i++) {
        const int id = std::stoi(settings[i].effects);
        const Agreement a = Compare(outputs[i + 1], frames, settings[i]);
        std::printf("effect %2d %-18s BGRA %.2f dB  YUV 4:2:0 %.2f dB\n", id, EffectName(id), a.bgr,
                    a.yuv);
        EXPECT_EQ(a.bgr, kExact) << "effect " << id;
        EXPECT_GE(a.yuv, kYuvBound) << "effect " << id;
    }
}

TEST_F(HostTest, ChainsAreasAndColoursInFfmpegAgreeWithTheEngine)
{
    struct Case {
        const char *label;
        Settings s;
    };
    std::vector<Case> cases;
    auto add = [&](const char *label, const char *effects, double b, double c, double sat, double l,
                   double t, double w, double h) {
        Settings s;
        s.effects = effects;
        s.brightness = b, s.contrast = c, s.saturation = sat;
        s.left = l, s.top = t, s.width = w, s.height = h;
        cases.push_back({label, s});
    };
    add("chain 5+13+12", "5+13+12", 0.5, 0.5, 0.5, 0, 0, 1, 1);
    add("chain 1 14 3 16", "1 14 3 16", 0.5, 0.5, 0.5, 0, 0, 1, 1);
    add("area 15,1", "15\\,1", 0.5, 0.5, 0.5, 0.25, 0.25, 0.5, 0.5);
    add("area 16 10 6", "16 10 6", 0.5, 0.5, 0.5, 0.1, 0.5, 0.4, 0.5);
    add("colour only", "", 0.6, 0.4, 0.7, 0, 0, 1, 1);
    add("colour with 8", "8", 0.7, 0.6, 0.3, 0, 0, 1, 1);
    add("colour, 15, area", "15", 0.45, 0.55, 0.6, 0.5, 0, 0.5, 1);
    for (const Case &c : cases) {
        const Agreement a = PluginAgainstEngine(c.s);
        std::printf("%-18s BGRA %.2f dB  YUV 4:2:0 %.2f dB\n", c.label, a.bgr, a.yuv);
        const bool colour = c.s.brightness != 0.5 || c.s.contrast != 0.5 || c.s.saturation != 0.5;
        if (!colour) {
            EXPECT_EQ(a.bgr, kExact) << c.label;
            EXPECT_GE(a.yuv, kYuvBound) << c.label;
            continue;
        }
        // The colour path converts the host's picture back to YUV 4:2:0 and
        // changes each pixel by what the adjustment changes there, which
        // cancels most of that rounding; in YUV the hook keeps colours that
        // the adjustment pushes outside the RGB cube, which no BGRA host can
        // carry. In BGRA both are clipped alike.
        EXPECT_GE(a.bgr, 50.0) << c.label;
    }
}

// The plugin in-process on the clip's frames in BGRA at ffmpeg's frame times,
// as ffmpeg's frei0r filter calls f0r_update: a frame's time in seconds
// times time_scale, computed as the filter computes it.
std::vector<uint8_t> PluginInProcess(const std::vector<Yuv420> &frames, const Settings &s,
                                     double time_scale)
{
    const int w = frames[0].width, h = frames[0].height;
    Frei0rPlugin plugin;
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    f0r_instance_t instance = plugin.construct(w, h);
    EXPECT_NE(instance, nullptr);
    ApplySettings(plugin, instance, s);
    std::vector<uint8_t> out;
    for (size_t f = 0; f < frames.size(); f++) {
        // ffmpeg's BGRA of a YUV 4:2:0 frame: the engine's working picture,
        // opaque.
        Yuv420 copy = frames[f];
        EngineReference engine(w, h);
        engine.Configure({0}, 0, 0, 0, 0, 0, w, h);
        engine.Process(copy);
        const size_t pixels = static_cast<size_t>(w) * h;
        std::vector<uint8_t> bgra(pixels * 4, 255), result(pixels * 4);
        for (size_t i = 0; i < pixels; i++)
            std::memcpy(&bgra[4 * i], engine.WorkingPicture() + 3 * i, 3);
        plugin.update(instance, static_cast<double>(f) * (1.0 / 25) * time_scale,
                      reinterpret_cast<const uint32_t *>(bgra.data()),
                      reinterpret_cast<uint32_t *>(result.data()));
        out.insert(out.end(), result.begin(), result.end());
    }
    plugin.destruct(instance);
    return out;
}

// The random effects and the confined mosaic (16-pixel blocks) and mirrors in
// ffmpeg: the very bytes of the plugin run in-process at the same frame
// times, the same on a second run, and the same for a frame whether the clip
// is decoded from its start or from a seek to it (-ss with -copyts keeps the
// frames' times).
TEST_F(HostTest, ConfinedAndRandomEffectsInFfmpegRepeatAcrossRunsAndSeeks)
{
    const std::vector<Yuv420> frames = SourceFrames();
    // The unit of the times that the installed ffmpeg gives the plugin: its
    // frei0r filter passed milliseconds up to FFmpeg 7.1 at least, seconds
    // (as frei0r's interface says) by 9.0. Snow, drawn from a generator
    // keyed by the time, shows which.
    Settings snow;
    snow.effects = "2";
    const std::vector<uint8_t> snowed = Ffmpeg(FilterArgs(snow)).bgra;
    double time_scale = 0;
    for (const double scale : {1000.0, 1.0})
        if (snowed == PluginInProcess(frames, snow, scale))
            time_scale = scale;
    ASSERT_NE(time_scale, 0) << "ffmpeg's frames match the plugin's at no time unit";
    const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
    for (const char *effects : {"9", "2", "11", "2 9 11 13", "12", "14 12"}) {
        SCOPED_TRACE(effects);
        Settings s;
        s.effects = effects;
        s.left = 0.25, s.width = 0.5, s.top = 0.2, s.height = 0.6;
        s.block_size = 0.0625, s.seed = 0.3;
        const Output first = Ffmpeg(FilterArgs(s)), second = Ffmpeg(FilterArgs(s));
        ASSERT_EQ(first.bgra.size(), frame_bytes * kFrames);
        EXPECT_TRUE(first.bgra == second.bgra);
        EXPECT_TRUE(first.bgra == PluginInProcess(frames, s, time_scale));

        // The last frame alone, after a seek to it.
        const std::string out = dir_ + "/seek.bgra";
        std::ostringstream cmd;
        cmd << "ffmpeg -nostdin -hide_banner -v error -ss " << (kFrames - 1) * 0.04
            << " -copyts -f lavfi -i testsrc2=size=" << kWidth << "x" << kHeight
            << ":rate=25 -vf \"format=yuv420p," << kThroughBgr24 << "," << FilterArgs(s)
            << ",format=bgra\" -frames:v 1 -f rawvideo -y '" << out << "'";
        std::string log;
        ASSERT_EQ(RunHost(cmd.str(), log), 0) << cmd.str() << "\n" << log;
        const std::vector<uint8_t> seeked = ReadFile(out);
        ASSERT_EQ(seeked.size(), frame_bytes);
        EXPECT_TRUE(std::equal(seeked.begin(), seeked.end(),
                               first.bgra.begin() + frame_bytes * (kFrames - 1)));
    }
}

// Two instances in one graph: one after the other they act as one chain, and
// side by side (split into two branches, then stacked) each keeps its own
// settings.
TEST_F(HostTest, TwoInstancesInOneFilterGraph)
{
    Settings chain;
    chain.effects = "5,13";
    const Agreement serial =
        PluginAgainstEngine("frei0r=specialeffect:5,frei0r=specialeffect:13", chain);
    std::printf("two instances in series  BGRA %.2f dB  YUV 4:2:0 %.2f dB\n", serial.bgr,
                serial.yuv);
    EXPECT_EQ(serial.bgr, kExact);
    EXPECT_GE(serial.yuv, kYuvBound);

    const std::vector<Yuv420> frames = SourceFrames();
    Settings top, bottom;
    top.effects = "4";
    bottom.effects = "4 16";
    bottom.left = 0.5, bottom.width = 0.5;
    const Output stacked = Ffmpeg("split[a][b];[a]" + FilterArgs(top) + "[t];[b]" +
                                  FilterArgs(bottom) + "[u];[t][u]vstack");
    const std::vector<uint8_t> upper = Engine(frames, top, true).bgr;
    const std::vector<uint8_t> lower = Engine(frames, bottom, true).bgr;
    // vstack puts the two results one above the other in every frame.
    std::vector<uint8_t> joined;
    const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 3;
    for (size_t at = 0; at < upper.size(); at += frame_bytes) {
        joined.insert(joined.end(), upper.begin() + at, upper.begin() + at + frame_bytes);
        joined.insert(joined.end(), lower.begin() + at, lower.begin() + at + frame_bytes);
    }
    EXPECT_TRUE(BgrOf(stacked.bgra) == joined);
}

// A parameter sent while the clip runs (ffmpeg's sendcmd; MLT's keyframes set
// parameters the same way between frames) holds from the next frame on.
TEST_F(HostTest, SendcmdChangesTheEffectsFromTheNextFrame)
{
    const Output changed =
        Ffmpeg("sendcmd=c='0.06 frei0r@fx filter_params 5+14',frei0r@fx=specialeffect:1");
    const Output gray = Ffmpeg("frei0r=specialeffect:1");
    const Output inverted = Ffmpeg("frei0r=specialeffect:5+14");
    const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
    ASSERT_EQ(changed.bgra.size(), frame_bytes * kFrames);
    ASSERT_EQ(gray.bgra.size(), changed.bgra.size());
    ASSERT_EQ(inverted.bgra.size(), changed.bgra.size());
    // Frames 0 and 1 come at 0 and 0.04 s, before the command; frame 2 after.
    for (int f = 0; f < kFrames; f++) {
        const std::vector<uint8_t> &expected = f < 2 ? gray.bgra : inverted.bgra;
        EXPECT_TRUE(std::equal(changed.bgra.begin() + frame_bytes * f,
                               changed.bgra.begin() + frame_bytes * (f + 1),
                               expected.begin() + frame_bytes * f))
            << "frame " << f;
    }
}

// A refused setting is reported in ffmpeg's log and the job goes on.
TEST_F(HostTest, RefusalsGoToTheHostsLog)
{
    std::string log;
    const int status = RunHost(
        "ffmpeg -nostdin -hide_banner -v warning -f lavfi -i testsrc2=size=64x48 -frames:v 1 "
        "-vf \"frei0r=specialeffect:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\" -f null -",
        log);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("18 effect ids given, at most 17"), std::string::npos) << log;
}

// GStreamer's frei0r elements, with a registry of the test's own.
class GstreamerTest : public HostTest {
protected:
    static constexpr int kGstWidth = 160, kGstHeight = 120, kGstFrames = 2;

    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped())
            return;
        if (!HaveProgram("gst-launch-1.0") || !HaveProgram("gst-inspect-1.0"))
            GTEST_SKIP() << "gst-launch-1.0 is not installed";
        registry_ = "GST_REGISTRY='" + dir_ + "/registry.bin' ";
        std::string log;
        if (RunHost(registry_ + "gst-inspect-1.0 frei0r >/dev/null", log) != 0)
            GTEST_SKIP() << "GStreamer's frei0r elements are not installed";
    }

    // videotestsrc's SMPTE bars in BGRA, through element (or as they are for
    // an empty one); the pipeline must run without a warning.
    std::vector<uint8_t> Gstreamer(const std::string &element)
    {
        const std::string out = dir_ + "/gst.bgra";
        const std::string cmd =
            registry_ + "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kGstFrames) +
            " pattern=smpte ! video/x-raw,format=BGRA,width=" + std::to_string(kGstWidth) +
            ",height=" + std::to_string(kGstHeight) + ",framerate=25/1 ! " +
            (element.empty() ? "" : element + " ! ") + "filesink location='" + out + "'";
        std::string log;
        EXPECT_EQ(RunHost(cmd, log), 0) << cmd << "\n" << log;
        EXPECT_EQ(log.find("WARN"), std::string::npos) << cmd << "\n" << log;
        std::vector<uint8_t> frames = ReadFile(out);
        EXPECT_EQ(frames.size(), static_cast<size_t>(kGstWidth) * kGstHeight * 4 * kGstFrames);
        return frames;
    }

    // The plugin in-process on those frames at GStreamer's times in seconds.
    static std::vector<uint8_t> PluginAtGstreamerTimes(const std::vector<uint8_t> &input,
                                                       const Settings &s)
    {
        Frei0rPlugin plugin;
        EXPECT_TRUE(plugin.ok()) << plugin.error();
        f0r_instance_t instance = plugin.construct(kGstWidth, kGstHeight);
        EXPECT_NE(instance, nullptr);
        ApplySettings(plugin, instance, s);
        const size_t frame_bytes = static_cast<size_t>(kGstWidth) * kGstHeight * 4;
        std::vector<uint8_t> expected(input.size());
        for (size_t f = 0; f < input.size() / frame_bytes; f++)
            plugin.update(instance, static_cast<double>(f) / 25.0,
                          reinterpret_cast<const uint32_t *>(input.data() + frame_bytes * f),
                          reinterpret_cast<uint32_t *>(expected.data() + frame_bytes * f));
        plugin.destruct(instance);
        return expected;
    }

    std::string registry_;
};

// GStreamer names the element after the plugin, frei0r-filter-specialeffect,
// and its properties after the parameters (spaces as dashes). Its output on
// videotestsrc frames must be the plugin's own output for the same frames,
// byte for byte.
TEST_F(GstreamerTest, PipelineRunsThePlugin)
{
    const std::vector<uint8_t> input = Gstreamer("");
    const std::vector<uint8_t> output = Gstreamer(
        "frei0r-filter-specialeffect effects='13+4' saturation=0.8 left=0.25 area-width=0.5");
    ASSERT_EQ(output.size(), input.size());
    Settings s;
    s.effects = "13+4";
    s.saturation = 0.8;
    s.left = 0.25, s.width = 0.5;
    EXPECT_TRUE(output == PluginAtGstreamerTimes(input, s));
}

// A seed from 0 to 1 is the seed / 100000, for hosts that hold every number
// between 0 and 1, as GStreamer does: there seed=0.00007 runs without a
// warning and gives seed 7's snow (the plugin in-process at GStreamer's frame
// times), and in ffmpeg, where any number passes, 7 and 0.00007 give the same
// snow and 0 another.
TEST_F(GstreamerTest, SeedWorksInEveryHost)
{
    Settings seven;
    seven.effects = "9";
    seven.seed = 7;
    Settings scaled = seven;
    scaled.seed = 0.00007;
    Settings other = seven;
    other.seed = 0;

    const std::vector<uint8_t> input = Gstreamer("");
    const std::vector<uint8_t> snow =
        Gstreamer("frei0r-filter-specialeffect effects=9 seed=0.00007");
    ASSERT_EQ(snow.size(), input.size());
    EXPECT_TRUE(snow == PluginAtGstreamerTimes(input, seven));
    EXPECT_FALSE(snow == PluginAtGstreamerTimes(input, other));

    // ffmpeg's frame times differ between its versions (milliseconds in 5.1),
    // so there the two forms are compared with each other.
    const std::vector<uint8_t> in_ffmpeg = Ffmpeg(FilterArgs(seven)).bgra;
    ASSERT_FALSE(in_ffmpeg.empty());
    EXPECT_TRUE(in_ffmpeg == Ffmpeg(FilterArgs(scaled)).bgra);
    EXPECT_FALSE(in_ffmpeg == Ffmpeg(FilterArgs(other)).bgra);
}

} // namespace

namespace {

// MLT's melt, Kdenlive's and Shotcut's engine, with the plugin found through
// FREI0R_PATH. melt drops a filter it cannot find without a word, so every
// test here checks that the effect shows.
//
// melt loads every module of MLT's repository at start-up. Under the preloaded
// sanitizer runtimes, its LADSPA host module (once LADSPA plugins such as
// Kdenlive's swh-plugins are installed) deadlocks in glibc's bindtextdomain
// before melt does anything. The sanitizer build's melt therefore gets a
// repository of its own with only the modules these tests use: the colour
// producer (core), the avformat consumer, the frei0r filter and the
// deinterlacer that melt's loader puts before the filters (xine); without
// that one the loader takes avformat's, which takes each frame through YUV
// and changes its colours), and the XML producer and consumer (xml) that
// read and write projects.
class MeltTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 160, kHeight = 90, kFrames = 25;

    void SetUp() override
    {
        if (!HaveProgram("melt"))
            GTEST_SKIP() << "melt is not installed (scripts/install-deps.sh installs it)";
        char dir[] = "/tmp/frei0r-melt-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The profile of moving-area.kdenlive, so that a project saved from
        // the command line renders at the same size and shape.
        std::ofstream(dir_ + "/profile")
            << "description=160x90 25 fps\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << kWidth
            << "\nheight=" << kHeight
            << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
               "display_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=601\n";
        clip_ =
            "-profile '" + dir_ + "/profile' color:0x206080ff out=" + std::to_string(kFrames - 1);
        if (std::string(SPECIALEFFECT_SANITIZER_PRELOAD).empty())
            return;
#ifdef MLT_MODULE_DIR
        const std::string repository = dir_ + "/mlt";
        ASSERT_EQ(mkdir(repository.c_str(), 0700), 0);
        for (const char *module : {"core", "avformat", "frei0r", "xine", "xml"}) {
            const std::string name = std::string("/libmlt") + module + ".so";
            ASSERT_EQ(access((MLT_MODULE_DIR + name).c_str(), R_OK), 0) << MLT_MODULE_DIR << name;
            ASSERT_EQ(symlink((MLT_MODULE_DIR + name).c_str(), (repository + name).c_str()), 0);
        }
        environment_ = "MLT_REPOSITORY='" + repository + "' ";
#else
        GTEST_SKIP() << "MLT's module directory was not found when the build was configured";
#endif
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // kFrames frames of one colour (blue 0x80, green 0x60, red 0x20) through
    // the plugin with the given properties, as BGRA.
    std::vector<uint8_t> Melt(const std::string &properties)
    {
        return Render(clip_ + " -filter frei0r.specialeffect " + properties);
    }

    // What melt renders from source (a producer and its filters, or a project
    // file), as BGRA frames of kWidth x kHeight. real_time=-1, as an editor's
    // render asks: melt's default (1) may drop frames when the machine is
    // busy, and once on a loaded Debian testing a render came out empty.
    std::vector<uint8_t> Render(const std::string &source)
    {
        const std::string out = dir_ + "/out.bgra";
        const std::string cmd = environment_ + "melt -silent " + source + " -consumer avformat:'" +
                                out + "' f=rawvideo vcodec=rawvideo pix_fmt=bgra real_time=-1";
        std::string log;
        EXPECT_EQ(RunHost(cmd, log), 0) << cmd << "\n" << log;
        std::vector<uint8_t> frames = ReadFile(out);
        EXPECT_EQ(frames.size(), static_cast<size_t>(kWidth) * kHeight * 4 * kFrames) << cmd;
        return frames;
    }

    // Whether pixel (x, y) of frame f is the inverted colour.
    static bool Inverted(const std::vector<uint8_t> &frames, int f, int y, int x)
    {
        const size_t at = ((static_cast<size_t>(f) * kHeight + y) * kWidth + x) * 4;
        return frames[at] == 0x7f && frames[at + 1] == 0x9f && frames[at + 2] == 0xdf;
    }

    std::string dir_;
    std::string environment_; // variables set for melt
    std::string clip_;        // the colour clip, kFrames frames of kWidth x kHeight
};

// MLT animates frei0r parameters by keyframes: an area a quarter of the frame
// wide whose left edge moves from 0 at frame 0 to 0.75 at frame 24 inverts the
// left quarter first and the right quarter last, and nothing else.
TEST_F(MeltTest, KeyframesMoveTheArea)
{
    const std::vector<uint8_t> frames = Melt("effects=5 'area width=0.25' 'left=0=0;24=0.75'");
    ASSERT_FALSE(frames.empty());
    for (int y : {0, kHeight / 2, kHeight - 1})
        for (int x = 0; x < kWidth; x++) {
            ASSERT_EQ(Inverted(frames, 0, y, x), x < kWidth / 4) << "first frame, " << x;
            ASSERT_EQ(Inverted(frames, kFrames - 1, y, x), x >= kWidth * 3 / 4)
                << "last frame, " << x;
        }
    // Half way the area has moved half way: its left edge at 0.375.
    EXPECT_FALSE(Inverted(frames, 12, 0, 59));
    EXPECT_TRUE(Inverted(frames, 12, 0, 60));
}

// A project keeps the whole area: saved by MLT's XML writer (as Kdenlive
// saves its projects) and rendered from the file, it gives the frames of the
// render from the command line; so does a project in Kdenlive's own format,
// whose values are keyframes at clock times (moving-area.kdenlive: the left
// edge from 0 to 0.5, top 0.2, width 0.5, height 0.4). MLT's writer leaves
// out properties named width and height, hence the parameters' names.
TEST_F(MeltTest, ProjectsKeepTheAreaThroughSaveAndRender)
{
    const std::string filter =
        " -filter frei0r.specialeffect effects=5 'left=0=0;24=0.5' top=0.2 'area width=0.5' "
        "'area height=0.4'";
    const std::vector<uint8_t> direct = Render(clip_ + filter);
    ASSERT_FALSE(direct.empty());
    for (int f : {0, kFrames - 1})
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const int left = f == 0 ? 0 : kWidth / 2;
                const bool inside = x >= left && x < left + kWidth / 2 && y >= 18 && y < 54;
                ASSERT_EQ(Inverted(direct, f, y, x), inside)
                    << "frame " << f << " " << x << "," << y;
            }

    const std::string project = dir_ + "/project.mlt";
    std::string log;
    ASSERT_EQ(RunHost("melt -silent " + clip_ + filter + " -consumer xml:'" + project + "'", log),
              0)
        << log;
    EXPECT_TRUE(Render("'" + project + "'") == direct);
    EXPECT_TRUE(Render("'" SPECIALEFFECT_KDENLIVE_PROJECT "'") == direct);
}

// melt hands the plugin each frame's position in seconds: the random effects
// come out the same on every render.
TEST_F(MeltTest, RandomEffectsRepeat)
{
    const std::vector<uint8_t> first = Melt("effects=9 seed=3"), second = Melt("effects=9 seed=3");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == second);
    const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
    // Snow on a flat colour: white pixels, another pattern in every frame.
    EXPECT_NE(std::count(first.begin(), first.begin() + frame_bytes, 0xff), 0);
    EXPECT_FALSE(
        std::equal(first.begin(), first.begin() + frame_bytes, first.begin() + frame_bytes));
}

// Kdenlive's panel: a well-formed effect description whose parameters are the
// plugin's, by name and in order, with the plugin's defaults, and whose
// ranges after the factor are the plugin's 0 to 1.
std::string XPath(const std::string &expression)
{
    const std::string cmd =
        "xmllint --xpath '" + expression + "' '" SPECIALEFFECT_KDENLIVE_XML "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "popen failed";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    pclose(p);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(KdenliveEffect, DescribesThePluginsParameters)
{
    if (!HaveProgram("xmllint"))
        GTEST_SKIP() << "xmllint is not installed (Debian: libxml2-utils)";
    ASSERT_EQ(std::system("xmllint --noout '" SPECIALEFFECT_KDENLIVE_XML "'"), 0);
    EXPECT_EQ(XPath("string(/effect/@tag)"), "frei0r.specialeffect");

    Frei0rPlugin plugin;
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    f0r_plugin_info_t info = {};
    plugin.get_plugin_info(&info);
    EXPECT_EQ(XPath("count(//parameter)"), std::to_string(info.num_params));
    f0r_instance_t instance = plugin.construct(64, 48);
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < info.num_params; i++) {
        f0r_param_info_t param = {};
        plugin.get_param_info(&param, i);
        const std::string at = "//parameter[" + std::to_string(i + 1) + "]";
        EXPECT_EQ(XPath("string(" + at + "/@name)"), param.name) << i;
        const std::string shown_default = XPath("string(" + at + "/@default)");
        if (param.type == F0R_PARAM_STRING) {
            EXPECT_EQ(shown_default, plugin.GetString(instance, i)) << param.name;
            continue;
        }
        EXPECT_EQ(std::stod(shown_default), plugin.GetDouble(instance, i)) << param.name;
        const double factor = std::stod(XPath("string(" + at + "/@factor)"));
        EXPECT_EQ(std::stod(XPath("string(" + at + "/@min)")) / factor, 0.0) << param.name;
        EXPECT_EQ(std::stod(XPath("string(" + at + "/@max)")) / factor, 1.0) << param.name;
    }
    plugin.destruct(instance);
}

// The panel's choice of effects is every effect id the plugin runs, each with
// its name, in id order.
TEST(KdenliveEffect, OffersEveryEffect)
{
    if (!HaveProgram("xmllint"))
        GTEST_SKIP() << "xmllint is not installed (Debian: libxml2-utils)";
    std::string ids, shown;
    for (int id = 1; id <= kEffectIdCount; id++) {
        ids += (id > 1 ? ";" : "") + std::to_string(id);
        shown += (id > 1 ? "," : "") + std::to_string(id) + " " + EffectName(id);
    }
    EXPECT_EQ(XPath("string(//parameter[@name=\"effects\"]/@paramlist)"), ids);
    EXPECT_EQ(XPath("string(//parameter[@name=\"effects\"]/paramlistdisplay)"), shown);
}

} // namespace
