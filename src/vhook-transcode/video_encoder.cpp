/*
 * Chooses the encoder, its pixel format and its clock, then drives libavcodec with them. The free
 * functions make these choices from the options and the input; VideoEncoder fixes its timing when
 * constructed but creates the codec context only in Open, because size and colour come from the
 * first frame. Send and Receive use that context without testing it, so Open or OpenEmpty must
 * have succeeded first. Between two calls of Send, Receive should be called until it returns 0,
 * and after the null frame it hands out what the encoder still holds.
 */
#include "video_encoder.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "encoder_choice.h"
#include "ffmpeg_compat.h"
#include "messages.h"

namespace {

// The pixel formats the encoder takes, as ffmpeg offers them at the normal
// standard compliance: mjpeg only full-range YUV (its limited-range formats
// are nonstandard).
const AVPixelFormat *EncoderPixelFormats(const AVCodec *codec)
{
    // Static, because the caller gets a pointer to it; the closing AV_PIX_FMT_NONE is what ends
    // the loop in Contains.
    static const AVPixelFormat kMjpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                           AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
    return codec->id == AV_CODEC_ID_MJPEG ? kMjpeg : ffcompat::EncoderPixelFormats(codec);
}

// The list must not be null; EncoderPixelFormat tests that before calling.
bool Contains(const AVPixelFormat *list, AVPixelFormat format)
{
    for (const AVPixelFormat *p = list; *p != AV_PIX_FMT_NONE; p++)
        if (*p == format)
            return true;
    return false;
}

bool IsFullRangeYuv(AVPixelFormat format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
           format == AV_PIX_FMT_YUVJ411P;
}

// Encoders whose default is a fixed low bit rate: they get a fixed quality
// instead, unless -b:v says otherwise.
bool HasLowDefaultRate(AVCodecID id)
{
    return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MPEG2VIDEO ||
           id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MJPEG;
}

} // namespace

AVPixelFormat EncoderPixelFormat(const AVCodec *codec, const std::string &asked, int frame_format)
{
    const AVPixelFormat wanted =
        !asked.empty() ? av_get_pix_fmt(asked.c_str()) : static_cast<AVPixelFormat>(frame_format);
    const AVPixelFormat *formats = EncoderPixelFormats(codec);
    // A null list means that the encoder names no formats, so the wanted one is passed on and
    // avcodec_open2 has the last word.
    if (!formats || Contains(formats, wanted))
        return wanted;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(wanted);
    // Tells the search whether the source has an alpha channel, so that losing it counts against a
    // candidate.
    const int alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    return avcodec_find_best_pix_fmt_of_list(formats, wanted, alpha, nullptr);
}

const AVCodec *ChooseVideoEncoder(const std::string &codec_name, const AVOutputFormat *format,
                                  const std::string &file_name)
{
    if (codec_name == "copy") {
        Error("-c:v copy cannot be used: the hooks work on decoded frames");
        return nullptr;
    }
    return ChooseEncoder(AVMEDIA_TYPE_VIDEO, codec_name, format, file_name);
}

AVRational OutputFrameRate(const AVCodec *codec, AVRational asked, AVRational input)
{
    const AVRational *rates = ffcompat::EncoderFrameRates(codec);
    // Without a rate table the request stands as it is, including {0, 1}, which keeps the input's
    // timing.
    if (!rates)
        return asked;
    AVRational wanted = asked.num > 0 ? asked : input;
    if (wanted.num <= 0 || wanted.den <= 0)
        wanted = {25, 1};
    // If the table holds 25 and 30 and 26 is wanted, 25 is taken. The log line below appears only
    // when the rate really changes.
    const AVRational rate = rates[av_find_nearest_q_idx(wanted, rates)];
    if (av_cmp_q(rate, wanted) != 0)
        Log(AV_LOG_INFO, "the %s encoder takes no %d/%d frames per second; writing %d/%d",
            codec->name, wanted.num, wanted.den, rate.num, rate.den);
    return rate;
}

EncoderTiming EncoderTimingFor(const VideoInfo &video, AVRational output_rate, AVCodecID codec)
{
    EncoderTiming t;
    if (output_rate.num > 0 && output_rate.den > 0) {
        // At 30000/1001 frames per second a tick lasts 1001/30000 s, and timestamps simply count
        // frames.
        t.time_base = av_inv_q(output_rate);
        t.frame_rate = output_rate;
        t.frame_duration = 1;
        return t;
    }
    t.time_base = video.time_base;
    t.frame_rate = {0, 1};
    t.frame_duration = 0;
    const AVRational rate = video.frame_rate;
    const bool known_rate = rate.num > 0 && rate.den > 0;
    // A 1/90000 time base at 25 fps becomes 1/25 with a duration of 1, whereas 1/12800 is kept and
    // a frame lasts 512 ticks. The denominator test applies to every codec. With no known rate
    // there is nothing to replace the time base with, so it stays.
    if ((t.time_base.den > 65535 || codec == AV_CODEC_ID_THEORA) && known_rate)
        t.time_base = av_inv_q(rate);
    if (known_rate) {
        t.frame_rate = rate;
        t.frame_duration = av_rescale_q(1, av_inv_q(rate), t.time_base);
    }
    // A coarse time base can round the duration to 0, as 25 fps does in whole seconds. VideoClock
    // divides by this value, so it must be at least 1.
    if (t.frame_duration <= 0)
        t.frame_duration = 1;
    return t;
}

// codec must not be null, as its id is read here. The timing needs no open context, so timing()
// can be used before Open.
VideoEncoder::VideoEncoder(const AVCodec *codec, const EncoderOptions &options,
                           const VideoInfo &video, bool global_header)
    : codec_(codec), options_(options), video_(video), global_header_(global_header),
      timing_(EncoderTimingFor(video, options.frame_rate, codec->id))
{
}

bool VideoEncoder::Open(const AVFrame *first)
{
    // The context stays local until avcodec_open2 succeeds, so after a failure is_open() still
    // tells the truth.
    CodecContextPtr ctx(avcodec_alloc_context3(codec_));
    AVCodecContext *enc = ctx.get();
    if (!enc) {
        Error("out of memory");
        return false;
    }
    enc->width = first->width;
    enc->height = first->height;
    // A zero numerator means that the frame's aspect is unknown; the input stream's is used then.
    enc->sample_aspect_ratio =
        first->sample_aspect_ratio.num ? first->sample_aspect_ratio : video_.sample_aspect_ratio;
    enc->color_range = first->color_range;
    enc->colorspace = first->colorspace;
    enc->color_primaries = first->color_primaries;
    enc->color_trc = first->color_trc;

    enc->pix_fmt = EncoderPixelFormat(codec_, options_.pix_fmt, first->format);
    if (!options_.pix_fmt.empty() && enc->pix_fmt != av_get_pix_fmt(options_.pix_fmt.c_str()))
        Log(AV_LOG_WARNING, "the %s encoder does not take -pix_fmt %s; using %s", codec_->name,
            options_.pix_fmt.c_str(), PixFmtName(enc->pix_fmt));
    // Must come after the range is copied from the frame, since that may be limited or unspecified
    // while these formats are full range by definition.
    if (IsFullRangeYuv(enc->pix_fmt))
        enc->color_range = AVCOL_RANGE_JPEG;

    enc->time_base = timing_.time_base;
    if (timing_.frame_rate.num > 0)
        enc->framerate = timing_.frame_rate;
    // The flag has to be set before avcodec_open2, when encoders place their headers in extradata.
    if (global_header_)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    enc->thread_count = options_.threads;

    // Quality: what the user asked for, else a visually good default.
    auto set_private = [&](const char *name, const std::string &value, const char *option) {
        const int r = av_opt_set(enc->priv_data, name, value.c_str(), 0);
        // An option the encoder lacks is only warned about and the job goes on; a value it rejects
        // stops the opening.
        if (r == AVERROR_OPTION_NOT_FOUND) {
            Log(AV_LOG_WARNING, "the %s encoder has no %s; ignored", codec_->name, option);
            return true;
        }
        if (r < 0) {
            Error("invalid %s '%s' for the %s encoder", option, value.c_str(), codec_->name);
            return false;
        }
        return true;
    };
    if (!options_.bitrate.empty()) {
        // av_opt_set understands unit suffixes, so "800k" means 800000 bits per second.
        if (av_opt_set(enc, "b", options_.bitrate.c_str(), 0) < 0) {
            Error("invalid bit rate '%s' for -b:v", options_.bitrate.c_str());
            return false;
        }
    }
    if (!options_.crf.empty() && !set_private("crf", options_.crf, "-crf"))
        return false;
    if (!options_.preset.empty() && !set_private("preset", options_.preset, "-preset"))
        return false;
    // A preset alone does not count as a choice of quality, so the default still applies beside
    // it.
    if (options_.crf.empty() && options_.bitrate.empty()) {
        if (std::strcmp(codec_->name, "libx264") == 0) {
            av_opt_set(enc->priv_data, "crf", "20", 0);
        } else if (HasLowDefaultRate(codec_->id)) {
            // Fixed quality is given in lambda units: quantiser 3 becomes 118 * 3 = 354.
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = FF_QP2LAMBDA * 3;
        }
    }

    const int ret = avcodec_open2(enc, codec_, nullptr);
    if (ret < 0) {
        Error("cannot open the %s encoder for %dx%d %s: %s", codec_->name, enc->width, enc->height,
              PixFmtName(enc->pix_fmt), AvError(ret).c_str());
        return false;
    }
    ctx_ = std::move(ctx);
    return true;
}

bool VideoEncoder::OpenEmpty()
{
    // Open reads only the description of a frame, never its pixels, so the stub needs no buffers.
    // Its aspect is unset and falls back to the input's.
    FramePtr stub(av_frame_alloc());
    if (!stub) {
        Error("out of memory");
        return false;
    }
    stub->width = video_.width;
    stub->height = video_.height;
    stub->format = video_.pix_fmt >= 0 ? video_.pix_fmt : AV_PIX_FMT_YUV420P;
    return Open(stub.get());
}

bool VideoEncoder::Send(AVFrame *frame)
{
    FramePtr converted;
    // converted owns the new frame until the function returns, which is long enough because the
    // encoder takes its own reference.
    if (frame && frame->format != ctx_->pix_fmt) {
        converted = to_encoder_.Convert(*frame, ctx_->pix_fmt, ctx_->width, ctx_->height);
        if (!converted) {
            Error("cannot convert %s frames to %s for the %s encoder", PixFmtName(frame->format),
                  PixFmtName(ctx_->pix_fmt), codec_->name);
            return false;
        }
        frame = converted.get();
    }
    // A decoded frame carries the picture type it had in the input, and encoders such as libx264
    // would take it as an order. Where nothing was converted, this changes the caller's frame.
    if (frame)
        frame->pict_type = AV_PICTURE_TYPE_NONE;
    const int ret = avcodec_send_frame(ctx_.get(), frame);
    // A full encoder answers EAGAIN, which counts as an error here, so packets must be taken out
    // between frames.
    if (ret < 0) {
        Error("error encoding video: %s", AvError(ret).c_str());
        return false;
    }
    return true;
}

int VideoEncoder::Receive(AVPacket *packet)
{
    const int ret = avcodec_receive_packet(ctx_.get(), packet);
    // Both cases return 0, so the caller has to remember whether it has sent the null frame to
    // tell "needs more" from "done".
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        return 0;
    if (ret < 0) {
        Error("error encoding video: %s", AvError(ret).c_str());
        return -1;
    }
    // Gives packets without a duration the nominal one, for example 512 ticks at 25 fps in
    // 1/12800.
    if (packet->duration <= 0)
        packet->duration = timing_.frame_duration;
    return 1;
}
