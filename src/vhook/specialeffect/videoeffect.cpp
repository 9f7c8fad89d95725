// Engine core: creation and destruction of the effect context, the setters and
// the per-frame pipeline.
#include "videoeffect.h"

#include "effect_registry.h"
#include "packed_conversion.h"
#include "padded_picture.h"
#include "videoeffect_conversion.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

CVideoEffect::CVideoEffect() : m_bValid(true), m_pYuvBuffer(nullptr) {}

CVideoEffect::~CVideoEffect() {}

namespace {

void FreeContext(qev_video_effect_t *ctx)
{
    sws_freeContext(ctx->from_rgb_ctx);
    sws_freeContext(ctx->to_rgb_ctx);
    if (ctx->rgb.data[0])
        avpicture_free(&ctx->rgb);
    if (ctx->yuv.data[0])
        avpicture_free(&ctx->yuv);
    av_free(ctx->rgb_padded.data[0]);
    if (ctx->to_rgb_ends)
        FreeOddRowEnds(ctx->to_rgb_ends);
    av_free(ctx->to_rgb_ends);
    av_free(ctx->shade_multipliers);
    av_free(ctx);
}

// ProcessFrame points ctx->yuv at the caller's planes before anything reads
// it, so the picture made with the context only holds their place: it is left
// unfilled, and its pages, never touched, take no memory.
bool AllocPlaceholderYuv(AVPicture *picture, int width, int height)
{
    const int size = avpicture_get_size(AV_PIX_FMT_YUV420P, width, height);
    if (size <= 0)
        return false;
    auto *buffer = static_cast<uint8_t *>(av_malloc(static_cast<size_t>(size)));
    if (!buffer)
        return false;
    if (avpicture_fill(picture, buffer, AV_PIX_FMT_YUV420P, width, height) < 0) {
        av_free(buffer);
        std::memset(picture, 0, sizeof(*picture));
        return false;
    }
    return true;
}

// The working picture, packed BGR24 with kPictureSlack zeroed bytes after
// it as avpicture_alloc makes it, but not zero-filled: the conversion from
// the frame writes all of it (ConvertToRgb) before an effect reads it, and a
// context that only adjusts colour never converts, so its pages, never
// touched, take no memory. At 3840x2160 that is 24 MB a context, and the
// time to clear it.
bool AllocWorkingPicture(AVPicture *picture, int width, int height)
{
    std::memset(picture, 0, sizeof(*picture));
    const int size = avpicture_get_size(AV_PIX_FMT_BGR24, width, height);
    if (size <= 0 || size > INT32_MAX - kPictureSlack)
        return false;
    auto *buffer = static_cast<uint8_t *>(av_malloc(static_cast<size_t>(size) + kPictureSlack));
    if (!buffer)
        return false;
    std::memset(buffer + size, 0, kPictureSlack);
    if (avpicture_fill(picture, buffer, AV_PIX_FMT_BGR24, width, height) < 0) {
        av_free(buffer);
        std::memset(picture, 0, sizeof(*picture));
        return false;
    }
    return true;
}

// The rows of a band of the working picture: about this many bytes of it,
// which with the band's YUV rows stay in a core's cache. At 3840x2160 (16
// rows) a frame with the mirror takes 0.55 to 0.6 of the time it takes as one
// band where the way back goes by bands too (make bench).
constexpr int kBandBytes = 192 * 1024;

int BandRows(int width) { return std::max(2, kBandBytes / (width * 3) / 2 * 2); }

} // namespace

qev_video_effect_t *CVideoEffect::CreateVideoEffect(int width, int height)
{
    if (width <= 0 || height <= 0 || m_pYuvBuffer)
        return nullptr;
    auto *ctx = static_cast<qev_video_effect_t *>(av_malloc(sizeof(qev_video_effect_t)));
    if (!ctx)
        return nullptr;
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->width = width;
    ctx->height = height;
    ctx->ewidth = width;
    ctx->eheight = height;
    ctx->effect_count = 0;
    bool ok = AllocWorkingPicture(&ctx->rgb, width, height) &&
              AllocPlaceholderYuv(&ctx->yuv, width, height);
    if (ok && width % 8 != 0)
        ok = AllocPaddedPicture(AV_PIX_FMT_BGR24, width, height, ctx->rgb_padded.data,
                                ctx->rgb_padded.linesize) != nullptr;
    if (ok && width % 2 != 0) {
        ctx->to_rgb_ends = static_cast<OddRowEnds *>(av_mallocz(sizeof(OddRowEnds)));
        ok = ctx->to_rgb_ends != nullptr;
    }
    if (ok) {
        ctx->shade_multipliers =
            static_cast<int32_t *>(av_malloc_array(static_cast<size_t>(height), sizeof(int32_t)));
        ok = ctx->shade_multipliers != nullptr;
    }
    if (!ok) {
        FreeContext(ctx);
        return nullptr;
    }
    m_pYuvBuffer = ctx->yuv.data[0];
    ctx->from_rgb_ctx = nullptr;
    ctx->to_rgb_ctx = nullptr;
    ctx->cpu_flag = SWS_BICUBIC;
    ctx->band_rows = BandRows(width);
    ctx->own_from_rgb = -1;
    ctx->own_to_rgb = -1;
    return ctx;
}

void CVideoEffect::DestroyVideoEffect(qev_video_effect_t *ctx)
{
    m_bValid = false;
    if (!ctx)
        return;
    ctx->yuv.data[0] = m_pYuvBuffer;
    m_pYuvBuffer = nullptr;
    FreeContext(ctx);
}

int CVideoEffect::SetEffectParameter(qev_video_effect_t *ctx, int brightness, int contrast,
                                     int saturation)
{
    if (!ctx)
        return -1;
    ctx->brightness = brightness;
    ctx->contrast = contrast;
    ctx->saturation = saturation;
    return 0;
}

int CVideoEffect::SetSpecialEffectType(qev_video_effect_t *ctx, int type)
{
    if (!ctx || type < 0 || type > 100)
        return -1;
    ctx->special_effect_type = type;
    return 0;
}

int CVideoEffect::SetCpuFlag(qev_video_effect_t *ctx, int flags)
{
    if (!ctx)
        return -1;
    ctx->cpu_flag = flags;
    return 0;
}

int CVideoEffect::SetEffectArea(qev_video_effect_t *ctx, int left, int top, int width, int height)
{
    if (!ctx)
        return -1;
    if (left < 0 || left > ctx->width || top < 0 || top > ctx->height)
        return -1;
    if (width <= 0 || width > ctx->width - left || height <= 0 || height > ctx->height - top)
        return -1;
    ctx->eleft = left;
    ctx->etop = top;
    ctx->ewidth = width;
    ctx->eheight = height;
    return 0;
}

int CVideoEffect::SetSpecialEffectArray(qev_video_effect_t *ctx, const int *effects, int count)
{
    if (!ctx)
        return 0;
    if (!effects || count < 0 || count > kMaxEffectListLength) {
        ctx->effect_count = 0;
        return 0;
    }
    for (int i = 0; i < count; i++)
        ctx->effects[i] = effects[i];
    ctx->effect_count = count;
    return 1;
}

int CVideoEffect::SetMosaicBlockSize(qev_video_effect_t *ctx, int block)
{
    if (!ctx || block < 0)
        return -1;
    ctx->mosaic_block = block;
    return 0;
}

// For a list whose effects all have a rows form, with the conversion that
// writes each row from the rows of its band alone (libswscale's unscaled
// one, which it gives for the default flags and rows that need no padding).
bool ConvertsByRows(const qev_video_effect_t *ctx)
{
    return ctx->band_rows >= 2 && ctx->band_rows % 2 == 0 && !ctx->rgb_padded.data[0] &&
           ctx->cpu_flag == SWS_BICUBIC && RunsByRows(ctx->effects, ctx->effect_count);
}

namespace {

// The YUV420P -> BGR24 conversion of ctx at its size, made once and kept;
// false when libswscale gives none.
bool CachedToRgb(qev_video_effect_t *ctx)
{
    ctx->to_rgb_ctx = sws_getCachedContext(
        ctx->to_rgb_ctx, ctx->width, ctx->height, AV_PIX_FMT_YUV420P, ctx->width, ctx->height,
        AV_PIX_FMT_BGR24, ctx->cpu_flag, nullptr, nullptr, nullptr);
    return ctx->to_rgb_ctx != nullptr;
}

// Whether the way in of ctx goes through YuvToBgrRows: for a width that is a
// multiple of 8, where it gives libswscale's bytes, asked once for the
// context's flags.
bool OwnWayIn(qev_video_effect_t *ctx)
{
    if (ctx->rgb_padded.data[0])
        return false;
    if (ctx->own_to_rgb < 0 || ctx->own_to_rgb_flag != ctx->cpu_flag) {
        ctx->own_to_rgb = OwnWayInMatches(ctx->width, ctx->height, ctx->cpu_flag);
        ctx->own_to_rgb_flag = ctx->cpu_flag;
    }
    return ctx->own_to_rgb != 0;
}

// Rows first to last - 1 of the frame into the working picture, the own way.
void OwnRowsIn(const qev_video_effect_t *ctx, int first, int last)
{
    const uint8_t *planes[3] = {ctx->yuv.data[0], ctx->yuv.data[1], ctx->yuv.data[2]};
    YuvToBgrRows(planes, ctx->yuv.linesize, ctx->width, first, last, ctx->rgb.data[0],
                 ctx->rgb.linesize[0]);
}

// YUV420P frame (ctx->yuv) -> working picture (ctx->rgb). Returns false when
// libswscale gives no conversion context.
bool ConvertToRgb(qev_video_effect_t *ctx)
{
    if (OwnWayIn(ctx)) {
        OwnRowsIn(ctx, 0, ctx->height);
        return true;
    }
    if (!ctx->rgb_padded.data[0]) {
        if (!CachedToRgb(ctx))
            return false;
        sws_scale(ctx->to_rgb_ctx, ctx->yuv.data, ctx->yuv.linesize, 0, ctx->height, ctx->rgb.data,
                  ctx->rgb.linesize);
        return true;
    }
    // Widths that are not a multiple of 8 go through rows padded to one, since
    // the converter would leave the last columns of packed rows unwritten;
    // for an odd width ConvertYuvToPacked makes sure of the last pixel too.
    if (!ConvertYuvToPacked(&ctx->to_rgb_ctx, ctx->to_rgb_ends, ctx->width, ctx->height,
                            AV_PIX_FMT_BGR24, ctx->cpu_flag, ctx->yuv.data, ctx->yuv.linesize,
                            ctx->rgb_padded.data, ctx->rgb_padded.linesize))
        return false;
    CopyRows(ctx->rgb.data[0], ctx->rgb.linesize[0], ctx->rgb_padded.data[0],
             ctx->rgb_padded.linesize[0], static_cast<size_t>(ctx->width) * 3, ctx->height);
    return true;
}

// Whether the way back of ctx goes through BgrToYuv420: for an even width,
// where it gives libswscale's bytes, asked once for the context's flags.
bool OwnWayBack(qev_video_effect_t *ctx)
{
    if (ctx->width % 2 != 0)
        return false;
    if (ctx->own_from_rgb < 0 || ctx->own_from_rgb_flag != ctx->cpu_flag) {
        ctx->own_from_rgb = OwnConversionMatches(ctx->width, ctx->height, ctx->cpu_flag);
        ctx->own_from_rgb_flag = ctx->cpu_flag;
    }
    return ctx->own_from_rgb != 0;
}

// ConvertToRgb and the effect list, a band of rows at a time, and with back
// the way back to YUV 4:2:0 as well. The rows of a band are run through the
// effects as soon as they are converted, and back into the frame, while they
// are in cache; the rows of the frame that the way back overwrites have been
// read already. Returns false when libswscale gives no conversion context.
bool ConvertAndRunByRows(qev_video_effect_t *ctx, bool back)
{
    const bool own_in = OwnWayIn(ctx);
    if (!own_in && !CachedToRgb(ctx))
        return false;
    int done = 0;     // rows written and run through the effects
    int returned = 0; // rows converted back: pairs of rows, and then the last
    auto run_upto = [&](int upto) {
        RunEffectListRows(ctx, ctx->effects, ctx->effect_count, done, upto);
        done = upto;
        const int end = done == ctx->height ? done : done / 2 * 2;
        if (back && end > returned)
            BgrToYuv420Rows(ctx->rgb.data[0], ctx->rgb.linesize[0], ctx->width, ctx->height,
                            returned, end, ctx->yuv.data, ctx->yuv.linesize);
        returned = std::max(returned, end);
    };
    for (int y = 0; y < ctx->height; y += ctx->band_rows) {
        const int rows = std::min(ctx->band_rows, ctx->height - y);
        int written = rows;
        if (own_in) {
            OwnRowsIn(ctx, y, y + rows);
        } else {
            const uint8_t *band[4] = {
                ctx->yuv.data[0] + static_cast<ptrdiff_t>(y) * ctx->yuv.linesize[0],
                ctx->yuv.data[1] + static_cast<ptrdiff_t>(y / 2) * ctx->yuv.linesize[1],
                ctx->yuv.data[2] + static_cast<ptrdiff_t>(y / 2) * ctx->yuv.linesize[2], nullptr};
            written = sws_scale(ctx->to_rgb_ctx, band, ctx->yuv.linesize, y, rows, ctx->rgb.data,
                                ctx->rgb.linesize);
        }
        if (written > 0)
            run_upto(std::min(done + written, ctx->height));
    }
    run_upto(ctx->height);
    return true;
}

// Working picture -> YUV420P frame: for an even width through BgrToYuv420
// where it gives libswscale's bytes (asked once for the context's flags),
// else through libswscale. Returns false when libswscale gives no conversion
// context.
bool ConvertFromRgb(qev_video_effect_t *ctx)
{
    if (OwnWayBack(ctx)) {
        BgrToYuv420(ctx->rgb.data[0], ctx->rgb.linesize[0], ctx->width, ctx->height, ctx->yuv.data,
                    ctx->yuv.linesize);
        return true;
    }
    ctx->from_rgb_ctx = sws_getCachedContext(
        ctx->from_rgb_ctx, ctx->width, ctx->height, AV_PIX_FMT_BGR24, ctx->width, ctx->height,
        AV_PIX_FMT_YUV420P, ctx->cpu_flag, nullptr, nullptr, nullptr);
    if (!ctx->from_rgb_ctx)
        return false;
    if (ctx->width % 2 == 0) {
        sws_scale(ctx->from_rgb_ctx, ctx->rgb.data, ctx->rgb.linesize, 0, ctx->height,
                  ctx->yuv.data, ctx->yuv.linesize);
        return true;
    }
    // For an odd width the converter takes the last chroma sample of a row from
    // the row's last pixel and the one after it, which in the packed working
    // picture is the next row's first. It converts from padded rows instead,
    // whose padding repeats the row's last pixel.
    const size_t row_bytes = static_cast<size_t>(ctx->width) * 3;
    CopyRows(ctx->rgb_padded.data[0], ctx->rgb_padded.linesize[0], ctx->rgb.data[0],
             ctx->rgb.linesize[0], row_bytes, ctx->height);
    RepeatLastPixel(ctx->rgb_padded.data[0], ctx->rgb_padded.linesize[0], ctx->width, ctx->height,
                    3);
    sws_scale(ctx->from_rgb_ctx, ctx->rgb_padded.data, ctx->rgb_padded.linesize, 0, ctx->height,
              ctx->yuv.data, ctx->yuv.linesize);
    return true;
}

} // namespace

int CVideoEffect::ProcessFrame(qev_video_effect_t *ctx, uint8_t *y, uint8_t *u, uint8_t *v,
                               int y_linesize, int uv_linesize, int /*flag*/)
{
    if (!ctx || !m_bValid || !y || !u || !v)
        return -1;

    ctx->yuv.data[0] = y;
    ctx->yuv.data[1] = u;
    ctx->yuv.data[2] = v;
    ctx->yuv.linesize[0] = y_linesize;
    ctx->yuv.linesize[1] = uv_linesize;
    ctx->yuv.linesize[2] = uv_linesize;

    YUVColorAdjust(ctx, &ctx->yuv);

    if (ctx->effect_count <= 0)
        return 0;

    if (ConvertsByRows(ctx)) {
        // libswscale's way back takes the whole picture: fed in bands, its
        // conversion to YUV 4:2:0 gives other bytes.
        const bool back = OwnWayBack(ctx);
        if (!ConvertAndRunByRows(ctx, back))
            return -1;
        if (back)
            return 0;
    } else {
        if (!ConvertToRgb(ctx))
            return -1;
        RunEffectList(*this, ctx, ctx->effects, ctx->effect_count);
    }

    if (!ConvertFromRgb(ctx))
        return -1;
    return 0;
}
