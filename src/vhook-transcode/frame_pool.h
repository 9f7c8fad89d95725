// Writable frames in the padded layout of padded_picture.h, which keeps
// libswscale 5.1 inside them and writing every sample. The buffers come from
// a pool, so a stream of frames of one format and size reuses the same few
// buffers instead of mapping fresh memory for every frame. Any thread may
// take a frame or free one, so that the copies of a hook share one pool.
#pragma once

#include <mutex>

#include "av_ptr.h"
#include "padded_picture.h"

extern "C" {
#include <libavutil/buffer.h>
}

class FramePool {
public:
    FramePool() = default;
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;
    ~FramePool();

    // A frame of the format and size, or null when memory runs out or the
    // format has no layout in memory.
    FramePtr Get(int format, int width, int height);

private:
    std::mutex mutex_;
    AVBufferPool *pool_ = nullptr;
    int format_ = -1, width_ = 0, height_ = 0;
    PaddedLayout layout_ = {};
};

// Whether the frame's rows have the room that FramePool gives.
bool HasPaddedRows(const AVFrame *frame);
