// Configure, Process and Release driven as a host drives them, compared with
// the engine called directly with the settings Configure should hand on.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "effect_registry.h"
#include "hook_module.h"

namespace {

// The words of a 64x48 instance, followed by more.
std::vector<std::string> Sized(std::vector<std::string> more, int width = 64, int height = 48)
{
    std::vector<std::string> words{"-width", std::to_string(width), "-height",
                                   std::to_string(height)};
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

EngineSettings Engine(int width = 64, int height = 48)
{
    EngineSettings s;
    s.width = width;
    s.height = height;
    return s;
}

std::string Joined(const std::vector<std::string> &words)
{
    std::string text;
    for (auto &w : words)
        text += "[" + w + "]";
    return text;
}

class HookEntryTest : public HookTest {
protected:
    // Configures an instance with words, processes frame with it, releases
    // it, and compares the frame with the engine run directly with s.
    void ExpectLikeEngine(const std::vector<std::string> &words, const EngineSettings &s,
                          HostFrame &frame, unsigned seed = 1)
    {
        std::vector<uint8_t> expected;
        WithinOneSecond([&] {
            frame.Fill(seed);
            std::srand(1);
            expected = EngineReference(frame, s);
            void *instance = ConfigureOk(words);
            std::srand(1);
            m.Process(instance, frame.picture(), frame.pix_fmt(), frame.width(), frame.height(), 0);
            m.Release(instance);
        });
        EXPECT_EQ(frame.Samples(), expected)
            << Joined(words) << " on " << frame.width() << "x" << frame.height();
        EXPECT_TRUE(frame.PaddingIntact());
        EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
    }
};

TEST_F(HookEntryTest, PlainSizeLeavesFramesAsTheyWere)
{
    std::vector<std::string> all{ModulePath(), "-width", "640", "-height", "480"};
    ArgVector args(all);
    void *instance = nullptr;
    StderrCapture capture;
    const int result = m.Configure(&instance, args.argc(), args.argv());
    EXPECT_EQ(capture.Finish(), "Called with argc=5\n");
    EXPECT_EQ(result, 0);
    ASSERT_NE(instance, nullptr);

    HostFrame frame(AV_PIX_FMT_YUV420P, 640, 480, 64);
    frame.Fill(3);
    const std::vector<uint8_t> before = frame.Samples();
    for (int64_t pts : {0, 1, -5})
        m.Process(instance, frame.picture(), AV_PIX_FMT_YUV420P, 640, 480, pts);
    EXPECT_EQ(frame.Samples(), before);
    EXPECT_TRUE(frame.PaddingIntact());
    m.Release(instance);
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
}

TEST_F(HookEntryTest, BadWordEndsTheProcessBeforeAnything)
{
    ChildResult r = RunInChild([&] {
        void *instance = nullptr;
        std::vector<std::string> all{ModulePath(), "-width", "64", "-bogus"};
        ArgVector args(all);
        m.Configure(&instance, args.argc(), args.argv());
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(ModulePath()) + ": unrecognized option '-bogus'\n");
}

TEST_F(HookEntryTest, ColourValuesReachTheEngineDoubled)
{
    struct Case {
        std::vector<std::string> words;
        int brightness, contrast, saturation;
    };
    const Case cases[] = {
        {{"-brightness", "10"}, 20, 0, 0},
        {{"-contrast", "15", "-saturation", "-20"}, 0, 30, -40},
        {{"-brightness", "-3", "-contrast", "-60", "-saturation", "45"}, -6, -120, 90},
        // Plain 32-bit doubling, wrapping, with no clamping.
        {{"-brightness", "2000000000", "-contrast", "-1500000000", "-saturation", "1073741824"},
         -294967296,
         1294967296,
         INT_MIN},
    };
    for (const Case &c : cases) {
        EngineSettings s = Engine();
        s.brightness = c.brightness;
        s.contrast = c.contrast;
        s.saturation = c.saturation;
        HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 32);
        ExpectLikeEngine(Sized(c.words), s, frame);
        m.Unload();
        ASSERT_TRUE(m.Load());
    }
    // The comparison tells doubled from plain values.
    HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 0);
    frame.Fill(1);
    EngineSettings plain = Engine(), doubled = Engine();
    plain.brightness = 10;
    doubled.brightness = 20;
    EXPECT_NE(EngineReference(frame, plain), EngineReference(frame, doubled));
}

TEST_F(HookEntryTest, EffectListFromTheText)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<int> effects;
    };
    std::string eighteen;
    for (int i = 0; i < 17; i++)
        eighteen += "3,";
    eighteen += "6";
    const Case cases[] = {
        // No text: the whole list, as far as the count goes.
        {{"-effectcount", "17"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {{"-effectarray", "", "-effectcount", "2"}, {1, 2}},
        {{"-effectarray", "12,13,14", "-effectcount", "2"}, {12, 13}},
        {{"-effectarray", "6,3,7", "-effectcount", "3"}, {6, 3, 7}},
        {{"-effectarray", " 3, 6", "-effectcount", "2"}, {3, 6}},
        // Empty and non-numeric pieces give 0; a trailing comma adds one.
        {{"-effectarray", "7,,3,", "-effectcount", "4"}, {7, 0, 3, 0}},
        {{"-effectarray", "x3,6", "-effectcount", "2"}, {0, 6}},
        // More count than pieces: the rest of the list is 0.
        {{"-effectarray", "6", "-effectcount", "3"}, {6, 0, 0}},
        // Only the first 17 pieces are read.
        {{"-effectarray", eighteen, "-effectcount", "17"},
         {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        // Ids the engine skips.
        {{"-effectarray", std::to_string(kEffectIdCount + 1) + ",-1,0", "-effectcount", "3"},
         {kEffectIdCount + 1, -1, 0}},
        // No count, or one the engine refuses: no effect and no conversion.
        {{"-effectarray", "6,3"}, {}},
        {{"-effectarray", "6,3", "-effectcount", "18"}, {}},
        {{"-effectarray", "6,3", "-effectcount", "-1"}, {}},
    };
    for (const Case &c : cases) {
        EngineSettings s = Engine();
        s.effects = c.effects;
        HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 16);
        ExpectLikeEngine(Sized(c.words), s, frame);
        m.Unload();
        ASSERT_TRUE(m.Load());
    }
    // The comparison tells one order of effects from another.
    HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 0);
    frame.Fill(1);
    EngineSettings a = Engine(), b = Engine();
    a.effects = {6, 3};
    b.effects = {3, 6};
    EXPECT_NE(EngineReference(frame, a), EngineReference(frame, b));
}

// A host may give an instance whose effects draw nothing at random a frame
// of zeros before its first frame, so that the conversions are made and the
// pictures touched before the frames come (vhook-transcode does, for each
// copy of such a hook). That frame changes nothing after it: for every
// effect outside the random family, alone, in an area and with the colour
// words, the frame after it is the frame a freshly loaded module gives.
TEST_F(HookEntryTest, FrameOfZerosFirstChangesNothingAfter)
{
    std::vector<std::vector<std::string>> cases;
    for (const EffectInfo &e : kEffectRegistry) {
        if (e.id <= 0 || e.family == EffectFamily::kRandom)
            continue;
        const std::string id = std::to_string(e.id);
        cases.push_back({"-effectcount", "1", "-effectarray", id});
        cases.push_back({"-effectcount", "1", "-effectarray", id, "-eleft", "9", "-etop", "7",
                         "-ewidth", "33", "-eheight", "21"});
    }
    cases.push_back({"-effectcount", "2", "-effectarray", "13,5", "-brightness", "10",
                     "-contrast", "20", "-saturation", "-20"});
    const auto processed = [&](const std::vector<std::string> &words, bool zeros_first) {
        m.Unload();
        EXPECT_TRUE(m.Load());
        HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 16);
        WithinOneSecond([&] {
            void *instance = ConfigureOk(Sized(words));
            if (zeros_first) {
                HostFrame zeros(AV_PIX_FMT_YUV420P, 64, 48, 16);
                AVPicture *z = zeros.picture();
                for (int p = 0; p < zeros.planes(); p++)
                    for (int y = 0; y < zeros.rows(p); y++)
                        std::memset(z->data[p] + y * z->linesize[p], 0, zeros.row_bytes(p));
                m.Process(instance, z, zeros.pix_fmt(), 64, 48, 0);
            }
            frame.Fill(3);
            m.Process(instance, frame.picture(), frame.pix_fmt(), 64, 48, 40000);
            m.Release(instance);
        });
        return frame.Samples();
    };
    for (const std::vector<std::string> &words : cases)
        EXPECT_EQ(processed(words, true), processed(words, false)) << Joined(words);
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
}

TEST_F(HookEntryTest, EffectAreaWithFrameSizeForZero)
{
    struct Case {
        std::vector<std::string> words;
        bool set_area;
        int left, top, width, height;
    };
    const Case cases[] = {
        {{"-eleft", "9", "-etop", "5", "-ewidth", "16", "-eheight", "8"}, true, 9, 5, 16, 8},
        // A width or height of 0 stands for the frame's.
        {{"-etop", "4", "-eheight", "8"}, true, 0, 4, 64, 8},
        {{"-eleft", "3", "-ewidth", "20", "-eheight", "0"}, true, 3, 0, 20, 48},
        // Areas the engine refuses leave the whole frame.
        {{"-eleft", "10"}, false, 0, 0, 0, 0},
        {{"-ewidth", "-5"}, false, 0, 0, 0, 0},
        {{"-etop", "40", "-eheight", "9"}, false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = c.words;
        for (const char *w : {"-effectarray", "6,3", "-effectcount", "2"})
            words.push_back(w);
        EngineSettings s = Engine();
        s.effects = {6, 3};
        s.set_area = c.set_area;
        s.left = c.left;
        s.top = c.top;
        s.area_width = c.width;
        s.area_height = c.height;
        HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 16);
        ExpectLikeEngine(Sized(words), s, frame);
        m.Unload();
        ASSERT_TRUE(m.Load());
    }
}

// -blocksize reaches the engine's mosaic; 0, a negative block (which the
// engine refuses) and a word that is no number leave the mosaic's own rule.
TEST_F(HookEntryTest, MosaicBlockSize)
{
    const struct {
        const char *word;
        int block; // what the engine is given, 0 for nothing
    } cases[] = {{"16", 16}, {"7", 7}, {"0", 0}, {"-4", 0}, {"x", 0}, {"100000", 100000}};
    for (const auto &c : cases) {
        EngineSettings s = Engine(96, 64);
        s.effects = {12};
        s.mosaic_block = c.block;
        HostFrame frame(AV_PIX_FMT_YUV420P, 96, 64, 16);
        ExpectLikeEngine(
            Sized({"-effectcount", "1", "-effectarray", "12", "-blocksize", c.word}, 96, 64), s,
            frame);
        m.Unload();
        ASSERT_TRUE(m.Load());
    }
}

TEST_F(HookEntryTest, OtherFormatsAndOddSizes)
{
    const std::vector<std::string> settings{"-brightness",  "6", "-contrast",    "5",
                                            "-saturation",  "8", "-effectarray", "6,3",
                                            "-effectcount", "2"};
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA,
                                     AV_PIX_FMT_YUV422P, AV_PIX_FMT_BGR24, AV_PIX_FMT_NV12};
    const int sizes[][2] = {{64, 48}, {65, 48}, {321, 241}, {854, 480}};
    for (AVPixelFormat pix_fmt : formats)
        for (const auto &size : sizes)
            for (int extra : {0, 24}) {
                EngineSettings s = Engine(size[0], size[1]);
                s.brightness = 12;
                s.contrast = 10;
                s.saturation = 16;
                // Moved from a temporary: GCC 12 warns falsely (-Wnonnull) on
                // assigning the braced list here.
                s.effects = std::vector<int>{6, 3};
                HostFrame frame(pix_fmt, size[0], size[1], extra);
                SCOPED_TRACE(testing::Message() << "format " << pix_fmt << " extra " << extra);
                ExpectLikeEngine(Sized(settings, size[0], size[1]), s, frame);
                m.Unload();
                ASSERT_TRUE(m.Load());
            }
}

// YUV420P frames whose planes hold their samples and nothing more, each plane
// ending at an unreadable page: the engine's conversions would reach past
// them, so the module works on a padded copy, with the very same result.
TEST_F(HookEntryTest, ExactlySizedYuvFrames)
{
    const int sizes[][2] = {{1, 1},  {2, 2},   {3, 3},   {5, 3},
                            {17, 9}, {65, 49}, {97, 61}, {853, 479}};
    for (const auto &size : sizes) {
        EngineSettings s = Engine(size[0], size[1]);
        s.contrast = 20;
        s.saturation = -40;
        s.effects = {5, 13};
        HostFrame frame(AV_PIX_FMT_YUV420P, size[0], size[1]);
        ExpectLikeEngine(Sized({"-contrast", "10", "-saturation", "-20", "-effectarray", "5,13",
                                "-effectcount", "2"},
                               size[0], size[1]),
                         s, frame);
        m.Unload();
        ASSERT_TRUE(m.Load());
    }
}

// A frame stored bottom-up, its line sizes negative and its plane pointers at
// the top rows, shown in memory's last rows: it gets the colour adjustment and
// the effects as the same picture stored top-down does.
TEST_F(HookEntryTest, BottomUpFramesAsTopDownOnes)
{
    const std::vector<std::string> words = Sized(
        {"-brightness", "5", "-saturation", "30", "-effectarray", "10,14", "-effectcount", "2"}, 65,
        49);
    EngineSettings s = Engine(65, 49);
    s.brightness = 10;
    s.saturation = 60;
    s.effects = {10, 14};
    for (AVPixelFormat pix_fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24}) {
        SCOPED_TRACE(testing::Message() << "format " << pix_fmt);
        HostFrame stored(pix_fmt, 65, 49, 32), shown(pix_fmt, 65, 49, 32);
        stored.Fill(4);
        // shown holds the rows of stored in the order they are shown.
        AVPicture bottom_up = *stored.picture();
        for (int p = 0; p < stored.planes(); p++) {
            const ptrdiff_t linesize = stored.picture()->linesize[p];
            bottom_up.data[p] += linesize * (stored.rows(p) - 1);
            bottom_up.linesize[p] = static_cast<int>(-linesize);
            for (int y = 0; y < stored.rows(p); y++)
                std::memcpy(shown.picture()->data[p] + shown.picture()->linesize[p] * y,
                            bottom_up.data[p] + bottom_up.linesize[p] * y,
                            static_cast<size_t>(stored.row_bytes(p)));
        }
        std::vector<uint8_t> expected;
        WithinOneSecond([&] {
            stored.Fill(4); // a second try starts from the same frame
            expected = EngineReference(shown, s);
            void *instance = ConfigureOk(words);
            m.Process(instance, &bottom_up, pix_fmt, 65, 49, 0);
            m.Release(instance);
        });
        for (int p = 0; p < stored.planes(); p++)
            for (int y = 0; y < stored.rows(p); y++)
                std::memcpy(shown.picture()->data[p] + shown.picture()->linesize[p] * y,
                            bottom_up.data[p] + bottom_up.linesize[p] * y,
                            static_cast<size_t>(stored.row_bytes(p)));
        EXPECT_EQ(shown.Samples(), expected);
        EXPECT_TRUE(stored.PaddingIntact());
        EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
        m.Unload();
        ASSERT_TRUE(m.Load());
    }
}

// The last chroma sample of an odd width comes from the row's last pixel
// alone: on a picture of one colour whose rows start with a pixel of another,
// the last column comes back as the colour, like the middle of the row.
TEST_F(HookEntryTest, OddWidthPackedFramesKeepTheirLastColumn)
{
    for (AVPixelFormat pix_fmt : {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGBA}) {
        SCOPED_TRACE(testing::Message() << "format " << pix_fmt);
        const int w = 97, h = 61;
        HostFrame frame(pix_fmt, w, h, 8);
        frame.Fill(1);
        const int pixel = frame.row_bytes(0) / w;
        for (int y = 0; y < h; y++) {
            uint8_t *row = frame.picture()->data[0] + frame.picture()->linesize[0] * y;
            for (int x = 0; x < w; x++)
                for (int c = 0; c < pixel; c++)
                    row[pixel * x + c] = static_cast<uint8_t>(x == 0 ? 240 - 100 * c : 40 + 60 * c);
        }
        void *instance = ConfigureOk(Sized({}, w, h));
        m.Process(instance, frame.picture(), pix_fmt, w, h, 0);
        m.Release(instance);
        for (int y = 0; y < h; y++) {
            const uint8_t *row = frame.picture()->data[0] + frame.picture()->linesize[0] * y;
            ASSERT_EQ(0, std::memcmp(row + pixel * (w - 1), row + pixel * (w / 2), pixel))
                << "row " << y;
        }
    }
}

TEST_F(HookEntryTest, LargerFramesGetTheTopLeftPart)
{
    for (AVPixelFormat pix_fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24}) {
        EngineSettings s = Engine();
        s.brightness = 20;
        s.effects = {6};
        HostFrame frame(pix_fmt, 80, 60, 16);
        ExpectLikeEngine(Sized({"-brightness", "10", "-effectarray", "6", "-effectcount", "1"}), s,
                         frame);
        m.Unload();
        ASSERT_TRUE(m.Load());
    }
}

TEST_F(HookEntryTest, SettingsCarryOverToTheNextConfigure)
{
    void *first = ConfigureOk(Sized({"-brightness", "10"}));
    HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 16);
    EngineSettings s = Engine();
    s.brightness = 20;
    s.contrast = 10;
    ExpectLikeEngine({"-contrast", "5"}, s, frame);
    m.Release(first);
}

TEST_F(HookEntryTest, HookContextAllocationFails)
{
    int sentinel = 0;
    void *instance = &sentinel;
    av_max_alloc(8);
    const int result = Configure(&instance, Sized({}));
    av_max_alloc(INT_MAX);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Cannot allocate the hook context\n"});

    // What a host may go on to do with the empty slot is harmless.
    HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 0);
    frame.Fill(1);
    const std::vector<uint8_t> before = frame.Samples();
    m.Process(instance, frame.picture(), AV_PIX_FMT_YUV420P, 64, 48, 0);
    m.Release(instance);
    EXPECT_EQ(frame.Samples(), before);
}

TEST_F(HookEntryTest, EngineContextFailureIsReported)
{
    struct Case {
        std::vector<std::string> words;
        const char *size;
    };
    const Case cases[] = {
        {{}, "0x0"},
        {{"-width", "64"}, "64x0"},
        {{"-width", "-4", "-height", "48"}, "-4x48"},
        {{"-width", "100000", "-height", "100000"}, "100000x100000"},
    };
    for (const Case &c : cases) {
        void *instance = nullptr;
        EXPECT_EQ(Configure(&instance, c.words), -1) << c.size;
        // The instance stays, so that Release frees it.
        ASSERT_NE(instance, nullptr);
        // libavutil may name the size first.
        const std::vector<std::string> errors = TakeErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), std::string("Cannot create the video effect context for ") +
                                     c.size + " frames (check -width and -height)\n");

        HostFrame yuv(AV_PIX_FMT_YUV420P, 64, 48, 16);
        yuv.Fill(1);
        const std::vector<uint8_t> before = yuv.Samples();
        m.Process(instance, yuv.picture(), AV_PIX_FMT_YUV420P, 64, 48, 0);
        EXPECT_EQ(yuv.Samples(), before);
        // Frames of other formats still go through the conversions.
        HostFrame rgb(AV_PIX_FMT_RGB24, 64, 48);
        rgb.Fill(1);
        m.Process(instance, rgb.picture(), AV_PIX_FMT_RGB24, 64, 48, 0);
        EXPECT_TRUE(rgb.PaddingIntact());
        // Nothing more is reported, but for frames smaller than configured.
        for (const std::string &error : TakeErrors())
            EXPECT_EQ(error.rfind("Frame of 64x48 is smaller", 0), 0u) << c.size << ": " << error;
        m.Release(instance);
        m.Unload();
        ASSERT_TRUE(m.Load());
    }
}

TEST_F(HookEntryTest, NullInstanceIsIgnored)
{
    HostFrame frame(AV_PIX_FMT_RGB24, 64, 48);
    frame.Fill(1);
    const std::vector<uint8_t> before = frame.Samples();
    m.Process(nullptr, frame.picture(), AV_PIX_FMT_RGB24, 64, 48, 0);
    m.Release(nullptr);
    EXPECT_EQ(frame.Samples(), before);
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
}

TEST_F(HookEntryTest, SmallerFramesPassUntouchedWithOneError)
{
    const std::vector<std::string> words =
        Sized({"-brightness", "30", "-effectarray", "6", "-effectcount", "1"});
    void *first = ConfigureOk(words);
    void *second = ConfigureOk(words);
    const struct {
        AVPixelFormat pix_fmt;
        int width, height;
    } frames[] = {{AV_PIX_FMT_YUV420P, 32, 48},
                  {AV_PIX_FMT_RGB24, 64, 40},
                  {AV_PIX_FMT_YUV420P, 63, 47},
                  {AV_PIX_FMT_BGRA, 1, 1}};
    for (void *instance : {first, second}) {
        for (const auto &f : frames) {
            HostFrame frame(f.pix_fmt, f.width, f.height);
            frame.Fill(2);
            const std::vector<uint8_t> before = frame.Samples();
            m.Process(instance, frame.picture(), f.pix_fmt, f.width, f.height, 0);
            EXPECT_EQ(frame.Samples(), before) << f.width << "x" << f.height;
        }
        EXPECT_EQ(TakeErrors(),
                  std::vector<std::string>{"Frame of 32x48 is smaller than the configured 64x48; "
                                           "passing such frames through unchanged\n"});
    }
    // A frame of the configured size is still processed.
    HostFrame frame(AV_PIX_FMT_YUV420P, 64, 48, 0);
    frame.Fill(2);
    const std::vector<uint8_t> before = frame.Samples();
    m.Process(first, frame.picture(), AV_PIX_FMT_YUV420P, 64, 48, 0);
    EXPECT_NE(frame.Samples(), before);
    m.Release(first);
    m.Release(second);
}

TEST_F(HookEntryTest, TemporaryPictureAllocationFails)
{
    void *instance = ConfigureOk(Sized({"-brightness", "30"}));
    HostFrame frame(AV_PIX_FMT_RGB24, 64, 48);
    frame.Fill(4);
    const std::vector<uint8_t> before = frame.Samples();
    av_max_alloc(1000);
    m.Process(instance, frame.picture(), AV_PIX_FMT_RGB24, 64, 48, 0);
    av_max_alloc(INT_MAX);
    EXPECT_EQ(frame.Samples(), before);
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{
                                "Cannot allocate the temporary picture for a 64x48 frame\n"});
    // The next frame is processed.
    m.Process(instance, frame.picture(), AV_PIX_FMT_RGB24, 64, 48, 0);
    EXPECT_NE(frame.Samples(), before);
    m.Release(instance);
}

bool Contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(HookEntryTest, MissingConversionsLeaveTheFrame)
{
    void *instance =
        ConfigureOk(Sized({"-brightness", "30", "-effectarray", "6", "-effectcount", "1"}));
    // Formats libswscale cannot read, among them numbers no format has (on
    // which libswscale itself would abort): the frame is not even looked at.
    HostFrame yuv(AV_PIX_FMT_YUV420P, 64, 48);
    yuv.Fill(5);
    const std::vector<uint8_t> yuv_before = yuv.Samples();
    for (int pix_fmt :
         {int{AV_PIX_FMT_VAAPI}, int{AV_PIX_FMT_NONE}, int{AV_PIX_FMT_NB}, 9999, -2, INT_MIN}) {
        for (int i = 0; i < 2; i++) {
            m.Process(instance, yuv.picture(), pix_fmt, 64, 48, 0);
            EXPECT_EQ(TakeErrors(),
                      std::vector<std::string>{"Cannot initialize the toRGB conversion context\n"})
                << pix_fmt;
        }
    }
    EXPECT_EQ(yuv.Samples(), yuv_before);

    // A format it reads but cannot write: the engine's work is dropped.
    ASSERT_TRUE(sws_isSupportedInput(AV_PIX_FMT_PAL8));
    ASSERT_FALSE(sws_isSupportedOutput(AV_PIX_FMT_PAL8));
    HostFrame pal(AV_PIX_FMT_PAL8, 64, 48);
    pal.Fill(5);
    const std::vector<uint8_t> pal_before = pal.Samples();
    for (int i = 0; i < 2; i++) {
        m.Process(instance, pal.picture(), AV_PIX_FMT_PAL8, 64, 48, 0);
        EXPECT_TRUE(Contains(TakeErrors(), "Cannot initialize the fromRGB conversion context\n"));
    }
    EXPECT_EQ(pal.Samples(), pal_before);

    // Frames of a good format are processed afterwards.
    HostFrame rgb(AV_PIX_FMT_RGB24, 64, 48);
    rgb.Fill(5);
    const std::vector<uint8_t> rgb_before = rgb.Samples();
    m.Process(instance, rgb.picture(), AV_PIX_FMT_RGB24, 64, 48, 0);
    EXPECT_NE(rgb.Samples(), rgb_before);
    m.Release(instance);
}

} // namespace
