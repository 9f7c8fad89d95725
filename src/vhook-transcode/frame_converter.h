// Converts frames to a given size and pixel format with libswscale, into
// frames of a pool of its own.
#pragma once

#include "av_ptr.h"
#include "frame_pool.h"

struct SwsContext;

class FrameConverter {
public:
    FrameConverter() = default;
    FrameConverter(const FrameConverter &) = delete;
    FrameConverter &operator=(const FrameConverter &) = delete;
    ~FrameConverter();

    // The whole of src scaled to width x height in format, with src's
    // properties (timestamps, colour, aspect). Null when libswscale has no
    // such conversion or memory runs out.
    FramePtr Convert(const AVFrame &src, int format, int width, int height);

private:
    // The conversion context is kept while the sizes and formats stay the
    // same. sws_getCachedContext is not used: it compares the formats after
    // libswscale has replaced the full-range yuvj* formats by their plain
    // forms, so for those it builds a new context (and logs a warning) on
    // every frame.
    SwsContext *Context(int src_w, int src_h, int src_fmt, int dst_w, int dst_h, int dst_fmt);

    SwsContext *ctx_ = nullptr;
    int key_[6] = {0, 0, 0, 0, 0, 0};
    FramePool pool_;
};
