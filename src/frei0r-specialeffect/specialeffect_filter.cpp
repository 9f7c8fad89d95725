// The frei0r filter instance.
//
// Conversion path. The frame hook gets YUV 4:2:0 frames and runs them through
// the engine's ProcessFrame: colour adjustment in YUV, libswscale into a packed
// BGR24 working picture, the effects, libswscale back to YUV. A frei0r host
// hands us packed BGRA that it has made from its own YUV frame, and turns our
// result back into YUV, with libswscale as the engine does. So the effects run
// on the host's pixels directly: the host's two conversions stand where the
// engine's two stand in the hook, and none is added. (ffmpeg's YUV420P->BGRA
// gives the very bytes of the engine's YUV420P->BGR24, so there the plugin's
// frames equal the engine's working picture exactly.) BGRA is the colour
// model because its first three bytes are the working picture's blue, green
// and red.
//
// Most effects have a confined form (effect_area.h) that works on pixels of
// three or four bytes alike: when every effect of the list has one, they run
// on the host's BGRA frame, as it is copied into the output, band by band
// where they allow (host_frame_pass.h), or, with a colour value set, in place
// on the output that the colour adjustment wrote from the input. Otherwise
// the frame is first copied into the working picture (the fourth bytes
// dropped, by the byte shuffles of PackDspTable()), the effects run there
// (the neighbourhood effects as the engine's methods), and the result is
// copied back. Both ways give the same bytes.
//
// The colour adjustment is defined on YUV 4:2:0 samples (luma scaled in single
// precision, the chroma planes at half size), so only when a colour value is
// not neutral do the frame's colours make a trip through YUV 4:2:0: the
// host's BGRA -> YUV420P by the plugin's own BT.601 conversion
// (colour_path.h, whose chroma of a gray is exactly neutral), then the planes
// back to BGR24 as ProcessFrame converts
// them, once as they are and once after the engine's YUVColorAdjust, and
// every pixel moves by the difference of the two. A conversion pair is not
// lossless (libswscale's BGR24->YUV420P gives grays a chroma of 127, which
// comes back as a tinted gray): taking only the difference keeps what the
// adjustment leaves alone as the host gave it, and keeps grays gray. For a
// picture that came from YUV 4:2:0 the conversion gives back the host's
// planes up to rounding, so the adjustment sees nearly what the hook would
// see.
//
// Alpha is never converted: each output pixel takes the alpha of the input
// pixel at the same place.
//
// Buffers. Nothing handed to libswscale is the host's: the working picture and
// the YUV planes have zeroed slack after their last row (libswscale 5.1 reads
// past the end of packed sources of odd width), and YUV420P->BGR24 writes into
// rows padded to a multiple of 16 pixels, since it leaves the last width % 8
// columns of packed rows unwritten.
#include "specialeffect_filter.h"

#include "colour_path.h"
#include "effect_area.h"
#include "effect_list.h"
#include "effect_registry.h"
#include "host_frame_pass.h"
#include "padded_picture.h"
#include "videoeffect_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

int ColourToEngine(double value)
{
    if (std::isnan(value))
        value = 0.5;
    value = std::min(std::max(value, 0.0), 1.0);
    return 2 * static_cast<int>(std::lround((value - 0.5) * 100.0));
}

int64_t FractionToPixel(double fraction, int size)
{
    // Far outside any frame, and far from overflowing when edges are
    // subtracted.
    constexpr double kLimit = 1e12;
    const double pixel = fraction * size;
    if (!std::isfinite(pixel))
        return static_cast<int64_t>(-kLimit);
    return std::llround(std::min(std::max(pixel, -kLimit), kLimit));
}

int BlockSizeToPixels(double value, int width, int height)
{
    if (!(value > 0))
        return MosaicBlockSize(width, height);
    const double pixels = std::min(value, 1.0) * kMaxMosaicBlock;
    return std::max(1, static_cast<int>(std::lround(pixels)));
}

double SeedOf(double value)
{
    if (value >= 0 && value <= 1)
        return std::round(value * kSeedScale);
    return value;
}

SpecialEffectFilter *SpecialEffectFilter::Create(unsigned width, unsigned height)
{
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return nullptr;
    auto *filter =
        new (std::nothrow) SpecialEffectFilter(static_cast<int>(width), static_cast<int>(height));
    if (filter && !filter->Init()) {
        delete filter;
        return nullptr;
    }
    return filter;
}

SpecialEffectFilter::SpecialEffectFilter(int width, int height) : width_(width), height_(height)
{
    values_[kParamBrightness] = 0.5;
    values_[kParamContrast] = 0.5;
    values_[kParamSaturation] = 0.5;
    values_[kParamLeft] = 0.0;
    values_[kParamTop] = 0.0;
    values_[kParamWidth] = 1.0;
    values_[kParamHeight] = 1.0;
    values_[kParamBlockSize] = 0.0;
    values_[kParamSeed] = 0.0;
}

bool SpecialEffectFilter::Init()
{
    ctx_ = engine_.CreateVideoEffect(width_, height_);
    return ctx_ != nullptr;
}

SpecialEffectFilter::~SpecialEffectFilter()
{
    if (ctx_)
        engine_.DestroyVideoEffect(ctx_);
    sws_freeContext(to_bgr_);
    FreeOddRowEnds(&to_bgr_ends_);
    av_free(yuv_buffer_);
    av_free(base_buffer_);
    av_free(adjusted_buffer_);
}

void SpecialEffectFilter::SetEffects(const char *text)
{
    const std::string given = text ? text : "";
    // Hosts such as MLT set every parameter before every frame: only a changed
    // text is read again, and reported again.
    if (given == effects_text_)
        return;
    effects_text_ = given;
    const EffectList list = ParseEffectList(given.c_str());
    if (!list.accepted) {
        av_log(nullptr, AV_LOG_ERROR,
               "specialeffect: effects \"%s\" refused: %d effect ids given, at most %d are "
               "allowed; the previous effect list stays in force\n",
               given.c_str(), list.given, kMaxEffectListLength);
        return;
    }
    for (const std::string &word : list.skipped)
        av_log(nullptr, AV_LOG_WARNING,
               "specialeffect: \"%s\" in effects is not an effect id from 1 to %d; skipped\n",
               word.c_str(), kEffectIdCount);
    effect_ids_ = list.ids;
    on_host_frame_ = true;
    for (int id : effect_ids_)
        on_host_frame_ = on_host_frame_ && EffectById(id)->confined != nullptr;
}

void SpecialEffectFilter::SetDouble(int index, double value)
{
    if (index <= kParamEffects || index >= kParamCount)
        return;
    if (index <= kParamSaturation)
        value = std::isnan(value) ? 0.5 : std::min(std::max(value, 0.0), 1.0);
    values_[index] = value;
    dirty_ = true;
}

double SpecialEffectFilter::GetDouble(int index) const
{
    if (index <= kParamEffects || index >= kParamCount)
        return 0.0;
    return values_[index];
}

void SpecialEffectFilter::ApplySettings()
{
    engine_.SetEffectParameter(ctx_, ColourToEngine(values_[kParamBrightness]),
                               ColourToEngine(values_[kParamContrast]),
                               ColourToEngine(values_[kParamSaturation]));
    ApplyArea();
    mosaic_block_ = BlockSizeToPixels(values_[kParamBlockSize], width_, height_);
    dirty_ = false;
}

// The area from its edges, so that neighbouring areas share their edge
// whatever the rounding. As in the hook, a width or height of 0 pixels stands
// for the frame's, and an area that the engine refuses leaves the whole frame.
void SpecialEffectFilter::ApplyArea()
{
    const double left = values_[kParamLeft], top = values_[kParamTop];
    const int64_t x0 = FractionToPixel(left, width_);
    const int64_t y0 = FractionToPixel(top, height_);
    int64_t w = FractionToPixel(left + values_[kParamWidth], width_) - x0;
    int64_t h = FractionToPixel(top + values_[kParamHeight], height_) - y0;
    if (w == 0)
        w = width_;
    if (h == 0)
        h = height_;
    const bool in_int = x0 >= 0 && y0 >= 0 && w <= INT32_MAX && h <= INT32_MAX && x0 <= INT32_MAX &&
                        y0 <= INT32_MAX;
    if (in_int && engine_.SetEffectArea(ctx_, static_cast<int>(x0), static_cast<int>(y0),
                                        static_cast<int>(w), static_cast<int>(h)) == 0) {
        area_refused_ = false;
        return;
    }
    engine_.SetEffectArea(ctx_, 0, 0, width_, height_);
    if (!area_refused_)
        av_log(nullptr, AV_LOG_WARNING,
               "specialeffect: effect area left %g top %g width %g height %g does not lie "
               "inside the frame; the effects cover the whole frame\n",
               left, top, values_[kParamWidth], values_[kParamHeight]);
    area_refused_ = true;
}

// The colour adjustment of the host's frame in. Its colours go to YUV 4:2:0;
// the planes before and after the adjustment both come back to BGR24 as
// ProcessFrame converts them, base_ and adjusted_, and each pixel is to change
// by their difference. So a sample the adjustment leaves alone leaves its
// pixel as the host gave it, whatever the two conversions would lose on the
// way, and a gray pixel, whose chroma is neutral, changes by a gray amount.
// Returns false when a buffer or a conversion cannot be had.
bool SpecialEffectFilter::ColourDifference(const uint8_t *in)
{
    if (!yuv_buffer_) {
        yuv_buffer_ =
            AllocPaddedPicture(AV_PIX_FMT_YUV420P, width_, height_, yuv_.data, yuv_.linesize);
        base_buffer_ =
            AllocPaddedPicture(AV_PIX_FMT_BGR24, width_, height_, base_.data, base_.linesize);
        adjusted_buffer_ = AllocPaddedPicture(AV_PIX_FMT_BGR24, width_, height_, adjusted_.data,
                                              adjusted_.linesize);
        if (!yuv_buffer_ || !base_buffer_ || !adjusted_buffer_) {
            av_freep(&yuv_buffer_);
            av_freep(&base_buffer_);
            av_freep(&adjusted_buffer_);
            return false;
        }
    }
    BgraToYuv420(in, static_cast<ptrdiff_t>(width_) * 4, width_, height_, &yuv_,
                 ColourPathDspTable());
    // Both conversions back to BGR24 go through ConvertYuvToPacked, which
    // writes the last pixel of an odd-width row on every converter.
    if (!ConvertYuvToPacked(&to_bgr_, &to_bgr_ends_, width_, height_, AV_PIX_FMT_BGR24,
                            ctx_->cpu_flag, yuv_.data, yuv_.linesize, base_.data, base_.linesize))
        return false;
    engine_.YUVColorAdjust(ctx_, &yuv_);
    return ConvertYuvToPacked(&to_bgr_, &to_bgr_ends_, width_, height_, AV_PIX_FMT_BGR24,
                              ctx_->cpu_flag, yuv_.data, yuv_.linesize, adjusted_.data,
                              adjusted_.linesize);
}

const uint8_t *SpecialEffectFilter::Before(int y) const
{
    return base_.data[0] + static_cast<ptrdiff_t>(base_.linesize[0]) * y;
}

const uint8_t *SpecialEffectFilter::After(int y) const
{
    return adjusted_.data[0] + static_cast<ptrdiff_t>(adjusted_.linesize[0]) * y;
}

// The working picture, the colours of the host's frame, moved by the
// difference.
void SpecialEffectFilter::MoveWorkingPicture()
{
    uint8_t *rgb = ctx_->rgb.data[0];
    const ptrdiff_t pitch = ctx_->rgb.linesize[0];
    const size_t row_bytes = static_cast<size_t>(width_) * 3;
    for (int y = 0; y < height_; y++) {
        uint8_t *row = rgb + pitch * y;
        const uint8_t *before = Before(y), *after = After(y);
        for (size_t i = 0; i < row_bytes; i++) {
            const int value = row[i] + after[i] - before[i];
            row[i] = static_cast<uint8_t>(std::min(std::max(value, 0), 255));
        }
    }
}

void SpecialEffectFilter::RunEffects(const EffectView &view)
{
    const ConfinedRun run = {ctx_, &random_, mosaic_block_};
    for (size_t i = 0; i < effect_ids_.size(); i++) {
        const EffectInfo &effect = *EffectById(effect_ids_[i]);
        if (effect.confined)
            effect.confined(view, run);
        else
            (engine_.*effect.method)(ctx_, &ctx_->yuv, 0);
    }
}

void SpecialEffectFilter::Update(double time, const uint8_t *in, uint8_t *out)
{
    if (dirty_)
        ApplySettings();
    const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    const bool colour = ctx_->brightness != 0 || ctx_->contrast != 0 || ctx_->saturation != 0;
    if (!colour && effect_ids_.empty()) {
        if (in != out)
            std::memmove(out, in, pixels * 4);
        return;
    }
    random_.Seed(FrameRandom::KeyOf(time, SeedOf(values_[kParamSeed])));
    if (colour && !ColourDifference(in)) {
        if (!colour_failed_)
            av_log(nullptr, AV_LOG_ERROR,
                   "specialeffect: cannot set up the colour adjustment for %dx%d frames; "
                   "frames pass unchanged\n",
                   width_, height_);
        colour_failed_ = true;
        if (in != out)
            std::memmove(out, in, pixels * 4);
        return;
    }
    if (on_host_frame_) {
        EffectView host = WorkingPictureView(ctx_);
        host.data = out;
        host.pitch = static_cast<ptrdiff_t>(width_) * 4;
        host.pixel_size = 4;
        // The adjusted colours go straight into the output, where the effects
        // then run in place.
        const uint8_t *source = in;
        if (colour) {
            const ColourPathDsp &dsp = ColourPathDspTable();
            for (int y = 0; y < height_; y++)
                dsp.move(in + host.pitch * y, Before(y), After(y), out + host.pitch * y, width_);
            source = out;
        }
        RunOnHostFrame(effect_ids_, source, host, {ctx_, &random_, mosaic_block_});
        return;
    }
    const PackDsp &pack = PackDspTable();
    pack.bgra_to_bgr(in, ctx_->rgb.data[0], static_cast<int>(pixels));
    if (colour)
        MoveWorkingPicture();
    RunEffects(WorkingPictureView(ctx_));
    pack.bgr_to_bgra(ctx_->rgb.data[0], in, out, static_cast<int>(pixels));
}
