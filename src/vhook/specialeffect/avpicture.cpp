/*
 * Sizes, lays out, allocates and frees packed pictures through libavutil; an allocated picture is
 * one buffer, owned through data[0].
 */
#include "avpicture.h"

#include "padded_picture.h"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

int avpicture_get_size(enum AVPixelFormat pix_fmt, int width, int height)
{
    return av_image_get_buffer_size(pix_fmt, width, height, 1);
}

int avpicture_fill(AVPicture *picture, const uint8_t *ptr, enum AVPixelFormat pix_fmt, int width,
                   int height)
{
    return av_image_fill_arrays(picture->data, picture->linesize, ptr, pix_fmt, width, height, 1);
}

int avpicture_alloc(AVPicture *picture, enum AVPixelFormat pix_fmt, int width, int height)
{
    std::memset(picture, 0, sizeof(*picture));
    int size = avpicture_get_size(pix_fmt, width, height);
    if (size < 0)
        return size;
    // Subtracting from the limit keeps the check itself from overflowing int, which adding the
    // slack to size could do.
    if (size > INT32_MAX - kPictureSlack)
        return AVERROR(EINVAL);
    auto *buffer = static_cast<uint8_t *>(av_mallocz(static_cast<size_t>(size) + kPictureSlack));
    if (!buffer)
        return AVERROR(ENOMEM);
    int ret = avpicture_fill(picture, buffer, pix_fmt, width, height);
    if (ret < 0) {
        av_free(buffer);
        // Leaves no plane pointing into the freed buffer, so a later avpicture_free frees nothing.
        std::memset(picture, 0, sizeof(*picture));
        return ret;
    }
    return 0;
}

void avpicture_free(AVPicture *picture)
{
    // The other planes point into this same buffer, so they are cleared, not freed.
    av_freep(&picture->data[0]);
    for (auto &plane : picture->data)
        plane = nullptr;
}
