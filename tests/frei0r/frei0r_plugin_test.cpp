// The plugin loaded with dlopen, as a frei0r host loads it, and driven
// through its f0r_* functions on frames of any size, against the engine
// driven directly on the same pictures.
#include <ctime>
#include <cstdlib>
#include <random>
#include <thread>

#include "colour_path.h"
#include "cpu.h"
#include "effect_area.h"
#include "effect_list.h"
#include "effect_registry.h"
#include "frei0r_support.h"
#include "specialeffect_filter.h"

namespace {

// The first number that names no effect.
const std::string kNoSuchId = std::to_string(kEffectIdCount + 1);

// A host's BGRA frame: the BGR24 picture that libswscale makes from a YUV 4:2:0
// frame, as the engine's own conversion makes it, and an alpha pattern. The
// vector has exactly the frame's bytes, so that the sanitizer build catches any
// access past it.
std::vector<uint8_t> HostFrame(const Yuv420 &frame)
{
    Yuv420 copy = frame;
    EngineReference engine(frame.width, frame.height);
    engine.Configure({0}, 0, 0, 0, 0, 0, frame.width, frame.height);
    engine.Process(copy);
    const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
    std::vector<uint8_t> bgra(pixels * 4);
    for (size_t i = 0; i < pixels; i++) {
        std::memcpy(&bgra[4 * i], engine.WorkingPicture() + 3 * i, 3);
        bgra[4 * i + 3] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bgra;
}

std::vector<uint8_t> BgrOf(const std::vector<uint8_t> &bgra)
{
    std::vector<uint8_t> bgr(bgra.size() / 4 * 3);
    for (size_t i = 0; i < bgra.size() / 4; i++)
        std::memcpy(&bgr[3 * i], &bgra[4 * i], 3);
    return bgr;
}

bool AlphaKept(const std::vector<uint8_t> &in, const std::vector<uint8_t> &out)
{
    for (size_t i = 3; i < in.size(); i += 4)
        if (in[i] != out[i])
            return false;
    return true;
}

// The plugin's effects as the engine's confined functions give them on a
// BGR24 copy of a BGRA frame (three-byte pixels, where the plugin works on
// the frame's four), the random ones drawing from a FrameRandom seeded as the
// plugin seeds its own for the frame: the colour bytes the plugin must give.
std::vector<uint8_t> ConfinedReference(const std::vector<uint8_t> &bgra, int w, int h,
                                       const Settings &s, double time)
{
    std::vector<uint8_t> bgr = BgrOf(bgra);
    const int x0 = static_cast<int>(FractionToPixel(s.left, w));
    const int y0 = static_cast<int>(FractionToPixel(s.top, h));
    const int aw = static_cast<int>(FractionToPixel(s.left + s.width, w)) - x0;
    const int ah = static_cast<int>(FractionToPixel(s.top + s.height, h)) - y0;
    const EffectView view = {bgr.data(), static_cast<ptrdiff_t>(w) * 3, 3, w, h, x0, y0, aw, ah};
    FrameRandom random;
    random.Seed(FrameRandom::KeyOf(time, SeedOf(s.seed)));
    const ConfinedRun run = {nullptr, &random, BlockSizeToPixels(s.block_size, w, h)};
    for (int id : IdsOf(s.effects))
        EffectById(id)->confined(view, run);
    return bgr;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin_.ok()) << plugin_.error(); }

    // One frame at time through a fresh instance with the given settings.
    // One frame through an instance with the settings s: into a buffer of
    // its own, or with in_place in the input's buffer, as hosts may hand it.
    std::vector<uint8_t> Run(const std::vector<uint8_t> &in, int w, int h, const Settings &s,
                             double time = 0.0, bool in_place = false)
    {
        f0r_instance_t instance = plugin_.construct(w, h);
        EXPECT_NE(instance, nullptr);
        if (!instance)
            return {};
        ApplySettings(plugin_, instance, s);
        std::vector<uint8_t> out = in_place ? in : std::vector<uint8_t>(in.size());
        const uint8_t *from = in_place ? out.data() : in.data();
        plugin_.update(instance, time, reinterpret_cast<const uint32_t *>(from),
                       reinterpret_cast<uint32_t *>(out.data()));
        plugin_.destruct(instance);
        return out;
    }

    Frei0rPlugin plugin_;
};

// frames BGRA host frames of the moving test pattern, frame t at time t.
std::vector<std::vector<uint8_t>> MovingHostFrames(int w, int h, int frames)
{
    std::vector<std::vector<uint8_t>> out;
    for (int t = 0; t < frames; t++) {
        Yuv420 frame(w, h);
        frame.FillPattern(t);
        out.push_back(HostFrame(frame));
    }
    return out;
}

TEST_F(PluginTest, DescribesItselfAsTheSpecialEffectFilter)
{
    f0r_plugin_info_t info = {};
    plugin_.get_plugin_info(&info);
    EXPECT_STREQ(info.name, "specialeffect");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, 10);

    // The first eight keep their places, so that existing parameter strings
    // keep their meaning.
    const char *names[10] = {"effects", "brightness", "contrast",    "saturation", "left",
                             "top",     "area width", "area height", "block size", "seed"};
    const double defaults[10] = {0, 0.5, 0.5, 0.5, 0, 0, 1, 1, 0, 0};
    f0r_instance_t instance = plugin_.construct(64, 48);
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < 10; i++) {
        f0r_param_info_t param = {};
        plugin_.get_param_info(&param, i);
        EXPECT_STREQ(param.name, names[i]);
        EXPECT_EQ(param.type, i == 0 ? F0R_PARAM_STRING : F0R_PARAM_DOUBLE) << names[i];
        ASSERT_NE(param.explanation, nullptr);
        EXPECT_GT(std::strlen(param.explanation), 20u) << names[i];
        if (i == 0)
            EXPECT_EQ(plugin_.GetString(instance, 0), "");
        else
            EXPECT_EQ(plugin_.GetDouble(instance, i), defaults[i]) << names[i];
    }
    // Out-of-range colour values are clamped; get returns what is in force.
    plugin_.SetDouble(instance, 1, 7.0);
    plugin_.SetDouble(instance, 2, -1.0);
    EXPECT_EQ(plugin_.GetDouble(instance, 1), 1.0);
    EXPECT_EQ(plugin_.GetDouble(instance, 2), 0.0);
    plugin_.SetString(instance, 0, "5+13");
    EXPECT_EQ(plugin_.GetString(instance, 0), "5+13");
    plugin_.destruct(instance);

    // Only the frei0r functions are exported, not the engine inside.
    EXPECT_EQ(dlsym(plugin_.handle(), "_ZN12CVideoEffect17CreateVideoEffectEii"), nullptr);
}

TEST_F(PluginTest, RefusesUnusableFrameSizes)
{
    const unsigned sizes[][2] = {
        {0, 10}, {10, 0}, {0x80000000u, 1}, {1, 0xffffffffu}, {100000, 100000}};
    for (const auto &size : sizes) {
        f0r_instance_t instance = plugin_.construct(size[0], size[1]);
        EXPECT_EQ(instance, nullptr) << size[0] << "x" << size[1];
        if (instance)
            plugin_.destruct(instance);
    }
}

TEST(EffectListText, ReadsIdsWithAnySeparator)
{
    struct Case {
        std::string text;
        bool accepted;
        std::vector<int> ids;
        std::vector<std::string> skipped;
    } cases[] = {
        {"", true, {}, {}},
        {"5", true, {5}, {}},
        {"5,13", true, {5, 13}, {}},
        {"5+13", true, {5, 13}, {}},
        {" 5 13\t1 ", true, {5, 13, 1}, {}},
        {"5, 13 + 1,,", true, {5, 13, 1}, {}},
        {"1,1,1", true, {1, 1, 1}, {}},
        {"0," + kNoSuchId + ",-1,5", true, {5}, {"0", kNoSuchId, "-1"}},
        {"12abc,gray,99999999999999999999,17",
         true,
         {17},
         {"12abc", "gray", "99999999999999999999"}},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
         true,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         {}},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 1", false, {}, {}},
        {"0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", false, {}, {}},
    };
    for (const Case &c : cases) {
        const EffectList list = ParseEffectList(c.text.c_str());
        EXPECT_EQ(list.accepted, c.accepted) << c.text;
        EXPECT_EQ(list.ids, c.ids) << c.text;
        EXPECT_EQ(list.skipped, c.skipped) << c.text;
    }
    EXPECT_TRUE(ParseEffectList(nullptr).ids.empty());
}

TEST(Frei0rMapping, BlockSizeInPixels)
{
    const struct {
        double value;
        int w, h, pixels;
    } cases[] = {
        {0, 1280, 720, 18},     {0, 352, 288, 5},        {-1, 1280, 720, 18},  {NAN, 640, 480, 9},
        {1.0 / 256, 64, 48, 1}, {0.0001, 64, 48, 1},     {0.0625, 64, 48, 16}, {1, 64, 48, 256},
        {7, 64, 48, 256},       {INFINITY, 64, 48, 256},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BlockSizeToPixels(c.value, c.w, c.h), c.pixels) << c.value;
}

TEST(Frei0rMapping, ColourValuesAndAreaEdges)
{
    const struct {
        double value;
        int engine;
    } colours[] = {{0.0, -100}, {0.5, 0},   {1.0, 100}, {0.25, -50}, {0.75, 50},
                   {0.6, 20},   {-3, -100}, {7, 100},   {NAN, 0},    {INFINITY, 100}};
    for (const auto &c : colours)
        EXPECT_EQ(ColourToEngine(c.value), c.engine) << c.value;

    EXPECT_EQ(FractionToPixel(0.25, 641), 160);
    EXPECT_EQ(FractionToPixel(0.5, 641), 321);
    EXPECT_EQ(FractionToPixel(1.0, 641), 641);
    EXPECT_LT(FractionToPixel(NAN, 641), 0);
    EXPECT_LT(FractionToPixel(-1e300, 641), 0);
    EXPECT_GT(FractionToPixel(1e300, 641), 1000000);
}

struct SizeCase {
    int width, height;
};

const SizeCase kSizes[] = {{1, 1}, {7, 5}, {641, 481}, {2, 3}, {65, 9}, {64, 48}};

// Every effect but the random ones, chains and areas, with neutral colours:
// the working picture goes in and out unconverted, so the plugin gives
// exactly the bytes the engine's ProcessFrame leaves in its working picture
// for the same frame. The mosaic and the mirrors, confined to their area in
// the plugin, are the engine's with the whole frame as area; within smaller
// areas they are tested against their references in tests/effects.
TEST_F(PluginTest, MatchesTheEngineExactlyAtAnySize)
{
    struct Case {
        std::string effects;
        double left, top, width, height;
    };
    std::vector<Case> cases;
    for (int id = 1; id <= kEffectIdCount; id++)
        if (EffectById(id)->family != EffectFamily::kRandom)
            cases.push_back({std::to_string(id), 0, 0, 1, 1});
    cases.push_back({"5+13 1,12 17", 0, 0, 1, 1});
    cases.push_back({"3 15 16 10 4", 0.25, 0.25, 0.5, 0.5});
    cases.push_back({"8 6 7 1 16", 0.1, 0.6, 0.3, 0.4});

    for (const SizeCase &size : kSizes) {
        const int w = size.width, h = size.height;
        Yuv420 frame(w, h);
        frame.FillPattern(3);
        const std::vector<uint8_t> in = HostFrame(frame);
        for (const Case &c : cases) {
            Settings s;
            s.effects = c.effects;
            s.left = c.left, s.top = c.top, s.width = c.width, s.height = c.height;
            const int x0 = static_cast<int>(std::lround(c.left * w));
            const int y0 = static_cast<int>(std::lround(c.top * h));
            int aw = static_cast<int>(std::lround((c.left + c.width) * w)) - x0;
            int ah = static_cast<int>(std::lround((c.top + c.height) * h)) - y0;
            aw = aw ? aw : w;
            ah = ah ? ah : h;
            Yuv420 copy = frame;
            EngineReference engine(w, h);
            engine.Configure(IdsOf(c.effects), 0, 0, 0, x0, y0, aw, ah);
            engine.Process(copy);
            const std::vector<uint8_t> out = Run(in, w, h, s);
            const size_t bytes = static_cast<size_t>(w) * h * 3;
            const std::vector<uint8_t> expected(engine.WorkingPicture(),
                                                engine.WorkingPicture() + bytes);
            EXPECT_EQ(BgrOf(out), expected) << w << "x" << h << " effects " << c.effects;
            EXPECT_TRUE(AlphaKept(in, out)) << w << "x" << h << " effects " << c.effects;
        }
    }
}

// The plugin's effects, in place on its host's BGRA frame or, with a
// neighbourhood effect in the list, on the working picture, give the colour
// bytes of the engine's confined functions on three-byte pixels, and keep
// every alpha: the mosaic with its block size from the area's corner, the
// mirrors about the area's centre lines, the random effects drawing from the
// frame's generator in the engine's order.
TEST_F(PluginTest, ConfinedEffectsOnTheHostFrameAndTheWorkingPicture)
{
    struct Case {
        std::string effects;
        double left, top, width, height, block_size, seed;
    };
    const Case cases[] = {
        {"12", 0.25, 0.25, 0.5, 0.5, 0, 0},
        {"12", 0.1, 0.2, 0.33, 0.7, 0.0625, 0},
        {"12", 0, 0, 1, 1, 1, 0},
        {"13", 0.2, 0.1, 0.5, 0.6, 0, 0},
        {"14", 0.3, 0.05, 0.45, 0.8, 0, 0},
        {"14", 0, 0, 1, 1, 0, 0},
        {"14 5 14", 0.1, 0.3, 0.6, 0.45, 0, 0},
        {"2", 0.1, 0.1, 0.8, 0.8, 0, 0},
        {"9 11", 0, 0.5, 1, 0.5, 0, 3},
        {"1 4 5 8 10 15 16", 0.2, 0.3, 0.5, 0.4, 0, 0},
        {"2 9 11 12 13 14", 0, 0, 1, 1, 0.03, 0.25},
    };
    for (const SizeCase &size : kSizes) {
        const int w = size.width, h = size.height;
        Yuv420 frame(w, h);
        frame.FillPattern(4);
        const std::vector<uint8_t> in = HostFrame(frame);
        for (const Case &c : cases) {
            Settings s;
            s.left = c.left, s.top = c.top, s.width = c.width, s.height = c.height;
            s.block_size = c.block_size, s.seed = c.seed;
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " effects " + c.effects);
            const int64_t aw = FractionToPixel(c.left + c.width, w) - FractionToPixel(c.left, w);
            const int64_t ah = FractionToPixel(c.top + c.height, h) - FractionToPixel(c.top, h);
            if (aw < 1 || ah < 1)
                continue; // an area of no pixels stands for the whole frame
            s.effects = c.effects;
            const std::vector<uint8_t> host = Run(in, w, h, s, 1040);
            EXPECT_EQ(BgrOf(host), ConfinedReference(in, w, h, s, 1040));
            EXPECT_TRUE(AlphaKept(in, host));
            EXPECT_EQ(Run(in, w, h, s, 1040, true), host) << "one buffer for in and out";
            // Line drawing after them sends the list through the working
            // picture; it draws nothing, so a second instance can run it.
            Settings then = s;
            then.effects = "3";
            s.effects = c.effects + std::string(" 3");
            EXPECT_EQ(Run(in, w, h, s, 1040), Run(host, w, h, then, 1040));
        }
    }
}

// The whole-frame order of a list of confined effects on a BGRA frame: the
// input copied into the output (a vertical mirror first done by the copy),
// then each effect in place on the whole frame, the random ones drawing from
// the frame's generator. Shade without a cache of multipliers takes its float
// formula, whose bytes the multipliers reproduce exactly.
std::vector<uint8_t> WholeFrameOrder(const std::vector<uint8_t> &in, int w, int h,
                                     const Settings &s, double time)
{
    std::vector<uint8_t> out(in.size());
    const int x0 = static_cast<int>(FractionToPixel(s.left, w));
    const int y0 = static_cast<int>(FractionToPixel(s.top, h));
    const int aw = static_cast<int>(FractionToPixel(s.left + s.width, w)) - x0;
    const int ah = static_cast<int>(FractionToPixel(s.top + s.height, h)) - y0;
    const EffectView view = {out.data(), static_cast<ptrdiff_t>(w) * 4, 4, w, h, x0, y0, aw, ah};
    FrameRandom random;
    random.Seed(FrameRandom::KeyOf(time, SeedOf(s.seed)));
    const ConfinedRun run = {nullptr, &random, BlockSizeToPixels(s.block_size, w, h)};
    const std::vector<int> ids = IdsOf(s.effects);
    size_t first = 0;
    if (EffectById(ids[0])->confined == confined::VMirror) {
        VMirrorAreaCopy(in.data(), view);
        first = 1;
    } else {
        out = in;
    }
    for (size_t i = first; i < ids.size(); i++)
        EffectById(ids[i])->confined(view, run);
    return out;
}

// The plugin runs lists of confined effects band by band as it copies the
// host's frame: every such effect alone and in chains that mix bands of
// several grids (mosaic blocks, blind stripes), random effects, and effects
// that need the whole frame, and pixel rules copied through on the way in
// before other effects, give the bytes of the whole-frame order, into a
// separate output and in place, at sizes of one band and of many (odd widths,
// narrow and tall), with areas inside the frame and touching its edges.
TEST_F(PluginTest, BandsGiveTheBytesOfTheWholeFrameOrder)
{
    struct Case {
        std::string effects;
        double block_size;
    };
    std::vector<Case> cases;
    for (int id = 1; id <= kEffectIdCount; id++)
        if (EffectById(id)->confined)
            cases.push_back({std::to_string(id), 0});
    const Case chains[] = {
        {"12", 0.0625},           {"12 16", 0.02},          {"14 5 12 16 10 9", 0.0625},
        {"5 14 13 10", 0},        {"9 9 5 9", 0},           {"12 16 15 8 1 4", 0.03},
        {"2 12 9 11 16", 0.0625}, {"16 16 12 12 14", 0.05}, {"11 9 14 10 13", 0},
        {"8 12 16 1", 0.0625},    {"4 9 5 5", 0},           {"1 13 5", 0},
    };
    cases.insert(cases.end(), std::begin(chains), std::end(chains));
    const struct {
        double left, top, width, height;
    } areas[] = {
        {0, 0, 1, 1},           {0, 0, 0.6, 0.7},     {0.3, 0.45, 0.7, 0.55},
        {0.13, 0.21, 0.5, 0.6}, {0.2, 0.9, 0.8, 0.1},
    };
    const SizeCase sizes[] = {{1, 1}, {3, 2}, {97, 61}, {641, 150}, {33, 700}};
    for (const SizeCase &size : sizes) {
        const int w = size.width, h = size.height;
        Yuv420 frame(w, h);
        frame.FillPattern(6);
        const std::vector<uint8_t> in = HostFrame(frame);
        for (const auto &a : areas) {
            for (const Case &c : cases) {
                Settings s;
                s.effects = c.effects;
                s.block_size = c.block_size;
                s.seed = 0.25;
                s.left = a.left, s.top = a.top, s.width = a.width, s.height = a.height;
                const int64_t aw =
                    FractionToPixel(a.left + a.width, w) - FractionToPixel(a.left, w);
                const int64_t ah = FractionToPixel(a.top + a.height, h) - FractionToPixel(a.top, h);
                if (aw < 1 || ah < 1)
                    continue; // an area of no pixels stands for the whole frame
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " area " +
                             std::to_string(a.left) + " " + std::to_string(a.top) + " effects " +
                             c.effects);
                const std::vector<uint8_t> expected = WholeFrameOrder(in, w, h, s, 1040);
                EXPECT_TRUE(Run(in, w, h, s, 1040) == expected);
                EXPECT_TRUE(Run(in, w, h, s, 1040, true) == expected) << "in place";
            }
        }
    }
}

// The random effects draw from the instance's own generator, seeded for each
// frame from its time and the seed: a render repeats exactly, a frame comes
// out the same whether the frames before it were rendered or not (a seek),
// and another time or seed gives another pattern.
TEST_F(PluginTest, RandomEffectsRepeatForTheSameFrameTimeAndSeed)
{
    const int w = 160, h = 90, frames = 5;
    const std::vector<std::vector<uint8_t>> inputs = MovingHostFrames(w, h, frames);
    for (const char *effects : {"2", "9", "11", "2 9 11", "3 2"}) {
        SCOPED_TRACE(effects);
        Settings s;
        s.effects = effects;
        s.seed = 0.5;
        auto render = [&](int first) {
            f0r_instance_t instance = plugin_.construct(w, h);
            EXPECT_NE(instance, nullptr);
            ApplySettings(plugin_, instance, s);
            std::vector<std::vector<uint8_t>> out;
            for (int t = first; t < frames; t++) {
                out.emplace_back(inputs[t].size());
                plugin_.update(instance, t * 40.0,
                               reinterpret_cast<const uint32_t *>(inputs[t].data()),
                               reinterpret_cast<uint32_t *>(out.back().data()));
            }
            plugin_.destruct(instance);
            return out;
        };
        const auto first = render(0), second = render(0), after_seek = render(frames - 1);
        EXPECT_EQ(first, second);
        EXPECT_EQ(after_seek.front(), first.back());
        EXPECT_NE(first[0], inputs[0]);
        EXPECT_NE(Run(inputs[1], w, h, s, 40.0), Run(inputs[1], w, h, s, 80.0));
        Settings other = s;
        other.seed = 0.75;
        EXPECT_NE(Run(inputs[1], w, h, s, 40.0), Run(inputs[1], w, h, other, 40.0));
    }
}

// A seed from 0 to 1 stands for the whole seed 100000 times it (hosts such as
// GStreamer hold every number between 0 and 1); any other value is the seed
// itself, as it always was. Each value's snow is that of the generator seeded
// with its seed, and the seeds of the table give patterns of their own.
TEST_F(PluginTest, SeedsFromZeroToOneStandForWholeSeeds)
{
    const int w = 96, h = 64;
    const std::vector<uint8_t> in = MovingHostFrames(w, h, 1)[0];
    const struct {
        double value, seed;
    } cases[] = {{0, 0}, {0.00007, 7},  {0.5, 50000}, {1, 100000},
                 {7, 7}, {100000, 1e5}, {1.5, 1.5},   {-3, -3}};
    std::vector<std::vector<uint8_t>> patterns;
    for (const auto &c : cases) {
        Settings s;
        s.effects = "9";
        s.seed = c.value;
        const std::vector<uint8_t> out = Run(in, w, h, s, 40.0);
        std::vector<uint8_t> expected = BgrOf(in);
        const EffectView view = {
            expected.data(), static_cast<ptrdiff_t>(w) * 3, 3, w, h, 0, 0, w, h};
        FrameRandom random;
        random.Seed(FrameRandom::KeyOf(40.0, c.seed));
        const ConfinedRun run = {nullptr, &random, BlockSizeToPixels(0, w, h)};
        EffectById(9)->confined(view, run);
        EXPECT_EQ(BgrOf(out), expected) << c.value;
        patterns.push_back(out);
    }
    // 0.00007 and 7, 1 and 100000 are one seed each; the others all differ.
    EXPECT_EQ(patterns[1], patterns[4]);
    EXPECT_EQ(patterns[3], patterns[5]);
    for (size_t i : {0, 1, 2, 3, 6, 7})
        for (size_t j : {0, 1, 2, 3, 6, 7})
            if (i < j) {
                EXPECT_NE(patterns[i], patterns[j]) << cases[i].value << " " << cases[j].value;
            }
}

// The plugin neither reads nor changes the process-wide rand().
TEST_F(PluginTest, RandomEffectsLeaveRandAlone)
{
    const int w = 64, h = 48;
    Yuv420 frame(w, h);
    frame.FillPattern(0);
    const std::vector<uint8_t> in = HostFrame(frame);
    Settings s;
    s.effects = "2 9 11";
    srand(5);
    const int expected = rand();
    srand(5);
    const std::vector<uint8_t> once = Run(in, w, h, s, 0);
    EXPECT_EQ(rand(), expected);
    srand(99);
    EXPECT_EQ(Run(in, w, h, s, 0), once);
}

// With colour values the picture goes through YUV 4:2:0 for the engine's
// colour adjustment, and each pixel changes by what the adjustment changes in
// the picture converted back. The planes made from the host's BGR picture are
// the engine's up to rounding, and the difference cancels most of it: for
// even sizes the result stays within 45 dB of the engine's. At odd sizes the
// host picture's own last chroma column or row (libswscale's, which averages
// with bytes past the row) is not the engine's, so there only the sanitizer
// and the alpha are checked.
TEST_F(PluginTest, ColourAdjustmentFollowsTheEngine)
{
    const struct {
        const char *effects;
        double brightness, contrast, saturation;
    } cases[] = {
        {"", 0.7, 0.5, 0.5}, {"", 0.5, 0.35, 0.5}, {"", 0.5, 0.5, 0.9},
        {"", 0.4, 0.6, 0.2}, {"1", 0.7, 0.7, 0.7}, {"13 5", 0.3, 0.45, 1.0},
    };
    for (const SizeCase &size : kSizes) {
        const int w = size.width, h = size.height;
        Yuv420 frame(w, h);
        frame.FillPattern(5);
        const std::vector<uint8_t> in = HostFrame(frame);
        for (const auto &c : cases) {
            Settings s;
            s.effects = c.effects;
            s.brightness = c.brightness, s.contrast = c.contrast, s.saturation = c.saturation;
            Yuv420 copy = frame;
            EngineReference engine(w, h);
            std::vector<int> ids = IdsOf(c.effects);
            if (ids.empty())
                ids = {0}; // converts into the working picture, runs no effect
            engine.Configure(ids, ColourToEngine(c.brightness), ColourToEngine(c.contrast),
                             ColourToEngine(c.saturation), 0, 0, w, h);
            engine.Process(copy);
            const std::vector<uint8_t> out = Run(in, w, h, s);
            const double psnr =
                Psnr(BgrOf(out).data(), engine.WorkingPicture(), static_cast<size_t>(w) * h * 3);
            if (w % 2 == 0 && h % 2 == 0) {
                EXPECT_GE(psnr, 45.0)
                    << w << "x" << h << " effects '" << c.effects << "' b " << c.brightness << " c "
                    << c.contrast << " s " << c.saturation;
            }
            EXPECT_TRUE(AlphaKept(in, out));
        }
    }
}

// Gray stays gray: on ramps of every gray level (each row another phase, so
// that every 2x2 block of the colour path's 4:2:0 chroma holds several grays),
// a contrast or saturation change gives R = G = B in every pixel, and equal
// input grays give equal output grays. Neutral values give every pixel back
// as it was, on gray and on coloured ramps, with effects or without.
TEST_F(PluginTest, ColourChangesKeepGraysGrayAndNeutralValuesKeepEveryPixel)
{
    auto ramp = [](int w, int h, bool gray) {
        std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t *p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
                const uint8_t level = static_cast<uint8_t>(x + 37 * y);
                p[0] = level;
                p[1] = gray ? level : static_cast<uint8_t>(255 - level);
                p[2] = gray ? level : static_cast<uint8_t>(3 * x + y);
                p[3] = static_cast<uint8_t>(x ^ y);
            }
        return bgra;
    };
    const struct {
        double brightness, contrast, saturation;
    } changes[] = {{0.5, 0.5, 0.8}, {0.5, 0.5, 0.2}, {0.5, 0.5, 1.0},  {0.5, 0.5, 0.0},
                   {0.5, 0.7, 0.5}, {0.5, 0.3, 0.5}, {0.6, 0.65, 0.9}, {0.4, 1.0, 0.0}};
    for (const SizeCase &size : {SizeCase{256, 8}, SizeCase{257, 7}, SizeCase{31, 3}}) {
        const int w = size.width, h = size.height;
        const std::vector<uint8_t> gray = ramp(w, h, true);
        for (const auto &c : changes) {
            Settings s;
            s.brightness = c.brightness, s.contrast = c.contrast, s.saturation = c.saturation;
            for (const char *effects : {"", "13"}) {
                s.effects = effects;
                const std::vector<uint8_t> out = Run(gray, w, h, s);
                ASSERT_EQ(out.size(), gray.size());
                uint8_t level_of[256];
                bool seen[256] = {};
                int not_gray = 0, unequal = 0;
                for (size_t i = 0; i < out.size(); i += 4) {
                    not_gray += out[i] != out[i + 1] || out[i + 1] != out[i + 2];
                    if (effects[0])
                        continue; // the mirror moves pixels
                    unequal += seen[gray[i]] && level_of[gray[i]] != out[i];
                    seen[gray[i]] = true;
                    level_of[gray[i]] = out[i];
                }
                EXPECT_EQ(not_gray, 0)
                    << w << "x" << h << " effects '" << effects << "' b " << c.brightness << " c "
                    << c.contrast << " s " << c.saturation;
                EXPECT_EQ(unequal, 0) << w << "x" << h << " b " << c.brightness << " c "
                                      << c.contrast << " s " << c.saturation;
                EXPECT_TRUE(AlphaKept(gray, out));
            }
        }
        for (const bool is_gray : {true, false}) {
            const std::vector<uint8_t> in = ramp(w, h, is_gray);
            Settings neutral;
            EXPECT_EQ(Run(in, w, h, neutral), in) << w << "x" << h;
            neutral.effects = "5+5";
            EXPECT_EQ(Run(in, w, h, neutral), in) << w << "x" << h;
        }
    }
}

// The colour path's kernels give the plain kernels' bytes at every CPU level
// this processor has: widths around the vector steps (16 luma samples, 4
// chroma samples, 8 moved pixels) and odd ones, odd heights, on random pixels
// and on pixels of the extreme levels, whose sums are the largest; the move
// into a separate output and in place.
TEST(ColourPath, EveryCpuLevelGivesThePlainBytes)
{
    std::vector<unsigned> levels;
    for (const CpuLevel &level : kCpuLevels)
        if (level.flags && (level.flags & DetectedCpuFlags()) == level.flags)
            levels.push_back(level.flags);
    std::mt19937 random(19);
    for (int w : {1, 2, 6, 7, 8, 9, 14, 15, 16, 17, 31, 33, 64, 97}) {
        for (int h : {1, 2, 3, 6}) {
            const size_t pixels = static_cast<size_t>(w) * h;
            std::vector<uint8_t> bgra(pixels * 4), before(pixels * 3), after(pixels * 3);
            for (int pattern = 0; pattern < 2; pattern++) {
                for (std::vector<uint8_t> *bytes : {&bgra, &before, &after})
                    for (uint8_t &byte : *bytes)
                        byte = static_cast<uint8_t>(pattern ? (random() & 1) * 255 : random());
                auto convert = [&](unsigned flags) {
                    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
                    std::vector<uint8_t> planes(pixels + 2 * cw * ch);
                    AVPicture yuv = {};
                    yuv.data[0] = planes.data();
                    yuv.data[1] = yuv.data[0] + pixels;
                    yuv.data[2] = yuv.data[1] + static_cast<size_t>(cw) * ch;
                    yuv.linesize[0] = w;
                    yuv.linesize[1] = yuv.linesize[2] = cw;
                    BgraToYuv420(bgra.data(), static_cast<ptrdiff_t>(w) * 4, w, h, &yuv,
                                 DspFor<ColourPathDsp, InitColourPathDsp>(flags));
                    return planes;
                };
                auto move = [&](unsigned flags, bool in_place) {
                    std::vector<uint8_t> out = in_place ? bgra : std::vector<uint8_t>(bgra.size());
                    DspFor<ColourPathDsp, InitColourPathDsp>(flags).move(
                        in_place ? out.data() : bgra.data(), before.data(), after.data(),
                        out.data(), static_cast<int>(pixels));
                    return out;
                };
                const std::vector<uint8_t> planes = convert(0), moved = move(0, false);
                EXPECT_EQ(move(0, true), moved);
                for (unsigned flags : levels) {
                    SCOPED_TRACE("flags " + std::to_string(flags) + " " + std::to_string(w) + "x" +
                                 std::to_string(h) + " pattern " + std::to_string(pattern));
                    EXPECT_EQ(convert(flags), planes);
                    EXPECT_EQ(move(flags, false), moved);
                    EXPECT_EQ(move(flags, true), moved);
                }
            }
        }
    }
}

// An odd width through the colour adjustment: on a picture of one colour whose
// rows start with a pixel of another, the last column comes back as the
// middle of the row does. Its chroma comes from the row's last pixel alone and
// is adjusted like every other column.
TEST_F(PluginTest, OddWidthColourAdjustmentReachesTheLastColumn)
{
    const int w = 97, h = 61;
    std::vector<uint8_t> in(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &in[(static_cast<size_t>(y) * w + x) * 4];
            const uint8_t colour[4] = {40, 150, 90, 255}, first[4] = {230, 20, 200, 255};
            std::memcpy(p, x == 0 ? first : colour, 4);
        }
    Settings s;
    s.contrast = 0.6;
    s.saturation = 0.8;
    const std::vector<uint8_t> out = Run(in, w, h, s);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NE(out, in);
    for (int y = 0; y < h; y++) {
        const uint8_t *row = &out[static_cast<size_t>(y) * w * 4];
        ASSERT_EQ(0, std::memcmp(row + 4 * (w - 1), row + 4 * (w / 2), 4)) << "row " << y;
    }
}

TEST_F(PluginTest, WorksInPlaceAndCopiesWhenThereIsNothingToDo)
{
    const int w = 97, h = 33;
    Yuv420 frame(w, h);
    frame.FillPattern(1);
    const std::vector<uint8_t> in = HostFrame(frame);

    Settings nothing;
    EXPECT_EQ(Run(in, w, h, nothing), in);

    for (const char *effects : {"", "4 13 12"}) {
        Settings s;
        s.effects = effects;
        s.saturation = 0.8;
        const std::vector<uint8_t> separate = Run(in, w, h, s);
        f0r_instance_t instance = plugin_.construct(w, h);
        ASSERT_NE(instance, nullptr);
        ApplySettings(plugin_, instance, s);
        std::vector<uint8_t> frame_buffer = in;
        plugin_.update(instance, 0.0, reinterpret_cast<const uint32_t *>(frame_buffer.data()),
                       reinterpret_cast<uint32_t *>(frame_buffer.data()));
        plugin_.destruct(instance);
        EXPECT_EQ(frame_buffer, separate) << effects;
    }
}

// Settings changed between frames hold from the next frame on; a refused
// effect list keeps the one in force, a refused area gives the whole frame.
TEST_F(PluginTest, ParameterChangesApplyToTheNextFrame)
{
    const int w = 160, h = 96;
    Yuv420 frame(w, h);
    frame.FillPattern(2);
    const std::vector<uint8_t> in = HostFrame(frame);
    auto reference = [&](const std::vector<int> &ids, int left, int top, int aw, int ah) {
        Yuv420 copy = frame;
        EngineReference engine(w, h);
        engine.Configure(ids, 0, 0, 0, left, top, aw, ah);
        engine.Process(copy);
        const uint8_t *p = engine.WorkingPicture();
        return std::vector<uint8_t>(p, p + static_cast<size_t>(w) * h * 3);
    };

    f0r_instance_t instance = plugin_.construct(w, h);
    ASSERT_NE(instance, nullptr);
    std::vector<uint8_t> out(in.size());
    auto update = [&] {
        plugin_.update(instance, 0.0, reinterpret_cast<const uint32_t *>(in.data()),
                       reinterpret_cast<uint32_t *>(out.data()));
    };

    plugin_.SetString(instance, 0, "5");
    update();
    EXPECT_EQ(BgrOf(out), reference({5}, 0, 0, w, h));

    plugin_.SetString(instance, 0, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 4");
    update();
    EXPECT_EQ(BgrOf(out), reference({5}, 0, 0, w, h)) << "a refused list keeps the previous";

    plugin_.SetString(instance, 0, "16+15");
    plugin_.SetDouble(instance, 4, 0.5);
    plugin_.SetDouble(instance, 6, 0.25);
    update();
    EXPECT_EQ(BgrOf(out), reference({16, 15}, 80, 0, 40, h));

    // As in the hook, a width of 0 stands for the frame's width, here giving an
    // area that ends past the right edge: the whole frame.
    plugin_.SetDouble(instance, 6, 0.0);
    update();
    EXPECT_EQ(BgrOf(out), reference({16, 15}, 0, 0, w, h));

    // The lower half; a height of 0 below a top of 0.5 is the frame's height
    // again, which does not fit.
    plugin_.SetDouble(instance, 4, 0.0);
    plugin_.SetDouble(instance, 5, 0.5);
    plugin_.SetDouble(instance, 6, 1.0);
    plugin_.SetDouble(instance, 7, 0.5);
    update();
    EXPECT_EQ(BgrOf(out), reference({16, 15}, 0, 48, w, 48));
    plugin_.SetDouble(instance, 7, 0.0);
    update();
    EXPECT_EQ(BgrOf(out), reference({16, 15}, 0, 0, w, h));

    plugin_.SetDouble(instance, 5, NAN);
    update();
    EXPECT_EQ(BgrOf(out), reference({16, 15}, 0, 0, w, h));

    plugin_.SetString(instance, 0, "");
    update();
    EXPECT_EQ(out, in);
    plugin_.destruct(instance);
}

// Instances share no state: two of them with different settings, each on its
// own thread, give what each gives alone.
TEST_F(PluginTest, InstancesOnSeveralThreadsKeepTheirOwnState)
{
    const int w = 200, h = 120, frames = 12;
    const std::vector<std::vector<uint8_t>> inputs = MovingHostFrames(w, h, frames);
    Settings a;
    a.effects = "4 13 6";
    a.contrast = 0.7;
    Settings b;
    b.effects = "12,15,3";
    b.left = 0.2, b.top = 0.3, b.width = 0.5, b.height = 0.5;
    b.saturation = 0.2;
    Settings c;
    c.effects = "2 9 11 13";
    c.seed = 7;
    Settings d;
    d.effects = "11 2";
    d.left = 0.5, d.width = 0.5;

    auto run_stream = [&](const Settings &s, std::vector<std::vector<uint8_t>> &outputs) {
        f0r_instance_t instance = plugin_.construct(w, h);
        ASSERT_NE(instance, nullptr);
        ApplySettings(plugin_, instance, s);
        for (size_t t = 0; t < inputs.size(); t++) {
            outputs.emplace_back(inputs[t].size());
            plugin_.update(instance, 40.0 * t, reinterpret_cast<const uint32_t *>(inputs[t].data()),
                           reinterpret_cast<uint32_t *>(outputs.back().data()));
        }
        plugin_.destruct(instance);
    };
    const Settings settings[] = {a, b, c, d, c};
    std::vector<std::vector<uint8_t>> alone[5], threaded[5];
    for (int i = 0; i < 5; i++)
        run_stream(settings[i], alone[i]);
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; i++)
        threads.emplace_back([&, i] { run_stream(settings[i], threaded[i]); });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(threaded[i], alone[i]) << "instance " << i;
}

} // namespace
