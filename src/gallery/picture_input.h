// The gallery's picture from a file: the first video frame at or after a
// given time of anything FFmpeg's libraries decode (PNG, JPEG, a video, ...),
// scaled into a YUV 4:2:0 frame of any size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "test_pattern.h"

struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Decodes the first frame of the best video stream of path whose time is
// start_us microseconds or more from the start. Returns null, with *error
// saying what failed, when the file cannot be opened or decoded or has no
// such frame.
FramePtr DecodePicture(const std::string &path, int64_t start_us, std::string *error);

// Width over height of the frame as it is meant to be shown (its sample
// aspect ratio applied).
double DisplayAspect(const AVFrame &frame);

// Scales the frame, whatever its pixel format, colour space and range, into
// tile (limited-range BT.601 YUV 4:2:0, as the engine converts it). Returns an
// empty string, or the message saying what failed.
std::string ScaleToTile(const AVFrame &frame, YuvFrame &tile);
