// The video encoder: chosen before the run, opened on the first hooked frame
// (which settles its size, aspect and colour), then fed every frame,
// converted to a pixel format it takes where needed.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av_ptr.h"
#include "frame_converter.h"
#include "input_info.h"

// The encoder named by codec_name (-c:v), or else the one ffmpeg chooses
// for the output format and file name (av_guess_codec: libx264 for .mp4,
// png for .png, mjpeg for .jpg, libvpx-vp9 for .webm, ...). Returns null
// after writing the message.
const AVCodec *ChooseVideoEncoder(const std::string &codec_name, const AVOutputFormat *format,
                                  const std::string &file_name);

// The pixel format the encoder gets for frames in frame_format: asked
// (-pix_fmt; empty: the frame's own) where the encoder takes it, else the
// nearest one it takes (for mjpeg, only full-range YUV).
AVPixelFormat EncoderPixelFormat(const AVCodec *codec, const std::string &asked, int frame_format);

// The encoder's clock for a video stream: the stream's own time base where
// the encoder allows it (MPEG-4 part 2 takes no denominator above 65535,
// Theora counts frames), else one tick per frame. With a constant output
// rate (OutputFrameRate, {0, 1} for none), one tick per frame of that rate.
struct EncoderTiming {
    AVRational time_base;
    AVRational frame_rate;  // {0, 1}: unknown
    int64_t frame_duration; // nominal, in time_base; at least 1
};
EncoderTiming EncoderTimingFor(const VideoInfo &video, AVRational output_rate, AVCodecID codec);

// The constant frame rate of the output, or {0, 1} for none (the input's
// timing): -r (asked; {0, 1} where not given), or where the encoder takes
// only some rates (MPEG-1 and MPEG-2 video), the one of them nearest to
// asked, or else to the input's rate.
AVRational OutputFrameRate(const AVCodec *codec, AVRational asked, AVRational input);

// What the command line sets of the encoder; empty: not set.
struct EncoderOptions {
    std::string crf;                // -crf
    std::string bitrate;            // -b:v
    std::string preset;             // -preset
    std::string pix_fmt;            // -pix_fmt
    int threads = 0;                // -threads after -i; 0: automatic
    AVRational frame_rate = {0, 1}; // -r after -i
};

class VideoEncoder {
public:
    // global_header: the output format wants the stream headers apart.
    VideoEncoder(const AVCodec *codec, const EncoderOptions &options, const VideoInfo &video,
                 bool global_header);
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;

    bool is_open() const { return ctx_ != nullptr; }

    // Opens the encoder for frames like first: its size, aspect and colour,
    // and its pixel format (or -pix_fmt) where the encoder takes it, else
    // the nearest one it takes. Returns false after writing the message.
    bool Open(const AVFrame *first);

    // Opens the encoder for an output without frames (-frames:v 0), with the
    // input video's size and pixel format.
    bool OpenEmpty();

    // Sends a frame, whose pts is in timing().time_base, or null for the end.
    // Returns false after writing the message.
    bool Send(AVFrame *frame);

    // Takes the next encoded packet, its timestamps in timing().time_base:
    // 1 when there is one, 0 when the encoder needs more frames or is done,
    // -1 after writing the message.
    int Receive(AVPacket *packet);

    const AVCodecContext *context() const { return ctx_.get(); }
    const EncoderTiming &timing() const { return timing_; }

private:
    const AVCodec *codec_;
    EncoderOptions options_;
    VideoInfo video_;
    bool global_header_;
    EncoderTiming timing_;
    CodecContextPtr ctx_;
    FrameConverter to_encoder_; // the hooks' format -> the encoder's
};
