/*
 * Encodes one picture in memory as a PNG and writes the resulting packet to disk with stdio. The
 * YUV entry point first converts to RGB24 in a temporary padded picture, then hands that to the
 * RGB one, so encoding and file errors come from a single place. Both return an empty string on
 * success.
 */
#include "png_writer.h"

#include "padded_picture.h"

#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

std::string AvError(const char *what, int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof(buf));
    return std::string(what) + ": " + buf;
}

} // namespace

std::string WritePngRgb24(const std::string &path, const uint8_t *rgb, int linesize, int width,
                          int height)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec)
        return "this libavcodec has no PNG encoder";
    AVCodecContext *enc = avcodec_alloc_context3(codec);
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    std::string error;
    int ret = 0;
    if (!enc || !frame || !packet) {
        error = "out of memory";
        goto done;
    }
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_RGB24;
    // The encoder needs a valid time base to open, although a single picture has no timing.
    enc->time_base = AVRational{1, 25};
    if ((ret = avcodec_open2(enc, codec, nullptr)) < 0) {
        error = AvError("cannot open the PNG encoder", ret);
        goto done;
    }
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = width;
    frame->height = height;
    // The frame only borrows the caller's pixels: it holds no buffer reference, so av_frame_free
    // leaves them alone.
    frame->data[0] = const_cast<uint8_t *>(rgb);
    frame->linesize[0] = linesize;
    // The null frame marks the end of input, so the encoder hands out the packet instead of asking
    // for more pictures.
    if ((ret = avcodec_send_frame(enc, frame)) < 0 ||
        (ret = avcodec_send_frame(enc, nullptr)) < 0 ||
        (ret = avcodec_receive_packet(enc, packet)) < 0) {
        error = AvError("PNG encoding failed", ret);
        goto done;
    }
    {
        // The braces end the scope of file and written before the label; without them the earlier
        // gotos would jump over their initialisation, which C++ forbids.
        FILE *file = std::fopen(path.c_str(), "wb");
        if (!file) {
            error = "cannot create " + path;
            goto done;
        }
        const bool written =
            std::fwrite(packet->data, 1, packet->size, file) == static_cast<size_t>(packet->size);
        // fclose flushes buffered bytes, so a full disk may show only here. It is tested first so
        // that the file is closed even after a short write.
        if (std::fclose(file) != 0 || !written) {
            std::remove(path.c_str());
            error = "cannot write " + path;
        }
    }
done:
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    return error;
}

std::string WritePngYuv420p(const std::string &path, const uint8_t *const planes[3],
                            const int linesizes[3], int width, int height)
{
    SwsContext *sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                     AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws)
        return "cannot make a YUV to RGB conversion";
    // A padded picture: libswscale writes and reads whole blocks of pixels.
    uint8_t *dst[4];
    int dst_linesize[4];
    uint8_t *rgb = AllocPaddedPicture(AV_PIX_FMT_RGB24, width, height, dst, dst_linesize);
    if (!rgb) {
        sws_freeContext(sws);
        return "out of memory";
    }
    sws_scale(sws, planes, linesizes, 0, height, dst, dst_linesize);
    sws_freeContext(sws);
    std::string error = WritePngRgb24(path, dst[0], dst_linesize[0], width, height);
    av_free(rgb);
    return error;
}
