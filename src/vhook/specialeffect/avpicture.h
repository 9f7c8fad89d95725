// The picture record and its four operations, as the frame-hook interface
// knows them: FFmpeg 5.1 no longer declares them, so they are provided here
// over libavutil's av_image_* functions.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

// Four plane pointers and four line sizes in bytes. Hosts hand frames to the
// module in this shape.
struct AVPicture {
    uint8_t *data[4];
    int linesize[4];
};

// Bytes of zeroed slack after the last row of every picture that
// avpicture_alloc makes. libswscale 5.1 reads up to 16 bytes past the end of a
// packed BGR24 source of odd width; the slack keeps those reads inside the
// allocation.
constexpr int kPictureSlack = 64;

// Allocates one zero-filled buffer for a picture of the given format and size,
// with rows packed (alignment 1), and lays the planes out in it. Returns 0, or a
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
