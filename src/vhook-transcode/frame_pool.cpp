/*
 * Hands out frames whose planes lie together in one pooled buffer, placed as PaddedLayoutFor works
 * out. Get rebuilds the pool when the format or size differs from the last call, holding the mutex
 * throughout so that threads can share it. Palette formats, and those without a descriptor, go to
 * GetUnpooled instead.
 */
#include "frame_pool.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Palette formats have no padded layout; they get plain buffers.
FramePtr GetUnpooled(int format, int width, int height)
{
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->format = format;
    // Rounded up for the allocation only and set back afterwards: a width of 638 gets rows for 640
    // and is reported as 638.
    frame->width = FFALIGN(width, 16);
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    frame->width = width;
    return frame;
}

} // namespace

FramePool::~FramePool() { av_buffer_pool_uninit(&pool_); }

FramePtr FramePool::Get(int format, int width, int height)
{
    const auto fmt = static_cast<AVPixelFormat>(format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_PAL))
        return GetUnpooled(format, width, height);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pool_ || format != format_ || width != width_ || height != height_) {
        // Frames still in use keep their buffers, and the old pool goes when the last of them is
        // freed. This also nulls pool_, so after a failure below the next call starts afresh.
        av_buffer_pool_uninit(&pool_);
        format_ = format;
        width_ = width;
        height_ = height;
        if (!PaddedLayoutFor(fmt, width, height, &layout_))
            return nullptr;
        pool_ = av_buffer_pool_init(layout_.size, av_buffer_allocz);
        if (!pool_)
            return nullptr;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->buf[0] = av_buffer_pool_get(pool_);
    if (!frame->buf[0])
        return nullptr;
    for (int i = 0; i < 4; i++) {
        frame->data[i] = layout_.plane_bytes[i] ? frame->buf[0]->data + layout_.offset[i] : nullptr;
        frame->linesize[i] = layout_.linesize[i];
    }
    frame->extended_data = frame->data;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    return frame;
}

bool HasPaddedRows(const AVFrame *frame)
{
    int needed[4] = {0, 0, 0, 0};
    // Planes that the format lacks stay at 0 and are skipped below. A negative linesize counts as
    // too short.
    if (av_image_fill_linesizes(needed, static_cast<AVPixelFormat>(frame->format),
                                FFALIGN(frame->width, kPadPixels)) < 0)
        return false;
    for (int i = 0; i < 4; i++)
        if (needed[i] > 0 && frame->linesize[i] < needed[i])
            return false;
    return true;
}
