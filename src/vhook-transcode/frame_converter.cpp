/*
 * Context picks the libswscale context for the sizes and formats at hand, and Convert scales with
 * it into a frame from the pool. The context and its key change without a lock, so one converter
 * serves one thread at a time.
 */
#include "frame_converter.h"

#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

FrameConverter::~FrameConverter() { sws_freeContext(ctx_); }

SwsContext *FrameConverter::Context(int src_w, int src_h, int src_fmt, int dst_w, int dst_h,
                                    int dst_fmt)
{
    const int key[6] = {src_w, src_h, src_fmt, dst_w, dst_h, dst_fmt};
    if (ctx_ && std::memcmp(key, key_, sizeof key) == 0)
        return ctx_;
    sws_freeContext(ctx_);
    // Stored before the new context is known to exist: if making it fails, ctx_ is null and the
    // next call tries again even with an equal key.
    std::memcpy(key_, key, sizeof key);
    ctx_ =
        sws_getContext(src_w, src_h, static_cast<AVPixelFormat>(src_fmt), dst_w, dst_h,
                       static_cast<AVPixelFormat>(dst_fmt), SWS_BICUBIC, nullptr, nullptr, nullptr);
    return ctx_;
}

FramePtr FrameConverter::Convert(const AVFrame &src, int format, int width, int height)
{
    SwsContext *ctx = Context(src.width, src.height, src.format, width, height, format);
    if (!ctx)
        return nullptr;
    FramePtr converted = pool_.Get(format, width, height);
    if (!converted)
        return nullptr;
    sws_scale(ctx, src.data, src.linesize, 0, src.height, converted->data, converted->linesize);
    av_frame_copy_props(converted.get(), &src);
    return converted;
}
