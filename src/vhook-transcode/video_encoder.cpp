#include "video_encoder.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "messages.h"

const AVCodec *ChooseVideoEncoder(const std::string &codec_name, const AVOutputFormat *format)
{
    const AVCodec *codec = nullptr;
    if (!codec_name.empty()) {
        if (codec_name == "copy") {
            Error("-c:v copy cannot be used: the hooks work on decoded frames");
            return nullptr;
        }
        codec = avcodec_find_encoder_by_name(codec_name.c_str());
        if (!codec) {
            const AVCodecDescriptor *desc = avcodec_descriptor_get_by_name(codec_name.c_str());
            if (desc)
                codec = avcodec_find_encoder(desc->id);
        }
        if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
            Error("unknown video encoder '%s'", codec_name.c_str());
            return nullptr;
        }
    } else {
        codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!codec || avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) != 1) {
            const AVCodecID id = format->video_codec;
            codec = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
            if (!codec) {
                Error("the output format %s has no default video encoder; choose one with -c:v",
                      format->name);
                return nullptr;
            }
        }
    }
    if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
        Error("the output format %s cannot hold %s video; choose another -c:v or format",
              format->name, avcodec_get_name(codec->id));
        return nullptr;
    }
    return codec;
}

EncoderTiming EncoderTimingFor(const VideoInfo &video)
{
    EncoderTiming t;
    t.time_base = video.time_base;
    t.frame_rate = {0, 1};
    t.frame_duration = 0;
    const AVRational rate = video.frame_rate;
    const bool known_rate = rate.num > 0 && rate.den > 0;
    if (t.time_base.den > 65535 && known_rate)
        t.time_base = av_inv_q(rate);
    if (known_rate) {
        t.frame_rate = rate;
        t.frame_duration = av_rescale_q(1, av_inv_q(rate), t.time_base);
    }
    if (t.frame_duration <= 0)
        t.frame_duration = 1;
    return t;
}

VideoEncoder::VideoEncoder(const AVCodec *codec, const EncoderOptions &options,
                           const VideoInfo &video, bool global_header)
    : codec_(codec), options_(options), video_(video), global_header_(global_header),
      timing_(EncoderTimingFor(video))
{
}

bool VideoEncoder::Open(const AVFrame *first)
{
    CodecContextPtr ctx(avcodec_alloc_context3(codec_));
    AVCodecContext *enc = ctx.get();
    if (!enc) {
        Error("out of memory");
        return false;
    }
    enc->width = first->width;
    enc->height = first->height;
    enc->sample_aspect_ratio =
        first->sample_aspect_ratio.num ? first->sample_aspect_ratio : video_.sample_aspect_ratio;
    enc->color_range = first->color_range;
    enc->colorspace = first->colorspace;
    enc->color_primaries = first->color_primaries;
    enc->color_trc = first->color_trc;

    // The hooked frame's own format where the encoder takes it.
    enc->pix_fmt = static_cast<AVPixelFormat>(first->format);
    if (codec_->pix_fmts) {
        bool taken = false;
        for (const AVPixelFormat *p = codec_->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
            taken = taken || *p == first->format;
        if (!taken) {
            const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(enc->pix_fmt);
            const int alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
            enc->pix_fmt =
                avcodec_find_best_pix_fmt_of_list(codec_->pix_fmts, enc->pix_fmt, alpha, nullptr);
        }
    }

    enc->time_base = timing_.time_base;
    if (timing_.frame_rate.num > 0)
        enc->framerate = timing_.frame_rate;
    if (global_header_)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    enc->thread_count = 0;

    // Quality: what the user asked for, else a visually good default.
    auto set_private = [&](const char *name, const std::string &value, const char *option) {
        const int r = av_opt_set(enc->priv_data, name, value.c_str(), 0);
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
        if (av_opt_set(enc, "b", options_.bitrate.c_str(), 0) < 0) {
            Error("invalid bit rate '%s' for -b:v", options_.bitrate.c_str());
            return false;
        }
    }
    if (!options_.crf.empty() && !set_private("crf", options_.crf, "-crf"))
        return false;
    if (!options_.preset.empty() && !set_private("preset", options_.preset, "-preset"))
        return false;
    if (options_.crf.empty() && options_.bitrate.empty()) {
        if (std::strcmp(codec_->name, "libx264") == 0) {
            av_opt_set(enc->priv_data, "crf", "20", 0);
        } else if (codec_->id == AV_CODEC_ID_MPEG4) {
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

bool VideoEncoder::Send(AVFrame *frame)
{
    FramePtr converted;
    if (frame && frame->format != ctx_->pix_fmt) {
        converted = to_encoder_.Convert(*frame, ctx_->pix_fmt, ctx_->width, ctx_->height);
        if (!converted) {
            Error("cannot convert %s frames to %s for the %s encoder", PixFmtName(frame->format),
                  PixFmtName(ctx_->pix_fmt), codec_->name);
            return false;
        }
        frame = converted.get();
    }
    if (frame)
        frame->pict_type = AV_PICTURE_TYPE_NONE;
    const int ret = avcodec_send_frame(ctx_.get(), frame);
    if (ret < 0) {
        Error("error encoding video: %s", AvError(ret).c_str());
        return false;
    }
    return true;
}

int VideoEncoder::Receive(AVPacket *packet)
{
    const int ret = avcodec_receive_packet(ctx_.get(), packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        return 0;
    if (ret < 0) {
        Error("error encoding video: %s", AvError(ret).c_str());
        return -1;
    }
    if (packet->duration <= 0)
        packet->duration = timing_.frame_duration;
    return 1;
}
