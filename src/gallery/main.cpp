// effect-gallery: runs a picture through the effect engine and writes the
// results as PNG files that show what the engine does: gallery.png, the
// picture beside its result through each of the effects, each tile labelled
// with its effect id and name, and the colour adjustment before and after.
//
//   effect-gallery [-i PICTURE [-ss TIME]] [-s WxH] [OUTDIR]
//
// The picture is any file FFmpeg's libraries decode, scaled to a tile of its
// own shape within 480x480 or the box of -s; without -i, a generated 16:9
// test frame.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
#include <libswscale/swscale.h>
}

#include "bitmap_font.h"
#include "effect_registry.h"
#include "padded_picture.h"
#include "picture_input.h"
#include "png_writer.h"
#include "test_pattern.h"
#include "videoeffect.h"

namespace {

// The default tile keeps the picture's shape within this square; large
// enough that the neighbourhood effects show their lines and reliefs.
constexpr int kDefaultTileSide = 480;
constexpr int kMinTileSide = 16;
constexpr int kMaxTileSide = 1920;
// The generated frame's shape.
constexpr double kTestFrameAspect = 16.0 / 9.0;

const char kUsage[] =
    "usage: effect-gallery [-i PICTURE [-ss TIME]] [-s WxH] [OUTDIR]\n"
    "       effect-gallery -list\n"
    "\n"
    "Writes OUTDIR/gallery.png (default OUTDIR: out): the picture beside its result\n"
    "through each effect, and OUTDIR/colour-before.png and colour-after.png.\n"
    "\n"
    "  -i PICTURE   any picture or video FFmpeg decodes (default: a generated frame)\n"
    "  -ss TIME     the first frame of PICTURE at or after TIME (seconds or\n"
    "               [HH:]MM:SS[.m...])\n"
    "  -s WxH       the box a tile keeps the picture's shape in (default 480x480;\n"
    "               each side 16 to 1920)\n"
    "  -list        print the effects, an id and a name a line, and write nothing\n"
    "  -h           this help\n";

struct Options {
    std::string input; // empty: the generated frame
    int64_t start_us = 0;
    int tile_width = 0; // the box of -s; 0: kDefaultTileSide
    int tile_height = 0;
    std::string dir = "out";
    bool help = false;
    bool list = false;
};

// Fills options from argv; returns an empty string, or what is wrong.
std::string ParseOptions(int argc, char **argv, Options *options)
{
    bool have_dir = false, have_start = false;
    for (int i = 1; i < argc; i++) {
        const std::string word = argv[i];
        if (word == "-h" || word == "-help" || word == "--help") {
            options->help = true;
            continue;
        }
        if (word == "-list") {
            options->list = true;
            continue;
        }
        if (word.empty() || word[0] != '-') {
            if (have_dir)
                return "more than one OUTDIR given ('" + options->dir + "' and '" + word + "')";
            options->dir = word;
            have_dir = true;
            continue;
        }
        if (word != "-i" && word != "-ss" && word != "-s")
            return "unrecognized option '" + word + "'";
        if (i + 1 >= argc)
            return "missing argument for option '" + word + "'";
        const std::string value = argv[++i];
        if (word == "-i") {
            options->input = value;
        } else if (word == "-ss") {
            if (av_parse_time(&options->start_us, value.c_str(), 1) < 0 || options->start_us < 0)
                return "invalid time '" + value + "' for -ss (use seconds, or [HH:]MM:SS[.m...])";
            have_start = true;
        } else if (av_parse_video_size(&options->tile_width, &options->tile_height, value.c_str()) <
                       0 ||
                   options->tile_width < kMinTileSide || options->tile_width > kMaxTileSide ||
                   options->tile_height < kMinTileSide || options->tile_height > kMaxTileSide) {
            return "invalid tile size '" + value + "' for -s (use WxH, each side " +
                   std::to_string(kMinTileSide) + " to " + std::to_string(kMaxTileSide) + ")";
        }
    }
    if (have_start && options->input.empty())
        return "-ss needs a picture given with -i";
    return "";
}

// An even number near value, within the tile limits.
int TileSide(double value)
{
    const int even = 2 * static_cast<int>(std::lround(value / 2));
    return std::clamp(even, kMinTileSide, kMaxTileSide);
}

// The tile: the picture's shape within box_width x box_height, as large as
// fits (the other side an even number, at most the box's).
void FitTile(double aspect, int box_width, int box_height, int *width, int *height)
{
    if (aspect * box_height >= box_width) {
        *width = box_width;
        *height = std::min(TileSide(box_width / aspect), box_height);
    } else {
        *width = std::min(TileSide(box_height * aspect), box_width);
        *height = box_height;
    }
}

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

// The picture before and after a brightness, contrast and saturation change
// of +20, +40 and +60 in the engine's values (the module's words
// -brightness 10 -contrast 20 -saturation 30, which reach the engine doubled).
bool WriteColourAdjustment(const std::string &dir, const YuvFrame &source)
{
    YuvFrame frame = source;
    if (!Write(dir + "/colour-before.png", frame))
        return false;

    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(frame.width, frame.height);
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

// The gallery: the picture, then one tile for each effect id, in rows of 6,
// each tile with a caption strip below it.
constexpr int kTiles = kEffectIdCount + 1;
constexpr int kColumns = 6;
constexpr int kRows = (kTiles + kColumns - 1) / kColumns;
constexpr int kGap = 8;
constexpr int kCaptionHeight = 24;
constexpr int kCaptionMargin = 6;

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

// The tile's caption, at the larger text scale that fits the tile, cut
// short where even the small one does not.
void PutCaption(Canvas &canvas, int x, int y, int tile_width, std::string label)
{
    canvas.Fill(x, y, tile_width, kCaptionHeight, kCaptionBackground);
    const int room = tile_width - 2 * kCaptionMargin;
    const int scale = TextWidth(label, 2) <= room ? 2 : 1;
    while (!label.empty() && TextWidth(label, scale) > room)
        label.pop_back();
    DrawText(canvas.rgb.data(), canvas.linesize, canvas.width, canvas.height, x + kCaptionMargin,
             y + (kCaptionHeight - kGlyphHeight * scale) / 2, label, scale, kCaptionText);
}

// Runs a copy of the source through the one effect id (0: no effect) with
// the whole frame as effect area.
bool RenderEffect(CVideoEffect &engine, qev_video_effect_t *ctx, int id, const YuvFrame &source,
                  YuvFrame &frame)
{
    frame = source;
    if (id == 0)
        return true;
    engine.SetSpecialEffectArray(ctx, &id, 1);
    // Snow and fog draw from the C generator without seeding it; a fixed seed
    // makes their tiles the same on every run.
    std::srand(1);
    return engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2), frame.linesize[0],
                               frame.linesize[1], 0) == 0;
}

bool WriteGallery(const std::string &path, const YuvFrame &source, const std::string &first_label)
{
    const int tile_width = source.width, tile_height = source.height;
    const int cell_height = tile_height + kCaptionHeight;
    Canvas canvas(kColumns * tile_width + (kColumns + 1) * kGap,
                  kRows * cell_height + (kRows + 1) * kGap);
    canvas.Fill(0, 0, canvas.width, canvas.height, kBackground);

    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(tile_width, tile_height);
    SwsContext *sws =
        sws_getContext(tile_width, tile_height, AV_PIX_FMT_YUV420P, tile_width, tile_height,
                       AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    bool ok = ctx && sws;
    if (!ok)
        std::fprintf(stderr, "effect-gallery: cannot set up the effect engine or the conversion\n");
    YuvFrame frame(tile_width, tile_height);
    for (int id = 0; ok && id <= kEffectIdCount; id++) {
        const int x = kGap + (id % kColumns) * (tile_width + kGap);
        const int y = kGap + (id / kColumns) * (cell_height + kGap);
        if (!RenderEffect(engine, ctx, id, source, frame)) {
            std::fprintf(stderr, "effect-gallery: effect %d failed\n", id);
            ok = false;
        } else if (!PutTile(canvas, sws, frame, x, y)) {
            std::fprintf(stderr, "effect-gallery: cannot convert the tile of effect %d\n", id);
            ok = false;
        }
        PutCaption(canvas, x, y + tile_height, tile_width,
                   id == 0 ? first_label : std::to_string(id) + " " + EffectName(id));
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
    std::printf("  %s\n", path.c_str());
    return true;
}

// The source picture at the tile size: the decoded input scaled, or the
// generated frame drawn at that size.
bool MakeSource(const Options &options, YuvFrame *source, std::string *description)
{
    // -s gives the box the tile keeps the picture's shape in.
    const int box_width = options.tile_width ? options.tile_width : kDefaultTileSide;
    const int box_height = options.tile_height ? options.tile_height : kDefaultTileSide;
    int width = 0, height = 0;
    if (options.input.empty()) {
        FitTile(kTestFrameAspect, box_width, box_height, &width, &height);
        *source = YuvFrame(width, height);
        FillTestPattern(*source);
        *description = "the generated test frame";
        return true;
    }
    std::string error;
    FramePtr picture = DecodePicture(options.input, options.start_us, &error);
    if (!picture) {
        std::fprintf(stderr, "effect-gallery: %s\n", error.c_str());
        return false;
    }
    FitTile(DisplayAspect(*picture), box_width, box_height, &width, &height);
    *source = YuvFrame(width, height);
    error = ScaleToTile(*picture, *source);
    if (!error.empty()) {
        std::fprintf(stderr, "effect-gallery: %s: %s\n", options.input.c_str(), error.c_str());
        return false;
    }
    *description = options.input + " (" + std::to_string(picture->width) + "x" +
                   std::to_string(picture->height) + ")";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    const std::string error = ParseOptions(argc, argv, &options);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "effect-gallery: %s\n(effect-gallery -h shows the usage)\n",
                     error.c_str());
        return 1;
    }
    if (options.list) {
        for (int id = 1; id <= kEffectIdCount; id++)
            std::printf("%d %s\n", id, EffectName(id));
        return 0;
    }

    // The libraries' own messages only for errors, beside the gallery's.
    av_log_set_level(AV_LOG_ERROR);
    YuvFrame source(kMinTileSide, kMinTileSide);
    std::string description;
    if (!MakeSource(options, &source, &description))
        return 1;
    const std::string &dir = options.dir;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "effect-gallery: cannot create %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("effect-gallery: %s as %dx%d tiles, through each of the %d effects:\n",
                description.c_str(), source.width, source.height, kEffectIdCount);
    if (!WriteGallery(dir + "/gallery.png", source,
                      options.input.empty() ? "test frame" : "picture"))
        return 1;
    std::printf("and before and after brightness +20, contrast +40, saturation +60:\n");
    if (!WriteColourAdjustment(dir, source))
        return 1;
    return 0;
}
