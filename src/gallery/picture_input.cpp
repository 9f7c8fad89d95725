/*
 * Finds one frame of a video or still image, works out the shape it should be shown in, and scales
 * it into a YUV 4:2:0 tile. DecodePicture opens the input, seeks when a start time is given, then
 * feeds packets to the decoder until a frame's FrameTime reaches that start or is missing. The
 * frame it returns is what DisplayAspect and ScaleToTile work on. ScaleToTile corrects how the
 * scaler reads the colours through SetSourceColours and copies the result out of a padded scratch
 * picture. The functions share no state, and failures are reported as text.
 */
#include "picture_input.h"

#include "padded_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// av_strerror writes a generic message for codes it does not know, so its result needs no check.
std::string AvError(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof text);
    return text;
}

// FFmpeg's close and free calls take the address of a pointer so that they can null it. In these
// three deleters that is only the parameter's own copy.
struct InputCloser {
    void operator()(AVFormatContext *input) const { avformat_close_input(&input); }
};
struct DecoderFreer {
    void operator()(AVCodecContext *decoder) const { avcodec_free_context(&decoder); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

// The frame's time in microseconds from the start of the input, or
// AV_NOPTS_VALUE when it has none.
int64_t FrameTime(const AVFrame &frame, const AVFormatContext &input, const AVStream &stream)
{
    if (frame.best_effort_timestamp == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    int64_t t = av_rescale_q(frame.best_effort_timestamp, stream.time_base, AV_TIME_BASE_Q);
    // An input need not begin at time zero, so its start is taken off: timestamp 90000 in a
    // 1/90000 time base is 1000000 us, and a start_time of 400000 leaves 600000. DecodePicture
    // adds the same offset before it seeks.
    if (input.start_time != AV_NOPTS_VALUE)
        t -= input.start_time;
    return t;
}

// The pixel format that libswscale is asked to read: the full-range "J"
// formats are the plain ones with the range set apart (SetSourceColours).
AVPixelFormat ScalerFormat(AVPixelFormat format)
{
    // SetSourceColours takes any change made here as a sign of full range, so a format added to
    // this switch is read as full range too.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// Tells the scaler how the frame's YUV samples are to be read: its colour
// matrix (BT.709 for most HD video) and its range (full for JPEG). The
// output stays limited-range BT.601.
void SetSourceColours(SwsContext *sws, const AVFrame &frame)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    // RGB pixels have no YUV matrix or range to set, so the scaler keeps its defaults.
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_RGB))
        return;
    int *src_table, *dst_table, src_range, dst_range, brightness, contrast, saturation;
    // The current settings are read first so that the output table and range, brightness, contrast
    // and saturation can be handed back unchanged; only the source side is altered.
    if (sws_getColorspaceDetails(sws, &src_table, &src_range, &dst_table, &dst_range, &brightness,
                                 &contrast, &saturation) < 0)
        return;
    const int *table = src_table;
    // A frame that names no YUV matrix keeps the scaler's default table.
    if (frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RGB)
        table = sws_getCoefficients(frame.colorspace);
    // Either sign is enough. ScaleToTile gives the scaler the plain format in place of a J one, so
    // without the second test an untagged J frame would be read with the default range.
    const bool full_range = frame.color_range == AVCOL_RANGE_JPEG || ScalerFormat(format) != format;
    sws_setColorspaceDetails(sws, table, full_range ? 1 : src_range, dst_table, dst_range,
                             brightness, contrast, saturation);
}

} // namespace

FramePtr DecodePicture(const std::string &path, int64_t start_us, std::string *error)
{
    AVFormatContext *opened = nullptr;
    int ret = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        *error = "cannot open " + path + ": " + AvError(ret);
        return nullptr;
    }
    // avformat_open_input frees the context itself when it fails, so there is nothing to own
    // before this point; from here on every return closes the input.
    std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    if ((ret = avformat_find_stream_info(input.get(), nullptr)) < 0) {
        *error = "cannot read " + path + ": " + AvError(ret);
        return nullptr;
    }
    const AVCodec *codec = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) {
        *error = index == AVERROR_DECODER_NOT_FOUND ? "no decoder for the picture in " + path
                                                    : path + " holds no picture (no video stream)";
        return nullptr;
    }
    const AVStream &stream = *input->streams[index];
    std::unique_ptr<AVCodecContext, DecoderFreer> decoder(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!decoder || !frame || !packet) {
        *error = "out of memory";
        return nullptr;
    }
    if ((ret = avcodec_parameters_to_context(decoder.get(), stream.codecpar)) < 0 ||
        (ret = avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
        *error = "cannot open the decoder for " + path + ": " + AvError(ret);
        return nullptr;
    }
    if (start_us > 0) {
        // To the key frame before the time; the frames up to it are decoded
        // and skipped below. Inputs that cannot seek are read from the start.
        int64_t target = start_us;
        if (input->start_time != AV_NOPTS_VALUE)
            target += input->start_time;
        // The target is also the upper limit, so that the seek does not land after the wanted
        // frame. Stream index -1 makes the times microseconds.
        avformat_seek_file(input.get(), -1, INT64_MIN, target, target, 0);
    }

    int decode_error = 0;
    bool draining = false;
    // Each round feeds at most one packet and then takes out all the frames that are ready, since
    // a packet may yield none or several. At the end of the input a null packet makes the decoder
    // release the frames it still holds, and the receive loop runs one last time for them.
    for (;;) {
        if (!draining) {
            ret = av_read_frame(input.get(), packet.get());
            if (ret == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else if (ret < 0) {
                *error = "cannot read " + path + ": " + AvError(ret);
                return nullptr;
            } else {
                if (packet->stream_index == index) {
                    ret = avcodec_send_packet(decoder.get(), packet.get());
                    // A bad packet does not end the search, as later ones may still give a
                    // picture; the error is kept for the message in case none does.
                    if (ret < 0 && ret != AVERROR(EAGAIN))
                        decode_error = ret;
                }
                // Packets of other streams are released here too, before the next read reuses the
                // packet.
                av_packet_unref(packet.get());
            }
        }
        while ((ret = avcodec_receive_frame(decoder.get(), frame.get())) >= 0) {
            const int64_t t = FrameTime(*frame, *input, stream);
            // A frame without a time cannot be compared with start_us, so it is accepted.
            if (t == AV_NOPTS_VALUE || t >= start_us)
                return frame;
            av_frame_unref(frame.get());
        }
        // EAGAIN (more input wanted) and EOF (fully drained) are the normal ways for the receive
        // loop to end.
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
            decode_error = ret;
        if (draining)
            break;
    }
    if (decode_error < 0)
        *error = "cannot decode the picture in " + path + ": " + AvError(decode_error);
    else if (start_us > 0)
        *error = path + " has no picture at or after the time given with -ss";
    else
        *error = path + " holds no picture that decodes";
    return nullptr;
}

double DisplayAspect(const AVFrame &frame)
{
    // A 720x576 frame with 16:15 samples gives 1.25 * 16 / 15 = 1.33. A ratio that is unset (0/1)
    // counts as square samples.
    double aspect = static_cast<double>(frame.width) / frame.height;
    if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0)
        aspect *= av_q2d(frame.sample_aspect_ratio);
    return aspect;
}

std::string ScaleToTile(const AVFrame &frame, YuvFrame &tile)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame.format);
    SwsContext *sws =
        sws_getContext(frame.width, frame.height, ScalerFormat(format), tile.width, tile.height,
                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) {
        const char *name = av_get_pix_fmt_name(format);
        return std::string("cannot scale pictures of pixel format ") + (name ? name : "(unknown)");
    }
    SetSourceColours(sws, frame);
    // Through a padded picture: libswscale writes whole blocks of pixels.
    uint8_t *planes[4];
    int linesizes[4];
    uint8_t *buffer =
        AllocPaddedPicture(AV_PIX_FMT_YUV420P, tile.width, tile.height, planes, linesizes);
    if (!buffer) {
        sws_freeContext(sws);
        return "out of memory";
    }
    sws_scale(sws, frame.data, frame.linesize, 0, frame.height, planes, linesizes);
    sws_freeContext(sws);
    // Rounded up so that an odd edge keeps its chroma sample: a 5x3 tile has 3x2 chroma samples.
    // Only the visible samples are copied; the padding of the rows stays behind.
    const int chroma_width = (tile.width + 1) / 2, chroma_height = (tile.height + 1) / 2;
    CopyRows(tile.data(0), tile.linesize[0], planes[0], linesizes[0], tile.width, tile.height);
    CopyRows(tile.data(1), tile.linesize[1], planes[1], linesizes[1], chroma_width, chroma_height);
    CopyRows(tile.data(2), tile.linesize[2], planes[2], linesizes[2], chroma_width, chroma_height);
    av_free(buffer);
    return "";
}
