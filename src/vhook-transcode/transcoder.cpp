#include "transcoder.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include "frame_hook.h"
#include "padded_picture.h"
#include "progress.h"

namespace {

// ---------------------------------------------------------------------------
// Signals

volatile sig_atomic_t g_signals = 0;
// The output to remove when a second signal ends the process at once; set
// only while a partial output of this run exists.
char g_partial_path[PATH_MAX];
volatile sig_atomic_t g_partial_set = 0;

void OnSignal(int sig)
{
    if (g_signals < 2)
        g_signals = g_signals + 1;
    if (g_signals < 2)
        return;
    if (g_partial_set)
        unlink(g_partial_path);
    // End as the signal would have ended the process; the signal stays
    // blocked until this handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Lets a blocking read of the input return once a signal has come.
int InterruptCallback(void *) { return g_signals > 0; }

// ---------------------------------------------------------------------------
// Messages

void Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Error(const char *format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    av_log(nullptr, AV_LOG_ERROR, "vhook-transcode: %s\n", text);
}

void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Log(int level, const char *format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    av_log(nullptr, level, "vhook-transcode: %s\n", text);
}

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

const char *PixFmtName(int fmt)
{
    const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(fmt));
    return name ? name : "unknown";
}

// ---------------------------------------------------------------------------
// Frames

// Writable frames in the padded layout of padded_picture.h, which keeps
// libswscale 5.1 inside them and writing every sample. The buffers come from
// a pool, so a stream of frames of one format
// and size reuses the same few buffers instead of mapping fresh memory for
// every frame.
class FramePool {
public:
    ~FramePool() { av_buffer_pool_uninit(&pool_); }

    AVFrame *Get(int format, int width, int height)
    {
        const auto fmt = static_cast<AVPixelFormat>(format);
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
        if (!desc || (desc->flags & AV_PIX_FMT_FLAG_PAL))
            return GetUnpooled(format, width, height);
        if (!pool_ || format != format_ || width != width_ || height != height_) {
            av_buffer_pool_uninit(&pool_);
            format_ = format;
            width_ = width;
            height_ = height;
            if (!PaddedLayoutFor(fmt, width, height, &layout_))
                return nullptr;
            pool_ = av_buffer_pool_init(layout_.size, av_buffer_allocz);
            if (!pool_)
                return nullptr;
        }
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return nullptr;
        frame->buf[0] = av_buffer_pool_get(pool_);
        if (!frame->buf[0]) {
            av_frame_free(&frame);
            return nullptr;
        }
        for (int i = 0; i < 4; i++) {
            frame->data[i] =
                layout_.plane_bytes[i] ? frame->buf[0]->data + layout_.offset[i] : nullptr;
            frame->linesize[i] = layout_.linesize[i];
        }
        frame->extended_data = frame->data;
        frame->format = format;
        frame->width = width;
        frame->height = height;
        return frame;
    }

private:
    static AVFrame *GetUnpooled(int format, int width, int height)
    {
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return nullptr;
        frame->format = format;
        frame->width = FFALIGN(width, 16);
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return nullptr;
        }
        frame->width = width;
        return frame;
    }

    AVBufferPool *pool_ = nullptr;
    int format_ = -1, width_ = 0, height_ = 0;
    PaddedLayout layout_ = {};
};

// A conversion context kept while its sizes and formats stay the same.
// sws_getCachedContext is not used: it compares the formats after libswscale
// has replaced the full-range yuvj* formats by their plain forms, so for
// those it builds a new context (and logs a warning) on every frame.
class Scaler {
public:
    ~Scaler() { sws_freeContext(ctx_); }

    SwsContext *Get(int src_w, int src_h, int src_fmt, int dst_w, int dst_h, int dst_fmt)
    {
        const int key[6] = {src_w, src_h, src_fmt, dst_w, dst_h, dst_fmt};
        if (ctx_ && std::memcmp(key, key_, sizeof key) == 0)
            return ctx_;
        sws_freeContext(ctx_);
        std::memcpy(key_, key, sizeof key);
        ctx_ = sws_getContext(src_w, src_h, static_cast<AVPixelFormat>(src_fmt), dst_w, dst_h,
                              static_cast<AVPixelFormat>(dst_fmt), SWS_BICUBIC, nullptr, nullptr,
                              nullptr);
        return ctx_;
    }

private:
    SwsContext *ctx_ = nullptr;
    int key_[6] = {0, 0, 0, 0, 0, 0};
};

// Whether the frame's rows have the room that FramePool gives.
bool HasPaddedRows(const AVFrame *frame)
{
    int needed[4] = {0, 0, 0, 0};
    if (av_image_fill_linesizes(needed, static_cast<AVPixelFormat>(frame->format),
                                FFALIGN(frame->width, kPadPixels)) < 0)
        return false;
    for (int i = 0; i < 4; i++)
        if (needed[i] > 0 && frame->linesize[i] < needed[i])
            return false;
    return true;
}

struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Formats the hooks can be given directly: libswscale converts them both
// ways, which is what a module needs to turn them into YUV 4:2:0 and back.
bool HookCanTake(int format)
{
    const auto f = static_cast<AVPixelFormat>(format);
    return sws_isSupportedInput(f) > 0 && sws_isSupportedOutput(f) > 0;
}

// What the reader thread hands the main thread, in input order.
struct Item {
    enum Kind { kFrame, kPacket, kEnd, kError } kind = kEnd;
    FramePtr frame;   // kFrame: ready for the hooks
    PacketPtr packet; // kPacket: to copy
};

// A small bounded queue: the reader works a few frames ahead of the hooks.
class ItemQueue {
public:
    // Blocks while the queue is full. Returns false once the main thread has
    // closed the queue.
    bool Push(Item item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        not_full_.wait(lock, [&] { return closed_ || items_.size() < kCapacity; });
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
        return true;
    }

    Item Pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        not_empty_.wait(lock, [&] { return !items_.empty(); });
        Item item = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

    // The main thread takes nothing more; what is queued is dropped.
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        items_.clear();
        not_full_.notify_all();
    }

private:
    static constexpr size_t kCapacity = 4;
    std::mutex mutex_;
    std::condition_variable not_empty_, not_full_;
    std::deque<Item> items_;
    bool closed_ = false;
};

// The output to write, as a local path where it is one.
struct OutputTarget {
    std::string url;  // what libavformat opens
    std::string path; // the local file, or empty for other protocols
};

OutputTarget ResolveOutput(const std::string &name)
{
    OutputTarget t;
    t.url = name == "-" ? "pipe:1" : name;
    const char *proto = avio_find_protocol_name(t.url.c_str());
    if (proto && std::strcmp(proto, "file") == 0)
        t.path = t.url.compare(0, 5, "file:") == 0 ? t.url.substr(5) : t.url;
    return t;
}

// ---------------------------------------------------------------------------
// The job

class Transcoder {
public:
    explicit Transcoder(const CommandLine &cmd) : cmd_(cmd) {}
    ~Transcoder();
    int Run();

private:
    bool CheckOutput();
    bool OpenInput();
    bool ChooseEncoder();
    bool LoadHooks();
    bool PrepareOutput();
    bool Transcode();
    void ReadAll();
    bool DecodeVideo(const AVPacket *packet);
    bool Deliver(AVFrame *decoded);
    bool Consume();
    bool HandleFrame(FramePtr frame);
    bool PrepareForHooks(AVFrame *decoded, FramePtr *out);
    bool OpenEncoder(const AVFrame *frame);
    bool Encode(AVFrame *frame);
    bool WriteCopied(AVPacket *packet);
    bool WritePacket(AVPacket *packet);
    bool Finish();
    void RemovePartialOutput();

    const CommandLine &cmd_;
    OutputTarget target_;
    bool output_opened_ = false; // the run has opened the local output file
    bool header_written_ = false;

    AVFormatContext *in_ = nullptr;
    int video_index_ = -1;
    AVStream *in_video_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    int width_ = 0, height_ = 0;
    AVRational framerate_ = {0, 1};
    AVRational sample_aspect_ratio_ = {0, 1};
    int disposition_ = 0;
    int64_t offset_us_ = 0;    // input time that becomes output time 0
    int64_t offset_in_tb_ = 0; // the same in the video stream's time base

    std::vector<std::unique_ptr<FrameHook>> hooks_;

    AVFormatContext *out_ = nullptr;
    const AVCodec *encoder_ = nullptr;
    AVCodecContext *enc_ = nullptr;
    AVStream *out_video_ = nullptr;
    std::vector<int> stream_map_;   // input stream -> output stream, or -1
    std::deque<PacketPtr> pending_; // copied packets waiting for the header

    // Between the reader thread (reading, decoding, preparing frames for the
    // hooks) and the main thread (hooks, encoding, writing).
    ItemQueue queue_;
    int64_t decoded_ = 0; // reader: frames decoded
    std::atomic<bool> reader_failed_{false};

    FramePool hook_frames_;    // frames handed to the hooks
    FramePool encoder_frames_; // frames converted for the encoder
    Scaler to_hooks_;          // a frame of another size or format -> the hooks'
    Scaler to_encoder_;        // the hooks' format -> the encoder's
    bool size_change_reported_ = false;

    int64_t frames_ = 0;                // frames encoded
    int64_t last_pts_ = AV_NOPTS_VALUE; // last encoder timestamp
    int64_t position_us_ = 0;           // end of the last frame, output time
    int64_t frame_duration_ = 0;        // nominal frame duration, encoder time base
    bool video_done_ = false;           // -t or -frames:v reached
    std::unique_ptr<Progress> progress_;
};

Transcoder::~Transcoder()
{
    hooks_.clear(); // Release before anything else goes
    avcodec_free_context(&dec_);
    avcodec_free_context(&enc_);
    avformat_close_input(&in_);
    if (out_) {
        if (out_->pb && !(out_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&out_->pb);
        avformat_free_context(out_);
    }
}

void Transcoder::RemovePartialOutput()
{
    g_partial_set = 0;
    if (out_ && out_->pb && !(out_->oformat->flags & AVFMT_NOFILE))
        avio_closep(&out_->pb);
    if (!output_opened_)
        return;
    struct stat st;
    if (stat(target_.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (unlink(target_.path.c_str()) == 0)
            Log(AV_LOG_INFO, "removed the partial output '%s'", target_.path.c_str());
    }
    output_opened_ = false;
}

// An existing output is left alone without -y, and never the input itself.
bool Transcoder::CheckOutput()
{
    target_ = ResolveOutput(cmd_.output);
    if (target_.path.empty())
        return true;
    struct stat out_st;
    if (stat(target_.path.c_str(), &out_st) != 0)
        return true;
    struct stat in_st;
    const std::string in_path =
        cmd_.input.compare(0, 5, "file:") == 0 ? cmd_.input.substr(5) : cmd_.input;
    if (stat(in_path.c_str(), &in_st) == 0 && in_st.st_dev == out_st.st_dev &&
        in_st.st_ino == out_st.st_ino) {
        Error("output '%s' is the input file; choose another output", cmd_.output.c_str());
        return false;
    }
    if (!cmd_.overwrite) {
        Error("output '%s' already exists; use -y to overwrite it", cmd_.output.c_str());
        return false;
    }
    return true;
}

bool Transcoder::OpenInput()
{
    const AVInputFormat *format = nullptr;
    if (!cmd_.input_format.empty()) {
        format = av_find_input_format(cmd_.input_format.c_str());
        if (!format) {
            Error("unknown input format '%s'", cmd_.input_format.c_str());
            return false;
        }
    }
    in_ = avformat_alloc_context();
    if (!in_) {
        Error("out of memory");
        return false;
    }
    in_->interrupt_callback.callback = InterruptCallback;
    const std::string url = cmd_.input == "-" ? "pipe:0" : cmd_.input;
    int ret = avformat_open_input(&in_, url.c_str(), format, nullptr);
    if (ret < 0) {
        Error("cannot open input '%s': %s", cmd_.input.c_str(), AvError(ret).c_str());
        return false;
    }
    ret = avformat_find_stream_info(in_, nullptr);
    if (ret < 0) {
        Error("cannot read the streams of '%s': %s", cmd_.input.c_str(), AvError(ret).c_str());
        return false;
    }

    const AVCodec *decoder = nullptr;
    ret = av_find_best_stream(in_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (ret == AVERROR_STREAM_NOT_FOUND) {
        Error("input '%s' has no video stream", cmd_.input.c_str());
        return false;
    }
    if (ret < 0 || !decoder) {
        const AVCodecParameters *par = ret >= 0 ? in_->streams[ret]->codecpar : nullptr;
        Error("no decoder for the video of '%s'%s%s", cmd_.input.c_str(), par ? ": codec " : "",
              par ? avcodec_get_name(par->codec_id) : "");
        return false;
    }
    video_index_ = ret;
    in_video_ = in_->streams[ret];

    dec_ = avcodec_alloc_context3(decoder);
    if (!dec_ || avcodec_parameters_to_context(dec_, in_video_->codecpar) < 0) {
        Error("cannot set up the %s decoder", decoder->name);
        return false;
    }
    dec_->pkt_timebase = in_video_->time_base;
    // What the encoder needs of the stream, taken now: the reader thread
    // owns the demuxer once frames flow.
    framerate_ = av_guess_frame_rate(in_, in_video_, nullptr);
    sample_aspect_ratio_ = in_video_->codecpar->sample_aspect_ratio;
    disposition_ = in_video_->disposition;
    dec_->framerate = framerate_;
    dec_->thread_count = 0;
    ret = avcodec_open2(dec_, decoder, nullptr);
    if (ret < 0) {
        Error("cannot open the %s decoder: %s", decoder->name, AvError(ret).c_str());
        return false;
    }
    width_ = in_video_->codecpar->width;
    height_ = in_video_->codecpar->height;
    if (width_ <= 0 || height_ <= 0) {
        Error("the video of '%s' has no frame size", cmd_.input.c_str());
        return false;
    }

    // Output time 0 is the input's start, or -ss past it; as in ffmpeg, the
    // output's timestamps start from there.
    const int64_t start = in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0;
    offset_us_ = start + cmd_.start_us;
    offset_in_tb_ = av_rescale_q(offset_us_, AV_TIME_BASE_Q, in_video_->time_base);
    if (cmd_.start_us > 0) {
        ret = avformat_seek_file(in_, -1, INT64_MIN, offset_us_, offset_us_, 0);
        if (ret < 0)
            Log(AV_LOG_WARNING, "cannot seek in '%s' (%s); decoding from the start",
                cmd_.input.c_str(), AvError(ret).c_str());
    }
    return true;
}

// The encoder named by -c:v, or libx264 (mpeg4 without it) where the output
// format takes it, or else the output format's own default.
bool Transcoder::ChooseEncoder()
{
    const char *format_name = cmd_.output_format.empty() ? nullptr : cmd_.output_format.c_str();
    const char *file_name = target_.url.compare(0, 5, "pipe:") == 0 ? nullptr : target_.url.c_str();
    int ret = avformat_alloc_output_context2(&out_, nullptr, format_name, file_name);
    if (ret < 0 || !out_) {
        if (format_name)
            Error("unknown output format '%s'", format_name);
        else if (!file_name)
            Error("choose the output format with -f when writing to standard output "
                  "(e.g. -f nut -)");
        else
            Error("cannot tell the output format from '%s'; choose one with -f",
                  cmd_.output.c_str());
        return false;
    }

    if (!cmd_.video_codec.empty()) {
        if (cmd_.video_codec == "copy") {
            Error("-c:v copy cannot be used: the hooks work on decoded frames");
            return false;
        }
        encoder_ = avcodec_find_encoder_by_name(cmd_.video_codec.c_str());
        if (!encoder_) {
            const AVCodecDescriptor *desc =
                avcodec_descriptor_get_by_name(cmd_.video_codec.c_str());
            if (desc)
                encoder_ = avcodec_find_encoder(desc->id);
        }
        if (!encoder_ || encoder_->type != AVMEDIA_TYPE_VIDEO) {
            Error("unknown video encoder '%s'", cmd_.video_codec.c_str());
            return false;
        }
    } else {
        encoder_ = avcodec_find_encoder_by_name("libx264");
        if (!encoder_)
            encoder_ = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!encoder_ ||
            avformat_query_codec(out_->oformat, encoder_->id, FF_COMPLIANCE_NORMAL) != 1) {
            const AVCodecID id = out_->oformat->video_codec;
            encoder_ = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
            if (!encoder_) {
                Error("the output format %s has no default video encoder; choose one with -c:v",
                      out_->oformat->name);
                return false;
            }
        }
    }
    if (avformat_query_codec(out_->oformat, encoder_->id, FF_COMPLIANCE_NORMAL) == 0) {
        Error("the output format %s cannot hold %s video; choose another -c:v or format",
              out_->oformat->name, avcodec_get_name(encoder_->id));
        return false;
    }
    return true;
}

bool Transcoder::LoadHooks()
{
    for (const std::string &text : cmd_.hooks) {
        std::string error;
        std::unique_ptr<FrameHook> hook =
            FrameHook::Load(SplitHookWords(text), width_, height_, &error);
        if (!hook) {
            Error("%s", error.c_str());
            return false;
        }
        hooks_.push_back(std::move(hook));
    }
    return true;
}

// Adds the copied streams and opens the output file; the header waits for
// the first frame, which settles the encoder.
bool Transcoder::PrepareOutput()
{
    out_video_ = avformat_new_stream(out_, nullptr);
    if (!out_video_) {
        Error("out of memory");
        return false;
    }
    stream_map_.assign(in_->nb_streams, -1);
    stream_map_[video_index_] = out_video_->index;
    for (unsigned i = 0; i < in_->nb_streams; i++) {
        const AVStream *st = in_->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (!((type == AVMEDIA_TYPE_AUDIO && cmd_.audio) ||
              (type == AVMEDIA_TYPE_SUBTITLE && cmd_.subtitles)))
            continue;
        const char *kind = type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle";
        const char *codec = avcodec_get_name(st->codecpar->codec_id);
        if (avformat_query_codec(out_->oformat, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) ==
            0) {
            Log(AV_LOG_WARNING, "%s stream #%u (%s) cannot be stored in %s; left out", kind, i,
                codec, out_->oformat->name);
            continue;
        }
        AVStream *ost = avformat_new_stream(out_, nullptr);
        if (!ost || avcodec_parameters_copy(ost->codecpar, st->codecpar) < 0) {
            Error("out of memory");
            return false;
        }
        ost->codecpar->codec_tag = 0;
        ost->time_base = st->time_base;
        ost->disposition = st->disposition;
        av_dict_copy(&ost->metadata, st->metadata, 0);
        stream_map_[i] = ost->index;
        Log(AV_LOG_VERBOSE, "copying %s stream #%u (%s)", kind, i, codec);
    }

    if (!(out_->oformat->flags & AVFMT_NOFILE)) {
        int ret = avio_open2(&out_->pb, target_.url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
        if (ret < 0) {
            Error("cannot open output '%s': %s", cmd_.output.c_str(), AvError(ret).c_str());
            return false;
        }
        if (!target_.path.empty()) {
            output_opened_ = true;
            if (target_.path.size() < sizeof g_partial_path) {
                std::memcpy(g_partial_path, target_.path.c_str(), target_.path.size() + 1);
                g_partial_set = 1;
            }
        }
    }
    return true;
}

bool Transcoder::OpenEncoder(const AVFrame *frame)
{
    enc_ = avcodec_alloc_context3(encoder_);
    if (!enc_) {
        Error("out of memory");
        return false;
    }
    enc_->width = frame->width;
    enc_->height = frame->height;
    enc_->sample_aspect_ratio =
        frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio : sample_aspect_ratio_;
    enc_->color_range = frame->color_range;
    enc_->colorspace = frame->colorspace;
    enc_->color_primaries = frame->color_primaries;
    enc_->color_trc = frame->color_trc;

    // The hooked frame's own format where the encoder takes it.
    enc_->pix_fmt = static_cast<AVPixelFormat>(frame->format);
    if (encoder_->pix_fmts) {
        bool taken = false;
        for (const AVPixelFormat *p = encoder_->pix_fmts; *p != AV_PIX_FMT_NONE; p++)
            taken = taken || *p == frame->format;
        if (!taken) {
            const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(enc_->pix_fmt);
            const int alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
            enc_->pix_fmt = avcodec_find_best_pix_fmt_of_list(encoder_->pix_fmts, enc_->pix_fmt,
                                                              alpha, nullptr);
        }
    }

    // Timestamps pass through in the input's time base where the encoder
    // allows it (MPEG-4 part 2 takes no denominator above 65535).
    const AVRational framerate = framerate_;
    enc_->time_base = in_video_->time_base;
    if (enc_->time_base.den > 65535 && framerate.num > 0 && framerate.den > 0)
        enc_->time_base = av_inv_q(framerate);
    if (framerate.num > 0 && framerate.den > 0) {
        enc_->framerate = framerate;
        frame_duration_ = av_rescale_q(1, av_inv_q(framerate), enc_->time_base);
    }
    if (frame_duration_ <= 0)
        frame_duration_ = 1;
    if (out_->oformat->flags & AVFMT_GLOBALHEADER)
        enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    enc_->thread_count = 0;

    // Quality: what the user asked for, else a visually good default.
    auto set_private = [&](const char *name, const std::string &value, const char *option) {
        const int r = av_opt_set(enc_->priv_data, name, value.c_str(), 0);
        if (r == AVERROR_OPTION_NOT_FOUND) {
            Log(AV_LOG_WARNING, "the %s encoder has no %s; ignored", encoder_->name, option);
            return true;
        }
        if (r < 0) {
            Error("invalid %s '%s' for the %s encoder", option, value.c_str(), encoder_->name);
            return false;
        }
        return true;
    };
    if (!cmd_.bitrate.empty()) {
        if (av_opt_set(enc_, "b", cmd_.bitrate.c_str(), 0) < 0) {
            Error("invalid bit rate '%s' for -b:v", cmd_.bitrate.c_str());
            return false;
        }
    }
    if (!cmd_.crf.empty() && !set_private("crf", cmd_.crf, "-crf"))
        return false;
    if (!cmd_.preset.empty() && !set_private("preset", cmd_.preset, "-preset"))
        return false;
    if (cmd_.crf.empty() && cmd_.bitrate.empty()) {
        if (std::strcmp(encoder_->name, "libx264") == 0) {
            av_opt_set(enc_->priv_data, "crf", "20", 0);
        } else if (encoder_->id == AV_CODEC_ID_MPEG4) {
            enc_->flags |= AV_CODEC_FLAG_QSCALE;
            enc_->global_quality = FF_QP2LAMBDA * 3;
        }
    }

    int ret = avcodec_open2(enc_, encoder_, nullptr);
    if (ret < 0) {
        Error("cannot open the %s encoder for %dx%d %s: %s", encoder_->name, enc_->width,
              enc_->height, PixFmtName(enc_->pix_fmt), AvError(ret).c_str());
        return false;
    }
    ret = avcodec_parameters_from_context(out_video_->codecpar, enc_);
    if (ret < 0) {
        Error("cannot set up the output video stream: %s", AvError(ret).c_str());
        return false;
    }
    out_video_->time_base = enc_->time_base;
    out_video_->avg_frame_rate = enc_->framerate;
    out_video_->sample_aspect_ratio = enc_->sample_aspect_ratio;
    out_video_->disposition = disposition_;

    ret = avformat_write_header(out_, nullptr);
    if (ret < 0) {
        Error("cannot write the header of '%s': %s", cmd_.output.c_str(), AvError(ret).c_str());
        return false;
    }
    header_written_ = true;
    Log(AV_LOG_VERBOSE, "encoding %dx%d %s with %s into %s", enc_->width, enc_->height,
        PixFmtName(enc_->pix_fmt), encoder_->name, out_->oformat->name);

    while (!pending_.empty()) {
        PacketPtr p = std::move(pending_.front());
        pending_.pop_front();
        if (!WriteCopied(p.get()))
            return false;
    }
    return true;
}

bool Transcoder::WritePacket(AVPacket *packet)
{
    const int ret = av_interleaved_write_frame(out_, packet);
    if (ret < 0) {
        Error("cannot write to '%s': %s", cmd_.output.c_str(), AvError(ret).c_str());
        return false;
    }
    return true;
}

// A copied packet: shifted to output time, cut to the -ss/-t range.
bool Transcoder::WriteCopied(AVPacket *packet)
{
    const AVStream *ist = in_->streams[packet->stream_index];
    const int64_t offset = av_rescale_q(offset_us_, AV_TIME_BASE_Q, ist->time_base);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= offset;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= offset;
    // Packets before the start stay when there is no -ss: an audio stream's
    // first packet may lie before 0 on purpose (encoder priming).
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts != AV_NOPTS_VALUE) {
        const int64_t us = av_rescale_q(ts, ist->time_base, AV_TIME_BASE_Q);
        const int64_t end_us = av_rescale_q(ts + std::max<int64_t>(packet->duration, 0),
                                            ist->time_base, AV_TIME_BASE_Q);
        if (cmd_.start_us > 0 && end_us <= 0)
            return true;
        if (cmd_.duration_us >= 0 && us >= cmd_.duration_us)
            return true;
    }
    AVStream *ost = out_->streams[stream_map_[packet->stream_index]];
    av_packet_rescale_ts(packet, ist->time_base, ost->time_base);
    packet->stream_index = ost->index;
    packet->pos = -1;
    return WritePacket(packet);
}

bool Transcoder::Encode(AVFrame *frame)
{
    int ret = avcodec_send_frame(enc_, frame);
    if (ret < 0) {
        Error("error encoding video: %s", AvError(ret).c_str());
        return false;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        Error("out of memory");
        return false;
    }
    for (;;) {
        ret = avcodec_receive_packet(enc_, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            Error("error encoding video: %s", AvError(ret).c_str());
            return false;
        }
        if (packet->duration <= 0)
            packet->duration = frame_duration_;
        av_packet_rescale_ts(packet.get(), enc_->time_base, out_video_->time_base);
        packet->stream_index = out_video_->index;
        if (!WritePacket(packet.get()))
            return false;
    }
}

// Brings a decoded frame into the shape the hooks are given: the size they
// were configured for, a format libswscale converts both ways, writable, with
// padded rows.
bool Transcoder::PrepareForHooks(AVFrame *decoded, FramePtr *out)
{
    FramePtr frame(av_frame_clone(decoded));
    if (!frame) {
        Error("out of memory");
        return false;
    }

    int format = frame->format;
    if (!hooks_.empty() && !HookCanTake(format)) {
        static const AVPixelFormat kCandidates[] = {
            AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_RGB24,
            AV_PIX_FMT_BGRA,    AV_PIX_FMT_RGBA,    AV_PIX_FMT_GRAY8,   AV_PIX_FMT_NONE};
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
        const int alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
        format = avcodec_find_best_pix_fmt_of_list(kCandidates, static_cast<AVPixelFormat>(format),
                                                   alpha, nullptr);
        if (!sws_isSupportedInput(static_cast<AVPixelFormat>(frame->format))) {
            Error("frames in %s cannot be converted for the hooks", PixFmtName(frame->format));
            return false;
        }
    }
    const bool resize = frame->width != width_ || frame->height != height_;
    if (resize && !size_change_reported_) {
        Log(AV_LOG_WARNING, "the video changes size to %dx%d; frames are scaled to %dx%d",
            frame->width, frame->height, width_, height_);
        size_change_reported_ = true;
    }

    if (resize || format != frame->format) {
        SwsContext *ctx =
            to_hooks_.Get(frame->width, frame->height, frame->format, width_, height_, format);
        FramePtr converted(hook_frames_.Get(format, width_, height_));
        if (!ctx || !converted) {
            Error("cannot convert %dx%d %s frames to %dx%d %s", frame->width, frame->height,
                  PixFmtName(frame->format), width_, height_, PixFmtName(format));
            return false;
        }
        sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, converted->data,
                  converted->linesize);
        av_frame_copy_props(converted.get(), frame.get());
        frame = std::move(converted);
    } else if (!hooks_.empty() &&
               (!av_frame_is_writable(frame.get()) || !HasPaddedRows(frame.get()))) {
        FramePtr copy(hook_frames_.Get(frame->format, frame->width, frame->height));
        if (!copy || av_frame_copy(copy.get(), frame.get()) < 0) {
            Error("out of memory");
            return false;
        }
        av_frame_copy_props(copy.get(), frame.get());
        frame = std::move(copy);
    }
    *out = std::move(frame);
    return true;
}

// Main thread: a frame from the reader through the hooks into the encoder.
bool Transcoder::HandleFrame(FramePtr frame)
{
    int64_t ts = frame->pts;
    if (ts == AV_NOPTS_VALUE) {
        // No timestamp at all: one frame after the last.
        ts = last_pts_ == AV_NOPTS_VALUE
                 ? offset_in_tb_
                 : offset_in_tb_ + av_rescale_q(last_pts_ + frame_duration_, enc_->time_base,
                                                in_video_->time_base);
    }
    const int64_t rel = ts - offset_in_tb_; // output time, input time base
    const int64_t rel_us = av_rescale_q(rel, in_video_->time_base, AV_TIME_BASE_Q);
    if (rel_us < 0)
        return true; // before -ss
    if ((cmd_.duration_us >= 0 && rel_us >= cmd_.duration_us) ||
        (cmd_.max_frames >= 0 && frames_ >= cmd_.max_frames)) {
        video_done_ = true;
        return true;
    }

    AVPicture picture;
    for (int i = 0; i < 4; i++) {
        picture.data[i] = frame->data[i];
        picture.linesize[i] = frame->linesize[i];
    }
    for (const auto &hook : hooks_)
        hook->Process(&picture, frame->format, frame->width, frame->height, rel_us);

    if (!enc_ && !OpenEncoder(frame.get()))
        return false;

    if (frame->format != enc_->pix_fmt) {
        SwsContext *ctx = to_encoder_.Get(frame->width, frame->height, frame->format, enc_->width,
                                          enc_->height, enc_->pix_fmt);
        FramePtr converted(encoder_frames_.Get(enc_->pix_fmt, enc_->width, enc_->height));
        if (!ctx || !converted) {
            Error("cannot convert %s frames to %s for the %s encoder", PixFmtName(frame->format),
                  PixFmtName(enc_->pix_fmt), encoder_->name);
            return false;
        }
        sws_scale(ctx, frame->data, frame->linesize, 0, frame->height, converted->data,
                  converted->linesize);
        av_frame_copy_props(converted.get(), frame.get());
        frame = std::move(converted);
    }

    int64_t pts = av_rescale_q(rel, in_video_->time_base, enc_->time_base);
    if (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_) {
        Log(AV_LOG_VERBOSE, "frame %lld: timestamp not increasing; moved after the last one",
            static_cast<long long>(frames_));
        pts = last_pts_ + 1;
    }
    frame->pts = pts;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    last_pts_ = pts;
    if (!Encode(frame.get()))
        return false;
    frames_++;
    position_us_ = av_rescale_q(pts + frame_duration_, enc_->time_base, AV_TIME_BASE_Q);
    progress_->Update(frames_, position_us_);
    return true;
}

// Reader thread: a decoded frame, made ready for the hooks, to the queue.
// Its pts holds the best timestamp the decoder knows, or none.
bool Transcoder::Deliver(AVFrame *decoded)
{
    decoded_++;
    int64_t ts = decoded->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = decoded->pts;
    if (ts != AV_NOPTS_VALUE &&
        av_rescale_q(ts - offset_in_tb_, in_video_->time_base, AV_TIME_BASE_Q) < 0)
        return true; // before -ss: not worth a copy
    Item item;
    item.kind = Item::kFrame;
    if (!PrepareForHooks(decoded, &item.frame))
        return false;
    item.frame->pts = ts;
    return queue_.Push(std::move(item));
}

// Reader thread: sends a packet (null: the end) to the decoder and delivers
// what comes out. Returns false on an error or when the main thread stopped.
bool Transcoder::DecodeVideo(const AVPacket *packet)
{
    int ret = avcodec_send_packet(dec_, packet);
    if (ret < 0 && ret != AVERROR_EOF) {
        Error("error decoding the video of '%s' after %lld frames: %s", cmd_.input.c_str(),
              static_cast<long long>(decoded_), AvError(ret).c_str());
        reader_failed_ = true;
        return false;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        Error("out of memory");
        reader_failed_ = true;
        return false;
    }
    for (;;) {
        ret = avcodec_receive_frame(dec_, frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            Error("error decoding the video of '%s' after %lld frames: %s", cmd_.input.c_str(),
                  static_cast<long long>(decoded_), AvError(ret).c_str());
            reader_failed_ = true;
            return false;
        }
        const bool ok = Deliver(frame.get());
        av_frame_unref(frame.get());
        if (!ok)
            return false;
    }
}

// Reader thread: reads the input, decodes its video and hands frames and
// copied packets to the main thread in input order, ending with kEnd, or
// kError after writing the message.
void Transcoder::ReadAll()
{
    PacketPtr packet(av_packet_alloc());
    bool ok = packet != nullptr;
    if (!ok) {
        Error("out of memory");
        reader_failed_ = true;
    }
    while (ok && !g_signals) {
        int ret = av_read_frame(in_, packet.get());
        if (ret == AVERROR(EAGAIN)) {
            av_usleep(10000);
            continue;
        }
        if (ret == AVERROR_EOF || (ret == AVERROR_EXIT && g_signals))
            break;
        if (ret < 0) {
            Error("error reading '%s': %s", cmd_.input.c_str(), AvError(ret).c_str());
            reader_failed_ = true;
            ok = false;
            break;
        }
        if (packet->stream_index == video_index_) {
            ok = DecodeVideo(packet.get());
        } else if (packet->stream_index < static_cast<int>(stream_map_.size()) &&
                   stream_map_[packet->stream_index] >= 0) {
            Item item;
            item.kind = Item::kPacket;
            item.packet.reset(av_packet_alloc());
            if (!item.packet) {
                Error("out of memory");
                reader_failed_ = true;
                ok = false;
            } else {
                av_packet_move_ref(item.packet.get(), packet.get());
                ok = queue_.Push(std::move(item));
            }
        }
        av_packet_unref(packet.get());
    }
    if (ok)
        ok = DecodeVideo(nullptr);
    Item last;
    last.kind = ok ? Item::kEnd : Item::kError;
    queue_.Push(std::move(last));
}

// Main thread: takes what the reader delivers until the end, an error, or
// -t/-frames:v.
bool Transcoder::Consume()
{
    for (;;) {
        Item item = queue_.Pop();
        switch (item.kind) {
        case Item::kEnd:
            return true;
        case Item::kError:
            return false;
        case Item::kPacket:
            if (header_written_) {
                if (!WriteCopied(item.packet.get()))
                    return false;
            } else {
                pending_.push_back(std::move(item.packet));
            }
            break;
        case Item::kFrame:
            if (!HandleFrame(std::move(item.frame)))
                return false;
            if (video_done_)
                return true;
            break;
        }
    }
}

// Runs the reader until the end of the input and the main loop beside it.
bool Transcoder::Transcode()
{
    std::thread reader([this] { ReadAll(); });
    const bool ok = Consume();
    queue_.Close(); // lets a reader waiting on a full queue end
    reader.join();
    return ok && !reader_failed_;
}

bool Transcoder::Finish()
{
    if (!header_written_) {
        Error("no video frame to write: the input '%s' has none%s", cmd_.input.c_str(),
              cmd_.start_us > 0 || cmd_.duration_us >= 0 ? " in the range of -ss/-t" : "");
        return false;
    }
    if (!Encode(nullptr))
        return false;
    int ret = av_write_trailer(out_);
    if (ret < 0) {
        Error("cannot finish '%s': %s", cmd_.output.c_str(), AvError(ret).c_str());
        return false;
    }
    if (out_->pb && !(out_->oformat->flags & AVFMT_NOFILE)) {
        avio_flush(out_->pb);
        const int write_error = out_->pb->error;
        ret = avio_closep(&out_->pb);
        if (write_error < 0 || ret < 0) {
            Error("cannot write to '%s': %s", cmd_.output.c_str(),
                  AvError(write_error < 0 ? write_error : ret).c_str());
            return false;
        }
    }
    return true;
}

int Transcoder::Run()
{
    if (!CheckOutput() || !OpenInput() || !ChooseEncoder() || !LoadHooks() || !PrepareOutput()) {
        RemovePartialOutput();
        return kExitFailure;
    }

    int64_t duration_us = -1;
    if (in_->duration != AV_NOPTS_VALUE && in_->duration > 0)
        duration_us = std::max<int64_t>(0, in_->duration - cmd_.start_us);
    if (cmd_.duration_us >= 0 && (duration_us < 0 || cmd_.duration_us < duration_us))
        duration_us = cmd_.duration_us;
    const bool info = av_log_get_level() >= AV_LOG_INFO;
    const bool stats = cmd_.stats == 1 || (cmd_.stats == -1 && info);
    progress_.reset(new Progress(stats, info, duration_us));
    Log(AV_LOG_INFO, "%s (%dx%d %s, %s) -> %s (%s, %s), %zu hook%s", cmd_.input.c_str(), width_,
        height_, PixFmtName(in_video_->codecpar->format),
        avcodec_get_name(in_video_->codecpar->codec_id), cmd_.output.c_str(), encoder_->name,
        out_->oformat->name, hooks_.size(), hooks_.size() == 1 ? "" : "s");

    if (!Transcode() || !Finish()) {
        RemovePartialOutput();
        progress_->Finish(frames_, position_us_, "failed");
        return kExitFailure;
    }
    g_partial_set = 0;
    avcodec_free_context(&enc_); // its own closing report comes before the summary
    const bool interrupted = g_signals > 0;
    progress_->Finish(frames_, position_us_, interrupted ? "interrupted, output finished" : "done");
    return interrupted ? kExitInterrupted : kExitSuccess;
}

} // namespace

void InstallSignalHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed pipe shows as a write error, not as a silent end.
    signal(SIGPIPE, SIG_IGN);
}

int Transcode(const CommandLine &cmd)
{
    Transcoder job(cmd);
    return job.Run();
}
