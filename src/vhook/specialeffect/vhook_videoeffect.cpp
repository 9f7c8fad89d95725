// The frame-hook entry points: Configure makes a hook instance from the
// module's argument words, Process adapts every frame of the host to the
// effect engine, Release ends the instance.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "effect_registry.h"
#include "packed_conversion.h"
#include "padded_picture.h"
#include "videoeffect.h"
#include "vhook_videoeffect_cmdutils.h"

namespace {

// The hook instance, one for each Configure.
struct HookContext {
    SwsContext *to_yuv_ctx;   // host format -> YUV420P
    SwsContext *from_yuv_ctx; // YUV420P -> host format
    OddRowEnds from_yuv_ends; // for a packed host format of odd width (packed_conversion.h)
    CVideoEffect *effect;
    qev_video_effect_t *ctx; // null when the engine could not create it
    int width;
    int height;
    int type;
    int eleft;
    int etop;
    int ewidth;
    int eheight;
    int brightness;
    int contrast;
    int saturation;
    const char *effect_array; // borrowed from the settings; never freed here
    int effect_array_count;
    int blocksize;
    bool size_reported; // a too-small frame has been reported once
};

int sws_flags = SWS_BICUBIC;

// The settings' colour values reach the engine doubled. The multiplication is
// done in unsigned arithmetic, so that huge values wrap instead of overflowing.
int Doubled(int value) { return static_cast<int>(static_cast<uint32_t>(value) * 2u); }

// Cuts text at its commas and converts the pieces in order with atoi into
// list, at most kMaxEffectListLength of them. Empty pieces count and give 0.
// An empty text stands for every effect id in order.
void ParseEffectList(const char *text, int list[kMaxEffectListLength])
{
    if (!text || !*text)
        text = AllEffectsText().c_str();
    const char *piece = text;
    for (int n = 0; n < kMaxEffectListLength; n++) {
        // atoi stops at the comma that ends the piece.
        list[n] = std::atoi(piece);
        const char *comma = std::strchr(piece, ',');
        if (!comma)
            break;
        piece = comma + 1;
    }
}

// A temporary picture of pix_fmt at width x height, laid out for libswscale
// (padded rows, aligned planes, slack); returns its buffer, or null.
uint8_t *AllocWorkPicture(AVPicture *picture, AVPixelFormat pix_fmt, int width, int height)
{
    return AllocPaddedPicture(pix_fmt, width, height, picture->data, picture->linesize);
}

// sws_getCachedContext for a conversion at unchanged size. libswscale 5.1
// aborts the process, instead of failing, on some formats it does not know;
// formats it cannot read or write are refused here with what a failed call
// gives: the cached context freed and no context.
SwsContext *CachedConversion(SwsContext *cached, int width, int height, AVPixelFormat src,
                             AVPixelFormat dst)
{
    if (!sws_isSupportedInput(src) || !sws_isSupportedOutput(dst)) {
        sws_freeContext(cached);
        return nullptr;
    }
    return sws_getCachedContext(cached, width, height, src, width, height, dst, sws_flags, nullptr,
                                nullptr, nullptr);
}

// Copies the width x height samples of every plane of src into dst; either
// may have negative line sizes (rows bottom-up).
void CopyPicture(AVPicture *dst, const AVPicture *src, AVPixelFormat pix_fmt, int width, int height)
{
    const uint8_t *src_data[4] = {src->data[0], src->data[1], src->data[2], src->data[3]};
    av_image_copy(dst->data, dst->linesize, src_data, src->linesize, pix_fmt, width, height);
}

// The bytes of one pixel of a packed format with whole-byte pixels and full
// horizontal resolution (RGB24, BGRA, ...), or 0 for any other format.
int PackedPixelBytes(AVPixelFormat pix_fmt)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(pix_fmt);
    constexpr uint64_t kNotPacked = AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_PAL |
                                    AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL;
    if (!desc || (desc->flags & kNotPacked) || desc->log2_chroma_w != 0)
        return 0;
    const int bits = av_get_padded_bits_per_pixel(desc);
    return bits > 0 && bits % 8 == 0 ? bits / 8 : 0;
}

// Whether the engine may work on a YUV420P host frame in place. libswscale's
// conversions inside it work on whole blocks of 16 luma and 8 chroma samples
// and, for a width that is not a multiple of 16, read and write past the end
// of every row, the last one too (measured over its x86 code paths). So the
// width must be a multiple of 16; the frame must have no samples right of the
// configured width, which the blocks would overwrite; its rows must go
// downwards without overlapping; and both chroma planes must step by one line
// size, the only one the engine takes.
bool EngineWorksInPlace(const AVPicture *picture, int frame_width, int width)
{
    const int *linesize = picture->linesize;
    return width % kPadPixels == 0 && frame_width == width && linesize[0] >= width &&
           linesize[1] >= width / 2 && linesize[2] == linesize[1];
}

// The engine's YUV420P picture back into the host's format, in copy. A
// packed format goes through ConvertYuvToPacked, which writes the last pixel
// of an odd-width row where libswscale's converter would leave it. Returns
// false when no conversion can be had.
bool ConvertFromYuv(HookContext *hc, const AVPicture &yuv, AVPicture &copy, AVPixelFormat pix_fmt,
                    int pixel_bytes, int width, int height)
{
    if (pixel_bytes > 0 && sws_isSupportedOutput(pix_fmt))
        return ConvertYuvToPacked(&hc->from_yuv_ctx, &hc->from_yuv_ends, width, height, pix_fmt,
                                  sws_flags, yuv.data, yuv.linesize, copy.data, copy.linesize);
    hc->from_yuv_ctx =
        CachedConversion(hc->from_yuv_ctx, width, height, AV_PIX_FMT_YUV420P, pix_fmt);
    if (!hc->from_yuv_ctx)
        return false;
    sws_scale(hc->from_yuv_ctx, yuv.data, yuv.linesize, 0, height, copy.data, copy.linesize);
    return true;
}

} // namespace

extern "C" {

VHOOK_EXPORT int Configure(void **slot, int argc, char *argv[])
{
    parse_options(argc, argv);
    std::fprintf(stderr, "Called with argc=%d\n", argc);

    auto *hc = static_cast<HookContext *>(av_mallocz(sizeof(HookContext)));
    *slot = hc;
    if (!hc) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot allocate the hook context\n");
        return -1;
    }

    hc->width = effect_width;
    hc->height = effect_height;
    hc->type = effect_type;
    hc->eleft = effect_eleft;
    hc->etop = effect_etop;
    hc->ewidth = effect_ewidth != 0 ? effect_ewidth : effect_width;
    hc->eheight = effect_eheight != 0 ? effect_eheight : effect_height;
    hc->brightness = Doubled(effect_brightness);
    hc->contrast = Doubled(effect_contrast);
    hc->saturation = Doubled(effect_saturation);
    hc->effect_array = effect_array;
    hc->effect_array_count = effect_array_count;
    hc->blocksize = effect_blocksize;

    hc->effect = new (std::nothrow) CVideoEffect();
    if (hc->effect)
        hc->ctx = hc->effect->CreateVideoEffect(hc->width, hc->height);
    if (!hc->ctx) {
        av_log(nullptr, AV_LOG_ERROR,
               "Cannot create the video effect context for %dx%d frames "
               "(check -width and -height)\n",
               hc->width, hc->height);
        return -1;
    }

    hc->effect->SetSpecialEffectType(hc->ctx, hc->type);
    hc->effect->SetEffectParameter(hc->ctx, hc->brightness, hc->contrast, hc->saturation);
    hc->effect->SetEffectArea(hc->ctx, hc->eleft, hc->etop, hc->ewidth, hc->eheight);
    // A negative block is refused, and the mosaic keeps its own rule.
    hc->effect->SetMosaicBlockSize(hc->ctx, hc->blocksize);

    int list[kMaxEffectListLength] = {0};
    ParseEffectList(hc->effect_array, list);
    hc->effect->SetSpecialEffectArray(hc->ctx, list, hc->effect_array_count);
    return 0;
}

// pix_fmt_code is a pixel format in libavutil's numbering. It is taken as an
// int, since a host may hand any number: numbers that name no format are
// refused like formats libswscale cannot read.
VHOOK_EXPORT void Process(void *instance, AVPicture *picture, int pix_fmt_code, int width,
                          int height, int64_t /*pts*/)
{
    auto *hc = static_cast<HookContext *>(instance);
    if (!hc || !hc->effect)
        return;

    // The engine works on the configured size; a smaller frame would be read
    // and written past its planes.
    if (width < hc->width || height < hc->height) {
        if (!hc->size_reported) {
            av_log(nullptr, AV_LOG_ERROR,
                   "Frame of %dx%d is smaller than the configured %dx%d; "
                   "passing such frames through unchanged\n",
                   width, height, hc->width, hc->height);
            hc->size_reported = true;
        }
        return;
    }

    const AVPixelFormat pix_fmt = pix_fmt_code >= 0 && pix_fmt_code < AV_PIX_FMT_NB
                                      ? static_cast<AVPixelFormat>(pix_fmt_code)
                                      : AV_PIX_FMT_NONE;
    if (pix_fmt == AV_PIX_FMT_YUV420P) {
        // Without an effect context the engine refuses every frame.
        if (!hc->ctx)
            return;
        if (EngineWorksInPlace(picture, width, hc->width)) {
            hc->effect->ProcessFrame(hc->ctx, picture->data[0], picture->data[1], picture->data[2],
                                     picture->linesize[0], picture->linesize[1], 0);
            return;
        }
        // Other frames, exactly sized ones, bottom-up ones and wider ones, go
        // through a padded copy of their configured part.
        AVPicture copy;
        uint8_t *copy_buffer = AllocWorkPicture(&copy, pix_fmt, hc->width, hc->height);
        if (!copy_buffer) {
            av_log(nullptr, AV_LOG_ERROR,
                   "Cannot allocate the temporary picture for a %dx%d frame\n", width, height);
            return;
        }
        CopyPicture(&copy, picture, pix_fmt, hc->width, hc->height);
        hc->effect->ProcessFrame(hc->ctx, copy.data[0], copy.data[1], copy.data[2],
                                 copy.linesize[0], copy.linesize[1], 0);
        CopyPicture(picture, &copy, pix_fmt, hc->width, hc->height);
        av_free(copy_buffer);
        return;
    }

    AVPicture yuv;
    uint8_t *yuv_buffer = AllocWorkPicture(&yuv, AV_PIX_FMT_YUV420P, width, height);
    if (!yuv_buffer) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot allocate the temporary picture for a %dx%d frame\n",
               width, height);
        return;
    }

    hc->to_yuv_ctx = CachedConversion(hc->to_yuv_ctx, width, height, pix_fmt, AV_PIX_FMT_YUV420P);
    if (!hc->to_yuv_ctx) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the toRGB conversion context\n");
        av_free(yuv_buffer);
        return;
    }

    // libswscale never sees the host's planes: it reads and writes a copy of
    // the frame in the host's format, laid out like the temporary picture.
    AVPicture copy;
    uint8_t *copy_buffer = AllocWorkPicture(&copy, pix_fmt, width, height);
    if (!copy_buffer) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot allocate the temporary picture for a %dx%d frame\n",
               width, height);
        av_free(yuv_buffer);
        return;
    }
    CopyPicture(&copy, picture, pix_fmt, width, height);
    // For an odd width the conversion takes each row's last chroma sample from
    // its last pixel and the one after it: a copy of the last one.
    const int pixel_bytes = PackedPixelBytes(pix_fmt);
    if (width % 2 != 0 && pixel_bytes > 0)
        RepeatLastPixel(copy.data[0], copy.linesize[0], width, height, pixel_bytes);
    sws_scale(hc->to_yuv_ctx, copy.data, copy.linesize, 0, height, yuv.data, yuv.linesize);

    hc->effect->ProcessFrame(hc->ctx, yuv.data[0], yuv.data[1], yuv.data[2], yuv.linesize[0],
                             yuv.linesize[1], 0);

    if (ConvertFromYuv(hc, yuv, copy, pix_fmt, pixel_bytes, width, height))
        CopyPicture(picture, &copy, pix_fmt, width, height);
    else
        av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the fromRGB conversion context\n");
    av_free(copy_buffer);
    av_free(yuv_buffer);
}

VHOOK_EXPORT void Release(void *instance)
{
    auto *hc = static_cast<HookContext *>(instance);
    if (!hc)
        return;
    if (hc->effect) {
        hc->effect->DestroyVideoEffect(hc->ctx);
        delete hc->effect;
        hc->effect = nullptr;
    }
    sws_freeContext(hc->to_yuv_ctx);
    sws_freeContext(hc->from_yuv_ctx);
    FreeOddRowEnds(&hc->from_yuv_ends);
    av_free(hc);
}

} // extern "C"
