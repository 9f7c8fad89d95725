// The picture record's four operations, as the frame-hook interface knows
// them: FFmpeg 5.1 no longer declares them, so they are provided here over
// libavutil's av_image_* functions. The record itself, four plane pointers
// and four line sizes, is the hook interface's (vhook.h).
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "vhook.h"

// Allocates one zero-filled buffer for a picture of the given format and size,
// with rows packed (alignment 1) and kPictureSlack zeroed bytes after the last
// row, since libswscale 5.1 reads past the end of packed sources of odd
// width, and lays the planes out in it. Returns 0, or a
// negative error code with every plane pointer and line size set to 0.
int avpicture_alloc(AVPicture *picture, enum AVPixelFormat pix_fmt, int width, int height);

// Frees the buffer of a picture made by avpicture_alloc and clears its plane
// pointers.
void avpicture_free(AVPicture *picture);

// Lays out a picture of the given format and size over an existing buffer, with
// rows packed. Returns the buffer size the picture needs, or a negative error.
int avpicture_fill(AVPicture *picture, const uint8_t *ptr, enum AVPixelFormat pix_fmt, int width,
                   int height);

// The buffer size in bytes of a packed picture of the given format and size, or
// a negative error.
int avpicture_get_size(enum AVPixelFormat pix_fmt, int width, int height);
