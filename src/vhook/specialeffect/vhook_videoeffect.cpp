// The frame-hook entry points: Configure makes a hook instance from the
// module's argument words, Process adapts every frame of the host to the
// effect engine, Release ends the instance.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "videoeffect.h"
#include "vhook_videoeffect_cmdutils.h"

namespace {

// The hook instance, one for each Configure.
struct HookContext {
    SwsContext *to_yuv_ctx;   // host format -> YUV420P
    SwsContext *from_yuv_ctx; // YUV420P -> host format
    CVideoEffect *effect;
    qev_video_effect_t *ctx;  // null when the engine could not create it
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
    bool size_reported;       // a too-small frame has been reported once
};

int sws_flags = SWS_BICUBIC;

// Used when the effect list text is empty.
const char kAllEffects[] = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17";

// The settings' colour values reach the engine doubled. The multiplication is
// done in unsigned arithmetic, so that huge values wrap instead of overflowing.
int Doubled(int value)
{
    return static_cast<int>(static_cast<uint32_t>(value) * 2u);
}

// Cuts text at its commas and converts the pieces in order with atoi into
// list, at most kMaxEffects of them. Empty pieces count and give 0.
void ParseEffectList(const char *text, int list[kMaxEffects])
{
    if (!text || !*text)
        text = kAllEffects;
    const char *piece = text;
    for (int n = 0; n < kMaxEffects; n++) {
        // atoi stops at the comma that ends the piece.
        list[n] = std::atoi(piece);
        const char *comma = std::strchr(piece, ',');
        if (!comma)
            break;
        piece = comma + 1;
    }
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

    int list[kMaxEffects] = {0};
    ParseEffectList(hc->effect_array, list);
    hc->effect->SetSpecialEffectArray(hc->ctx, list, hc->effect_array_count);
    return 0;
}

VHOOK_EXPORT void Process(void *instance, AVPicture *picture, enum AVPixelFormat pix_fmt,
                          int width, int height, int64_t /*pts*/)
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

    if (pix_fmt == AV_PIX_FMT_YUV420P) {
        hc->effect->ProcessFrame(hc->ctx, picture->data[0], picture->data[1], picture->data[2],
                                 picture->linesize[0], picture->linesize[1], 0);
        return;
    }

    // libswscale reads past the end of its source for some formats and odd
    // widths: the temporary picture gets zeroed slack after its planes.
    const int size = avpicture_get_size(AV_PIX_FMT_YUV420P, width, height);
    uint8_t *buffer = nullptr;
    if (size >= 0 && size <= INT32_MAX - kPictureSlack)
        buffer = static_cast<uint8_t *>(av_mallocz(static_cast<size_t>(size) + kPictureSlack));
    if (!buffer) {
        av_log(nullptr, AV_LOG_ERROR,
               "Cannot allocate the temporary picture for a %dx%d frame\n", width, height);
        return;
    }
    AVPicture picture1;
    std::memset(&picture1, 0, sizeof(picture1));
    avpicture_fill(&picture1, buffer, AV_PIX_FMT_YUV420P, width, height);

    hc->to_yuv_ctx = sws_getCachedContext(hc->to_yuv_ctx, width, height, pix_fmt, width, height,
                                          AV_PIX_FMT_YUV420P, sws_flags, nullptr, nullptr,
                                          nullptr);
    if (!hc->to_yuv_ctx) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the toRGB conversion context\n");
        av_free(buffer);
        return;
    }
    sws_scale(hc->to_yuv_ctx, picture->data, picture->linesize, 0, height, picture1.data,
              picture1.linesize);

    hc->effect->ProcessFrame(hc->ctx, picture1.data[0], picture1.data[1], picture1.data[2],
                             picture1.linesize[0], picture1.linesize[1], 0);

    hc->from_yuv_ctx = sws_getCachedContext(hc->from_yuv_ctx, width, height, AV_PIX_FMT_YUV420P,
                                            width, height, pix_fmt, sws_flags, nullptr, nullptr,
                                            nullptr);
    if (!hc->from_yuv_ctx) {
        av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the fromRGB conversion context\n");
        av_free(buffer);
        return;
    }
    sws_scale(hc->from_yuv_ctx, picture1.data, picture1.linesize, 0, height, picture->data,
              picture->linesize);

    av_free(buffer);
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
    av_free(hc);
}

} // extern "C"
