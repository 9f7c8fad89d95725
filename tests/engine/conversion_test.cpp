// The picture layer and ProcessFrame's conversions into the working picture
// and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

#include "test_pattern.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#include "effect_registry.h"
#include "packed_conversion.h"
#include "padded_picture.h"
#include "videoeffect.h"
#include "videoeffect_conversion.h"

namespace {

TEST(AvPicture, SizesAndLayoutArePacked)
{
    EXPECT_EQ(avpicture_get_size(AV_PIX_FMT_YUV420P, 321, 241), 321 * 241 + 2 * 161 * 121);
    EXPECT_EQ(avpicture_get_size(AV_PIX_FMT_BGR24, 65, 3), 65 * 3 * 3);
    EXPECT_LT(avpicture_get_size(AV_PIX_FMT_BGR24, -1, 3), 0);

    std::vector<uint8_t> buffer(321 * 241 * 2);
    AVPicture picture;
    ASSERT_EQ(avpicture_fill(&picture, buffer.data(), AV_PIX_FMT_YUV420P, 321, 241),
              321 * 241 + 2 * 161 * 121);
    EXPECT_EQ(picture.data[0], buffer.data());
    EXPECT_EQ(picture.linesize[0], 321);
    EXPECT_EQ(picture.linesize[1], 161);
    EXPECT_EQ(picture.data[1], buffer.data() + 321 * 241);
    EXPECT_EQ(picture.data[2], picture.data[1] + 161 * 121);
}

TEST(AvPicture, AllocZeroesTheBufferAndItsSlackAndFreeClears)
{
    for (int width = 1; width <= 70; width++) {
        AVPicture picture;
        ASSERT_EQ(avpicture_alloc(&picture, AV_PIX_FMT_BGR24, width, 5), 0);
        ASSERT_EQ(picture.linesize[0], width * 3) << "rows must be packed";
        const int size = avpicture_get_size(AV_PIX_FMT_BGR24, width, 5);
        for (int i = 0; i < size + kPictureSlack; i++)
            ASSERT_EQ(picture.data[0][i], 0);
        avpicture_free(&picture);
        EXPECT_EQ(picture.data[0], nullptr);
    }
    AVPicture bad;
    EXPECT_LT(avpicture_alloc(&bad, AV_PIX_FMT_BGR24, 0, 5), 0);
    EXPECT_EQ(bad.data[0], nullptr);
}

TEST(WorkingPicture, RowsArePackedForEveryWidth)
{
    for (int width = 1; width <= 100; width++) {
        CVideoEffect engine;
        qev_video_effect_t *ctx = engine.CreateVideoEffect(width, 3);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->rgb.linesize[0], width * 3);
        engine.DestroyVideoEffect(ctx);
    }
}

// Odd, even and not-multiple-of-8 sizes, where libswscale's unscaled
// converters misbehave on packed rows.
const int kSizes[][2] = {{64, 48},   {65, 48},   {65, 49},   {66, 34}, {321, 240},
                         {321, 241}, {854, 480}, {854, 481}, {7, 5},   {2, 2}};

// Runs one frame through ProcessFrame with an effect list that names no
// effect, so that only the two conversions act.
struct RoundTrip {
    CVideoEffect engine;
    qev_video_effect_t *ctx;
    YuvFrame frame;

    RoundTrip(int w, int h) : ctx(engine.CreateVideoEffect(w, h)), frame(w, h)
    {
        FillTestPattern(frame);
        const int ids[] = {0, kEffectIdCount + 1, -1};
        engine.SetSpecialEffectArray(ctx, ids, 3);
    }
    ~RoundTrip() { engine.DestroyVideoEffect(ctx); }
    int Process()
    {
        return engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2),
                                   frame.linesize[0], frame.linesize[1], 0);
    }
    std::vector<uint8_t> Rgb() const
    {
        return std::vector<uint8_t>(
            ctx->rgb.data[0], ctx->rgb.data[0] + static_cast<size_t>(ctx->width) * ctx->height * 3);
    }
};

TEST(Conversion, WritesEveryPixelOfTheWorkingPicture)
{
    for (const auto &size : kSizes) {
        RoundTrip zeros(size[0], size[1]), ones(size[0], size[1]);
        std::memset(zeros.ctx->rgb.data[0], 0x00, zeros.Rgb().size());
        std::memset(ones.ctx->rgb.data[0], 0xFF, ones.Rgb().size());
        ASSERT_EQ(zeros.Process(), 0);
        ASSERT_EQ(ones.Process(), 0);
        EXPECT_EQ(zeros.Rgb(), ones.Rgb()) << size[0] << "x" << size[1];
    }
}

// The same two conversions done directly with libswscale, into padded rows
// (the first through ConvertYuvToPacked, which writes the last pixel of odd
// rows where the converter leaves it), give the very bytes of ProcessFrame. For an odd width the way back reads
// those padded rows with each row's last pixel repeated after it, so that the
// last chroma sample comes from the last pixel alone.
void DirectRoundTrip(YuvFrame &frame)
{
    const int w = frame.width, h = frame.height;
    AVPicture wide, packed;
    uint8_t *wide_buffer = AllocPaddedPicture(AV_PIX_FMT_BGR24, w, h, wide.data, wide.linesize);
    ASSERT_NE(wide_buffer, nullptr);
    ASSERT_EQ(avpicture_alloc(&packed, AV_PIX_FMT_BGR24, w, h), 0);
    SwsContext *to = nullptr;
    OddRowEnds ends = {};
    SwsContext *from = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                      nullptr, nullptr, nullptr);
    ASSERT_NE(from, nullptr);
    uint8_t *planes[4] = {frame.data(0), frame.data(1), frame.data(2), nullptr};
    int linesizes[4] = {frame.linesize[0], frame.linesize[1], frame.linesize[2], 0};
    ASSERT_TRUE(ConvertYuvToPacked(&to, &ends, w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, planes,
                                   linesizes, wide.data, wide.linesize));
    if (w % 2 == 0) {
        for (int y = 0; y < h; y++)
            std::memcpy(packed.data[0] + static_cast<size_t>(y) * packed.linesize[0],
                        wide.data[0] + static_cast<size_t>(y) * wide.linesize[0],
                        static_cast<size_t>(w) * 3);
        sws_scale(from, packed.data, packed.linesize, 0, h, planes, linesizes);
    } else {
        for (int y = 0; y < h; y++) {
            uint8_t *row = wide.data[0] + static_cast<size_t>(y) * wide.linesize[0];
            std::memcpy(row + 3 * w, row + 3 * (w - 1), 3);
        }
        sws_scale(from, wide.data, wide.linesize, 0, h, planes, linesizes);
    }
    sws_freeContext(to);
    FreeOddRowEnds(&ends);
    sws_freeContext(from);
    avpicture_free(&packed);
    av_free(wide_buffer);
}

TEST(Conversion, RoundTripMatchesLibswscaleDirectly)
{
    for (const auto &size : kSizes) {
        RoundTrip trip(size[0], size[1]);
        // An area smaller than the frame changes nothing here: the whole frame
        // goes through both conversions.
        trip.engine.SetEffectArea(trip.ctx, 1, 1, 1, 1);
        YuvFrame expected = trip.frame;
        DirectRoundTrip(expected);
        ASSERT_EQ(trip.Process(), 0);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(trip.frame.plane[i], expected.plane[i]) << size[0] << "x" << size[1];
        // The pair of conversions keeps the picture close to what it was
        // (the test pattern holds colours outside the RGB range, which the
        // conversion clips, so only the mean difference is small).
        YuvFrame original(size[0], size[1]);
        FillTestPattern(original);
        double total = 0;
        for (size_t j = 0; j < original.plane[0].size(); j++)
            total += std::abs(original.plane[0][j] - trip.frame.plane[0][j]);
        EXPECT_LE(total / original.plane[0].size(), 6.0) << size[0] << "x" << size[1];
    }
}

// The engine's own way back to YUV 4:2:0 gives libswscale's bytes at every
// size where OwnConversionMatches says so, at the size itself: large frames,
// heights of each remainder by 4 around the check's 60 to 63 rows, and widths
// that are no multiple of 8. On x86 with FFmpeg 5.1's libswscale, whose
// converter it follows, it says so everywhere; elsewhere the test says which
// sizes go through libswscale.
TEST(Conversion, OwnWayBackGivesLibswscalesBytes)
{
    const int sizes[][2] = {{3840, 2160}, {1920, 1080}, {1286, 718}, {720, 576}, {64, 59}, {64, 60},
                            {64, 61},     {64, 62},     {64, 63},    {66, 64},   {10, 65}, {2, 1},
                            {2, 2},       {4, 3},       {6, 5},      {8, 4},     {1922, 7}};
    uint32_t state = 1;
    for (const auto &size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const bool own = OwnConversionMatches(w, h, SWS_BICUBIC);
#if (defined(__x86_64__) || defined(__i386__)) && LIBSWSCALE_VERSION_MAJOR == 6
        EXPECT_TRUE(own);
#endif
        if (!own) {
            std::printf("%dx%d goes back through libswscale\n", w, h);
            continue;
        }
        // Slack after the rows and planes: libswscale's converter writes whole
        // blocks of pixels past the end of rows of other widths.
        const int bgr_linesize = 3 * w, linesize[3] = {w, w / 2, w / 2};
        std::vector<uint8_t> bgr(static_cast<size_t>(bgr_linesize) * h + 64);
        for (uint8_t &b : bgr) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
        const size_t luma = static_cast<size_t>(w) * h,
                     chroma = static_cast<size_t>(w / 2) * ((h + 1) / 2);
        std::vector<uint8_t> theirs(luma + 2 * chroma + 64), ours(theirs.size());
        SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        const uint8_t *src[4] = {bgr.data(), nullptr, nullptr, nullptr};
        const int src_linesize[4] = {bgr_linesize, 0, 0, 0};
        uint8_t *their_planes[4] = {theirs.data(), theirs.data() + luma,
                                    theirs.data() + luma + chroma, nullptr};
        const int their_linesize[4] = {linesize[0], linesize[1], linesize[2], 0};
        sws_scale(sws, src, src_linesize, 0, h, their_planes, their_linesize);
        sws_freeContext(sws);
        uint8_t *our_planes[3] = {ours.data(), ours.data() + luma, ours.data() + luma + chroma};
        BgrToYuv420(bgr.data(), bgr_linesize, w, h, our_planes, linesize);
        theirs.resize(luma + 2 * chroma);
        ours.resize(luma + 2 * chroma);
        EXPECT_TRUE(ours == theirs);
    }
}

// The same for the way in, at widths that are a multiple of 8; on x86 with
// FFmpeg 5.1 it is the engine's own for every even height (for an odd one
// libswscale converts the last row otherwise).
TEST(Conversion, OwnWayInGivesLibswscalesBytes)
{
    const int sizes[][2] = {{3840, 2160}, {1920, 1080}, {1280, 720}, {1928, 20}, {64, 60},
                            {64, 62},     {16, 6},      {8, 2},      {64, 61},   {32, 3}};
    uint32_t state = 7;
    for (const auto &size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const bool own = OwnWayInMatches(w, h, SWS_BICUBIC);
#if (defined(__x86_64__) || defined(__i386__)) && LIBSWSCALE_VERSION_MAJOR == 6
        if (h % 2 == 0) {
            EXPECT_TRUE(own);
        }
#endif
        if (!own) {
            std::printf("%dx%d comes in through libswscale\n", w, h);
            continue;
        }
        const size_t luma = static_cast<size_t>(w) * h,
                     chroma = static_cast<size_t>(w / 2) * ((h + 1) / 2);
        std::vector<uint8_t> yuv(luma + 2 * chroma + 64);
        for (uint8_t &b : yuv) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
        const uint8_t *planes[4] = {yuv.data(), yuv.data() + luma, yuv.data() + luma + chroma,
                                    nullptr};
        const int linesize[4] = {w, w / 2, w / 2, 0};
        // Slack: libswscale's converter writes 16 pixels a step.
        const int bgr_linesize = 3 * w;
        std::vector<uint8_t> theirs(static_cast<size_t>(bgr_linesize) * h + 128),
            ours(theirs.size());
        SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        uint8_t *their_picture[4] = {theirs.data(), nullptr, nullptr, nullptr};
        const int their_linesize[4] = {bgr_linesize, 0, 0, 0};
        sws_scale(sws, planes, linesize, 0, h, their_picture, their_linesize);
        sws_freeContext(sws);
        YuvToBgrRows(planes, linesize, w, 0, h, ours.data(), bgr_linesize);
        theirs.resize(static_cast<size_t>(bgr_linesize) * h);
        ours.resize(theirs.size());
        EXPECT_TRUE(ours == theirs);
    }
}

// A list of effects that change each row from that row alone goes through
// the working picture a band of rows at a time, and gives the bytes of the
// whole picture at once (band_rows 0): for each such effect and a list of
// them all, over sizes, band heights and areas that cut bands anywhere.
TEST(Conversion, BandsOfRowsGiveTheBytesOfTheWholePicture)
{
    const std::vector<std::vector<int>> lists = {
        {5}, {13}, {10}, {15}, {16}, {1, 4, 5, 8, 10, 13, 15, 16}, {0, 13, kEffectIdCount + 1, 10}};
    const int sizes[][2] = {{64, 48}, {64, 49}, {136, 37}, {1928, 23}, {3840, 11}};
    // The last: a blind's second row one below the area, in the next band.
    const int areas[][4] = {
        {0, 0, 0, 0}, {5, 3, 20, 17}, {1, 0, 7, 1}, {8, 2, 50, 9}, {2, 3, 30, 13}};
    for (const auto &size : sizes) {
        const int w = size[0], h = size[1];
        for (const auto &ids : lists)
            for (const auto &area : areas)
                for (int band : {2, 4, 6, 16, 0}) {
                    SCOPED_TRACE(testing::Message()
                                 << w << "x" << h << " band " << band << " list of " << ids.size()
                                 << " from " << ids[0] << " area top " << area[1]);
                    CVideoEffect by_rows, whole;
                    qev_video_effect_t *a = by_rows.CreateVideoEffect(w, h);
                    qev_video_effect_t *b = whole.CreateVideoEffect(w, h);
                    ASSERT_TRUE(a && b);
                    for (auto [engine, ctx] : {std::pair{&by_rows, a}, std::pair{&whole, b}}) {
                        engine->SetEffectParameter(ctx, 12, 30, -20);
                        engine->SetSpecialEffectArray(ctx, ids.data(),
                                                      static_cast<int>(ids.size()));
                        if (area[2] > 0)
                            engine->SetEffectArea(ctx, area[0], std::min(area[1], h - 1), area[2],
                                                  std::min(area[3], h - std::min(area[1], h - 1)));
                    }
                    if (band > 0)
                        a->band_rows = band; // 0: the default
                    b->band_rows = 0;
                    ASSERT_TRUE(ConvertsByRows(a));
                    ASSERT_FALSE(ConvertsByRows(b));
                    for (int t = 0; t < 2; t++) { // the second frame with the contexts cached
                        YuvFrame fa(w, h), fb(w, h);
                        FillTestPattern(fa, t);
                        FillTestPattern(fb, t);
                        ASSERT_EQ(by_rows.ProcessFrame(a, fa.data(0), fa.data(1), fa.data(2),
                                                       fa.linesize[0], fa.linesize[1], 0),
                                  0);
                        ASSERT_EQ(whole.ProcessFrame(b, fb.data(0), fb.data(1), fb.data(2),
                                                     fb.linesize[0], fb.linesize[1], 0),
                                  0);
                        for (int i = 0; i < 3; i++)
                            ASSERT_EQ(fa.plane[i], fb.plane[i]) << "plane " << i << " frame " << t;
                        ASSERT_EQ(std::memcmp(a->rgb.data[0], b->rgb.data[0],
                                              static_cast<size_t>(w) * h * 3),
                                  0);
                    }
                    by_rows.DestroyVideoEffect(a);
                    whole.DestroyVideoEffect(b);
                }
    }
}

// Bands are only for lists whose every effect has a rows form, and for the
// conversion that writes a band's rows from that band alone.
TEST(Conversion, OtherListsAndConversionsTakeTheWholePicture)
{
    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(64, 48);
    ASSERT_NE(ctx, nullptr);
    EXPECT_GT(ctx->band_rows, 0);
    const int by_rows[] = {5, 13};
    engine.SetSpecialEffectArray(ctx, by_rows, 2);
    EXPECT_TRUE(ConvertsByRows(ctx));
    for (int id : {2, 3, 9, 11, 12, 14}) { // random, neighbourhood, whole-picture ones
        const int list[] = {5, id};
        engine.SetSpecialEffectArray(ctx, list, 2);
        EXPECT_FALSE(ConvertsByRows(ctx)) << "effect " << id;
    }
    engine.SetSpecialEffectArray(ctx, by_rows, 2);
    engine.SetCpuFlag(ctx, SWS_BICUBIC | SWS_ACCURATE_RND);
    EXPECT_FALSE(ConvertsByRows(ctx));
    engine.DestroyVideoEffect(ctx);
    for (int width : {65, 66, 70}) { // rows padded for the converter
        qev_video_effect_t *padded = engine.CreateVideoEffect(width, 48);
        ASSERT_NE(padded, nullptr);
        engine.SetSpecialEffectArray(padded, by_rows, 2);
        EXPECT_FALSE(ConvertsByRows(padded)) << width;
        engine.DestroyVideoEffect(padded);
    }
}

// Frames whose rows are wider than the picture. The colour adjustment leaves
// the padding of every row alone. The conversion back may fill libswscale's
// block tail into a row's padding, inside the caller's line size, but nothing
// after the last row.
TEST(Conversion, LineSizesWiderThanTheWidth)
{
    const int w = 321, h = 241, pad = 19, guard = 256;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int ls[3] = {w + pad, cw + pad, cw + pad};
    const int rows[3] = {h, ch, ch};
    const int widths[3] = {w, cw, cw};
    for (int with_effects = 0; with_effects < 2; with_effects++) {
        std::vector<uint8_t> plane[3];
        for (int i = 0; i < 3; i++) {
            plane[i].assign(static_cast<size_t>(ls[i]) * rows[i] + guard, 0x5C);
            for (int y = 0; y < rows[i]; y++)
                for (int x = 0; x < widths[i]; x++)
                    plane[i][static_cast<size_t>(y) * ls[i] + x] = static_cast<uint8_t>(x + 3 * y);
        }
        CVideoEffect engine;
        qev_video_effect_t *ctx = engine.CreateVideoEffect(w, h);
        engine.SetEffectParameter(ctx, 10, 20, 30);
        const int ids[] = {0};
        engine.SetSpecialEffectArray(ctx, ids, with_effects);
        ASSERT_EQ(engine.ProcessFrame(ctx, plane[0].data(), plane[1].data(), plane[2].data(), ls[0],
                                      ls[1], 0),
                  0);
        engine.DestroyVideoEffect(ctx);
        for (int i = 0; i < 3; i++) {
            const size_t end = static_cast<size_t>(ls[i]) * rows[i];
            for (size_t j = end; j < end + guard; j++)
                ASSERT_EQ(plane[i][j], 0x5C) << "plane " << i << ": written past the last row";
            if (with_effects)
                continue;
            for (int y = 0; y < rows[i]; y++)
                for (int x = widths[i]; x < ls[i]; x++)
                    ASSERT_EQ(plane[i][static_cast<size_t>(y) * ls[i] + x], 0x5C)
                        << "plane " << i << " row " << y << " col " << x;
        }
    }
}

// A conversion that libswscale cannot provide refuses the frame after the
// colour adjustment and never calls the scaler without a context. (This also
// shows that the context's flags reach the conversions.)
TEST(Conversion, MissingConversionContextRefusesTheFrame)
{
    av_log_set_level(AV_LOG_QUIET);
    RoundTrip trip(64, 48);
    // Two scaling algorithms at once: libswscale refuses to make a context.
    trip.engine.SetCpuFlag(trip.ctx, SWS_POINT | SWS_AREA);
    trip.engine.SetEffectParameter(trip.ctx, 20, 0, 0);
    YuvFrame adjusted = trip.frame;
    CVideoEffect plain;
    plain.ConvertY(adjusted.data(0), 64, 48, 64, 20, 100);
    EXPECT_EQ(trip.Process(), -1);
    EXPECT_EQ(trip.frame.plane[0], adjusted.plane[0]) << "the frame keeps the colour adjustment";
    EXPECT_EQ(trip.frame.plane[1], adjusted.plane[1]);
}

} // namespace
