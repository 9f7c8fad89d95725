// effect-gallery: runs a generated picture through the effect engine and writes
// the results as PNG files that show what the engine does: the colour
// adjustment before and after, and gallery.png, the test frame beside its
// result through each of the effects, each tile labelled with its effect id
// and name.
//
//   effect-gallery [OUTDIR]      (default: out)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "bitmap_font.h"
#include "padded_picture.h"
#include "effect_registry.h"
#include "png_writer.h"
#include "test_pattern.h"
#include "videoeffect.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

bool Write(const std::string &path, YuvFrame &frame)
{
    const uint8_t *planes[3] = {frame.data(0), frame.data(1), frame.data(2)};
    const std::string error =
        WritePngYuv420p(path, planes, frame.linesize, frame.width, frame.height);
    if (!error.empty()) {
        std::fprintf(stderr, "effect-gallery: %s\n", error.c_str());
        return false;
    }
    std::printf("  %s\n", path.c_str());
    return true;
}

// The test picture before and after a brightness, contrast and saturation
// change.
bool WriteColourAdjustment(const std::string &dir)
{
    YuvFrame frame(kWidth, kHeight);
    FillTestPattern(frame);
    if (!Write(dir + "/colour-before.png", frame))
        return false;

    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(kWidth, kHeight);
    if (!ctx) {
        std::fprintf(stderr, "effect-gallery: cannot create the effect context\n");
        return false;
    }
    engine.SetEffectParameter(ctx, 20, 40, 60);
    engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2), frame.linesize[0],
                        frame.linesize[1], 0);
    engine.DestroyVideoEffect(ctx);
    return Write(dir + "/colour-after.png", frame);
}

// The gallery: the test frame, then one tile for each effect id, in rows of
// 6, each tile with a caption strip below it.
constexpr int kTileWidth = 320;
constexpr int kTileHeight = 180;
constexpr int kTiles = kEffectIdCount + 1;
constexpr int kColumns = 6;
constexpr int kRows = (kTiles + kColumns - 1) / kColumns;
constexpr int kGap = 8;
constexpr int kCaptionHeight = 24;
constexpr int kTextScale = 2;

const uint8_t kBackground[3] = {24, 24, 24};
const uint8_t kCaptionBackground[3] = {48, 48, 48};
const uint8_t kCaptionText[3] = {240, 240, 240};

struct Canvas {
    int width;
    int height;
    int linesize;
    std::vector<uint8_t> rgb;

    Canvas(int w, int h) : width(w), height(h), linesize(w * 3), rgb(static_cast<size_t>(w) * h * 3)
    {
    }
    void Fill(int x, int y, int w, int h, const uint8_t colour[3])
    {
        for (int row = y; row < y + h; row++)
            for (int col = x; col < x + w; col++)
                std::memcpy(&rgb[static_cast<size_t>(row) * linesize + col * 3], colour, 3);
    }
};

// Converts a tile-sized YUV frame to RGB24 and copies it into the canvas with
// its top-left corner at (x, y). The conversion writes into a padded picture,
// so that libswscale writes every column and nothing past its buffer.
bool PutTile(Canvas &canvas, SwsContext *sws, YuvFrame &frame, int x, int y)
{
    uint8_t *dst[4];
    int dst_linesize[4];
    uint8_t *tile =
        AllocPaddedPicture(AV_PIX_FMT_RGB24, frame.width, frame.height, dst, dst_linesize);
    if (!tile)
        return false;
    const uint8_t *src[4] = {frame.data(0), frame.data(1), frame.data(2), nullptr};
    const int src_linesize[4] = {frame.linesize[0], frame.linesize[1], frame.linesize[2], 0};
    const bool ok =
        sws_scale(sws, src, src_linesize, 0, frame.height, dst, dst_linesize) == frame.height;
    if (ok)
        CopyRows(&canvas.rgb[static_cast<size_t>(y) * canvas.linesize + x * 3], canvas.linesize,
                 dst[0], dst_linesize[0], static_cast<size_t>(frame.width) * 3, frame.height);
    av_free(tile);
    return ok;
}

// Runs a fresh test frame through the one effect id (0: no effect) with the
// whole frame as effect area.
bool RenderEffect(CVideoEffect &engine, qev_video_effect_t *ctx, int id, YuvFrame &frame)
{
    FillTestPattern(frame);
    if (id == 0)
        return true;
    engine.SetSpecialEffectArray(ctx, &id, 1);
    // Snow and fog draw from the C generator without seeding it; a fixed seed
    // makes their tiles the same on every run.
    std::srand(1);
    return engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2), frame.linesize[0],
                               frame.linesize[1], 0) == 0;
}

bool WriteGallery(const std::string &path)
{
    const int cell_height = kTileHeight + kCaptionHeight;
    Canvas canvas(kColumns * kTileWidth + (kColumns + 1) * kGap,
                  kRows * cell_height + (kRows + 1) * kGap);
    canvas.Fill(0, 0, canvas.width, canvas.height, kBackground);

    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(kTileWidth, kTileHeight);
    SwsContext *sws =
        sws_getContext(kTileWidth, kTileHeight, AV_PIX_FMT_YUV420P, kTileWidth, kTileHeight,
                       AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    bool ok = ctx && sws;
    if (!ok)
        std::fprintf(stderr, "effect-gallery: cannot set up the effect engine or the conversion\n");
    YuvFrame frame(kTileWidth, kTileHeight);
    for (int id = 0; ok && id <= kEffectIdCount; id++) {
        const int x = kGap + (id % kColumns) * (kTileWidth + kGap);
        const int y = kGap + (id / kColumns) * (cell_height + kGap);
        if (!RenderEffect(engine, ctx, id, frame)) {
            std::fprintf(stderr, "effect-gallery: effect %d failed\n", id);
            ok = false;
        } else if (!PutTile(canvas, sws, frame, x, y)) {
            std::fprintf(stderr, "effect-gallery: cannot convert the tile of effect %d\n", id);
            ok = false;
        }
        canvas.Fill(x, y + kTileHeight, kTileWidth, kCaptionHeight, kCaptionBackground);
        const std::string label =
            id == 0 ? "test frame" : std::to_string(id) + " " + EffectName(id);
        DrawText(canvas.rgb.data(), canvas.linesize, canvas.width, canvas.height, x + 6,
                 y + kTileHeight + (kCaptionHeight - kGlyphHeight * kTextScale) / 2, label,
                 kTextScale, kCaptionText);
    }
    sws_freeContext(sws);
    if (ctx)
        engine.DestroyVideoEffect(ctx);
    if (!ok)
        return false;

    const std::string error =
        WritePngRgb24(path, canvas.rgb.data(), canvas.linesize, canvas.width, canvas.height);
    if (!error.empty()) {
        std::fprintf(stderr, "effect-gallery: %s\n", error.c_str());
        return false;
    }
    std::printf("effect-gallery: the %dx%d test frame and its result through each of the %d "
                "effects:\n  %s\n",
                kTileWidth, kTileHeight, kEffectIdCount, path.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "out";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "effect-gallery: cannot create %s\n", dir.c_str());
        return 1;
    }
    std::printf("effect-gallery: brightness +20, contrast +40, saturation +60 on a %dx%d "
                "test picture:\n",
                kWidth, kHeight);
    if (!WriteColourAdjustment(dir))
        return 1;
    if (!WriteGallery(dir + "/gallery.png"))
        return 1;
    return 0;
}
