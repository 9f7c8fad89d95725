#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/time.h>
}

#include "devices.h"
#include "ffmpeg_compat.h"
#include "messages.h"
#include "signals.h"

namespace {

// ffmpeg's -dts_delta_threshold: in a format with discontinuities, a jump of
// more than this, or any step back of more than a tenth of a second, starts
// new timestamps.
constexpr int64_t kJumpUs = 10 * AV_TIME_BASE;
constexpr int64_t kStepBackUs = AV_TIME_BASE / 10;

constexpr int kPolledBufferSize = 1 << 16;

// Failed receives in a row after which the decoder is given the next packet.
constexpr int kReceiveRetries = 16;

void SnapshotStreams(const AVFormatContext *in, InputInfo *info)
{
    for (unsigned i = 0; i < in->nb_streams; i++) {
        const AVStream *st = in->streams[i];
        StreamInfo s;
        s.type = st->codecpar->codec_type;
        s.time_base = st->time_base;
        s.disposition = st->disposition;
        s.codecpar.reset(avcodec_parameters_alloc());
        if (s.codecpar)
            avcodec_parameters_copy(s.codecpar.get(), st->codecpar);
        AVDictionary *metadata = nullptr;
        av_dict_copy(&metadata, st->metadata, 0);
        s.metadata.reset(metadata);
        info->streams.push_back(std::move(s));
    }
    AVDictionary *metadata = nullptr;
    av_dict_copy(&metadata, in->metadata, 0);
    info->metadata.reset(metadata);
}

constexpr int kNotAPipe = -2;

// The file descriptor of a pipe: "-" and "pipe:N" name one, or a local path
// of a FIFO, a socket or a character device, which is opened (-1 when that
// fails, errno saying why). kNotAPipe for anything else, which libavformat
// reads itself: regular files never stall, and its network protocols wait
// with the interrupt callback.
int PipeDescriptor(const std::string &name, bool *own)
{
    *own = false;
    if (name == "-" || name == "pipe:")
        return STDIN_FILENO;
    if (name.compare(0, 5, "pipe:") == 0) {
        char *end = nullptr;
        const long fd = std::strtol(name.c_str() + 5, &end, 10);
        return *end == '\0' && fd >= 0 && fd <= INT_MAX ? static_cast<int>(fd) : kNotAPipe;
    }
    const char *proto = avio_find_protocol_name(name.c_str());
    if (!proto || std::strcmp(proto, "file") != 0)
        return kNotAPipe;
    const std::string path = name.compare(0, 5, "file:") == 0 ? name.substr(5) : name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 ||
        !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))
        return kNotAPipe;
    // Opening a FIFO waits for its writer; a signal ends the wait.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    *own = fd >= 0;
    return fd;
}

// Whether the demuxer in should stop reading. Once it should, it drops the
// packets it marks corrupt: the stop ends the read in progress, and the part
// of a packet read so far, marked so, would otherwise reach the demuxer's
// own parser (where it has one for the stream) before Next could drop it.
bool StopReadingInto(AVFormatContext *in)
{
    if (!ReadingStopped())
        return false;
    in->flags |= AVFMT_FLAG_DISCARD_CORRUPT;
    return true;
}

// libavformat's interrupt callback, for the demuxer opaque.
int InterruptInput(void *opaque) { return StopReadingInto(static_cast<AVFormatContext *>(opaque)); }

// Reads a pipe for libavformat, waiting at most kStopPollMs at a time, so that
// the read ends soon after the input should stop reading.
int ReadPolled(void *opaque, uint8_t *buffer, int size)
{
    const PolledPipe &pipe = *static_cast<const PolledPipe *>(opaque);
    const int fd = pipe.fd;
    for (;;) {
        if (StopReadingInto(pipe.demuxer))
            return AVERROR_EXIT;
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, kStopPollMs);
        if (ready < 0 && errno != EINTR)
            return AVERROR(errno);
        if (ready <= 0)
            continue;
        const ssize_t n = read(fd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR && errno != EAGAIN)
            return AVERROR(errno);
    }
}

// Whether name is a local regular file: its reads never wait for more, so a
// stop need not end them (and would cut a packet short).
bool IsRegularFile(const std::string &name)
{
    const char *proto = avio_find_protocol_name(name.c_str());
    if (!proto || std::strcmp(proto, "file") != 0)
        return false;
    const std::string path = name.compare(0, 5, "file:") == 0 ? name.substr(5) : name;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t ToUs(int64_t ts, AVRational time_base)
{
    return av_rescale_q(ts, time_base, AV_TIME_BASE_Q);
}

} // namespace

InputFile::~InputFile()
{
    avformat_close_input(&demuxer_);
    if (polled_io_) {
        av_freep(&polled_io_->buffer);
        avio_context_free(&polled_io_);
    }
    if (own_fd_)
        close(polled_.fd);
}

// Sets up in to read the pipe named by name through ReadPolled, where it is
// one. Returns false after writing the message.
bool InputFile::OpenPolled(const std::string &name, AVFormatContext *in)
{
    polled_.fd = PipeDescriptor(name, &own_fd_);
    if (polled_.fd == kNotAPipe)
        return true;
    if (polled_.fd < 0) {
        Error("cannot open input '%s': %s", name.c_str(), AvError(AVERROR(errno)).c_str());
        return false;
    }
    auto *buffer = static_cast<uint8_t *>(av_malloc(kPolledBufferSize));
    if (buffer)
        polled_io_ = avio_alloc_context(buffer, kPolledBufferSize, 0, &polled_, ReadPolled, nullptr,
                                        nullptr);
    if (!polled_io_) {
        av_free(buffer);
        Error("out of memory");
        return false;
    }
    polled_.demuxer = in;
    in->pb = polled_io_;
    in->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

std::unique_ptr<InputFile> InputFile::Open(const std::string &name, const std::string &format_name,
                                           const InputOptions &options, InputInfo *info)
{
    const AVInputFormat *format = nullptr;
    if (!format_name.empty()) {
        format = av_find_input_format(format_name.c_str());
        std::string why;
        if (!format && LoadDevices(&why))
            format = av_find_input_format(format_name.c_str());
        if (!format) {
            Error("unknown input format '%s'%s", format_name.c_str(),
                  why.empty() ? "" : (" (the device formats are not there: " + why + ")").c_str());
            return nullptr;
        }
    }
    std::unique_ptr<InputFile> input(new InputFile);
    input->name_ = name;
    input->options_ = options;
    AVFormatContext *in = avformat_alloc_context();
    if (!in) {
        Error("out of memory");
        return nullptr;
    }
    if (!IsRegularFile(name)) {
        in->interrupt_callback.callback = InterruptInput;
        in->interrupt_callback.opaque = in;
    }
    if (!(format && (format->flags & AVFMT_NOFILE)) && !input->OpenPolled(name, in)) {
        avformat_free_context(in);
        return nullptr;
    }
    const std::string url = name == "-" ? "pipe:0" : name;
    int ret = avformat_open_input(&in, url.c_str(), format, nullptr);
    if (ret < 0) {
        Error("cannot open input '%s': %s", name.c_str(), AvError(ret).c_str());
        return nullptr;
    }
    input->demuxer_ = in;
    ret = avformat_find_stream_info(in, nullptr);
    if (ret < 0) {
        Error("cannot read the streams of '%s': %s", name.c_str(), AvError(ret).c_str());
        return nullptr;
    }
    info->name = name;
    SnapshotStreams(in, info);
    input->clocks_.assign(in->nb_streams, StreamClock());
    return input;
}

bool InputFile::OpenVideo(int index, InputInfo *info)
{
    AVFormatContext *in = demuxer_;
    const char *name = name_.c_str();
    const AVCodec *codec = nullptr;
    int ret = index;
    if (index < 0) {
        ret = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (ret == AVERROR_STREAM_NOT_FOUND) {
            Error("input '%s' has no video stream", name);
            return false;
        }
    } else {
        codec = avcodec_find_decoder(in->streams[index]->codecpar->codec_id);
    }
    if (ret < 0 || !codec) {
        const AVCodecParameters *par = ret >= 0 ? in->streams[ret]->codecpar : nullptr;
        Error("no decoder for the video of '%s'%s%s", name, par ? ": codec " : "",
              par ? avcodec_get_name(par->codec_id) : "");
        return false;
    }
    video_index_ = ret;
    AVStream *video = in->streams[ret];

    decoder_.reset(avcodec_alloc_context3(codec));
    AVCodecContext *dec = decoder_.get();
    if (!dec || avcodec_parameters_to_context(dec, video->codecpar) < 0) {
        Error("cannot set up the %s decoder", codec->name);
        return false;
    }
    dec->pkt_timebase = video->time_base;
    AVRational frame_rate = av_guess_frame_rate(in, video, nullptr);
    video_rate_ = options_.frame_rate;
    if (video_rate_.num > 0)
        frame_rate = video_rate_;
    dec->framerate = frame_rate;
    dec->thread_count = options_.decoder_threads;
    ret = avcodec_open2(dec, codec, nullptr);
    if (ret < 0) {
        Error("cannot open the %s decoder: %s", codec->name, AvError(ret).c_str());
        return false;
    }
    if (video->codecpar->width <= 0 || video->codecpar->height <= 0) {
        Error("the video of '%s' has no frame size", name);
        return false;
    }

    info->start_us = in->start_time != AV_NOPTS_VALUE ? in->start_time : 0;
    info->duration_us = in->duration != AV_NOPTS_VALUE && in->duration > 0 ? in->duration : -1;
    VideoInfo &v = info->video;
    v.index = video_index_;
    // With -r before -i, frame n is at n / rate.
    v.time_base = video_rate_.num > 0 ? av_inv_q(video_rate_) : video->time_base;
    v.frame_rate = frame_rate;
    v.sample_aspect_ratio = video->codecpar->sample_aspect_ratio;
    v.disposition = video->disposition;
    v.width = video->codecpar->width;
    v.height = video->codecpar->height;
    v.pix_fmt = video->codecpar->format;
    v.codec_id = video->codecpar->codec_id;
    if (video_rate_.num > 0)
        info->start_us = 0;
    SetUpTurn(video, &v);
    return true;
}

// As ffmpeg's autorotate: frames are turned upright where the display
// matrix asks for quarter turns or mirrors, and the output then has no
// matrix; without autorotate, or where they cannot be turned here, the
// output keeps the input's matrix.
void InputFile::SetUpTurn(const AVStream *video, VideoInfo *v)
{
    const int32_t *matrix = ffcompat::StreamDisplayMatrix(video);
    if (!matrix)
        return;
    bool odd_angle = false;
    const Orientation o = OrientationOf(matrix, &odd_angle);
    // A format the stream does not declare is seen in its frames.
    const int turnable = v->pix_fmt < 0 ? v->pix_fmt : TurnableFormat(v->pix_fmt, o);
    const bool turn =
        options_.autorotate && !odd_angle && (v->pix_fmt < 0 || turnable != AV_PIX_FMT_NONE);
    if (options_.autorotate && odd_angle)
        Log(AV_LOG_WARNING,
            "the video of '%s' is shown turned by %.0f degrees; vhook-transcode turns frames "
            "only by quarter turns and mirrors, so it is written as stored, with its rotation",
            name_.c_str(), -av_display_rotation_get(matrix));
    else if (options_.autorotate && !o.upright() && !turn)
        Log(AV_LOG_WARNING,
            "the video of '%s' cannot be turned upright in its pixel format %s; it is written "
            "as stored, with its rotation",
            name_.c_str(), PixFmtName(v->pix_fmt));
    if (!turn) {
        v->display_matrix.assign(matrix, matrix + 9);
        return;
    }
    turn_ = o;
    if (o.upright())
        return;
    v->pix_fmt = turnable;
    Log(AV_LOG_VERBOSE,
        "the frames of '%s' are %s for display (-noautorotate keeps them as stored)", name_.c_str(),
        Describe(o).c_str());
    if (o.transpose) {
        std::swap(v->width, v->height);
        if (v->sample_aspect_ratio.num > 0 && v->sample_aspect_ratio.den > 0)
            v->sample_aspect_ratio = av_inv_q(v->sample_aspect_ratio);
    }
}

void InputFile::Seek(int64_t us)
{
    const int ret = avformat_seek_file(demuxer_, -1, INT64_MIN, us, us, 0);
    if (ret < 0)
        Log(AV_LOG_WARNING, "cannot seek in '%s' (%s); decoding from the start", name_.c_str(),
            AvError(ret).c_str());
}

StreamItem InputFile::Fail()
{
    failed_ = true;
    done_ = true;
    return StreamItem::End(false);
}

// A damaged packet or frame: a warning, or with -xerror the error that ends
// the job. Returns false when it ends the job.
bool InputFile::Damaged(const std::string &message)
{
    if (options_.exit_on_error) {
        Error("%s (-xerror ends the job)", message.c_str());
        return false;
    }
    Log(AV_LOG_WARNING, "%s", message.c_str());
    return true;
}

// In a format with discontinuities, takes a jump of the packet's timestamps
// out of it and of every later packet, as ffmpeg does: measured against the
// timestamp its stream was expected to have next, or, for a stream's first
// packet, against the latest timestamp of the input.
void InputFile::ContinueTimestamps(AVPacket *packet)
{
    const AVRational tb = demuxer_->streams[packet->stream_index]->time_base;
    const int64_t offset = av_rescale_q(ts_offset_, AV_TIME_BASE_Q, tb);
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += offset;
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += offset;
    const AVMediaType type = demuxer_->streams[packet->stream_index]->codecpar->codec_type;
    if (packet->dts == AV_NOPTS_VALUE ||
        (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
        !(demuxer_->iformat->flags & AVFMT_TS_DISCONT))
        return;

    StreamClock &clock = clocks_[packet->stream_index];
    const int64_t dts = ToUs(packet->dts, tb);
    int64_t jump = 0;
    if (clock.next_dts != AV_NOPTS_VALUE) {
        const int64_t delta = dts - clock.next_dts;
        if (delta < -kJumpUs || delta > kJumpUs || dts + kStepBackUs < clock.last_dts)
            jump = delta;
    } else if (last_ts_ != AV_NOPTS_VALUE) {
        const int64_t delta = dts - last_ts_;
        if (delta < -kJumpUs || delta > kJumpUs)
            jump = delta;
    }
    if (jump != 0) {
        ts_offset_ -= jump;
        const int64_t shift = av_rescale_q(jump, AV_TIME_BASE_Q, tb);
        packet->dts -= shift;
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift;
        Log(AV_LOG_INFO,
            "the timestamps of '%s' jump %s by %.3f s (stream #%d); the following ones are moved "
            "to go on from there",
            name_.c_str(), jump < 0 ? "back" : "ahead", std::abs(jump) / 1e6, packet->stream_index);
    }

    const int64_t fixed = ToUs(packet->dts, tb);
    int64_t duration = packet->duration > 0 ? ToUs(packet->duration, tb) : 0;
    if (duration == 0 && type == AVMEDIA_TYPE_VIDEO && packet->stream_index == video_index_ &&
        decoder_->framerate.num > 0)
        duration = av_rescale_q(1, av_inv_q(decoder_->framerate), AV_TIME_BASE_Q);
    clock.next_dts = fixed + duration;
    clock.last_dts = clock.last_dts == AV_NOPTS_VALUE ? fixed : std::max(clock.last_dts, fixed);
    last_ts_ = fixed;
}

// Sends a packet to the decoder, or null for the end. A packet it refuses is
// dropped and counted; what it cannot take yet waits (pending_). Returns
// false when the job ends.
bool InputFile::Send(const AVPacket *packet)
{
    const int ret = avcodec_send_packet(decoder_.get(), packet);
    draining_ = true;
    if (ret == AVERROR(EAGAIN)) {
        pending_ = packet ? Pending::kPacket : Pending::kEnd;
        return true;
    }
    pending_ = Pending::kNothing;
    flushed_ = !packet;
    if (ret < 0 && ret != AVERROR_EOF) {
        damage_.undecodable_packets++;
        return Damaged("a video packet of '" + name_ + "' cannot be decoded (" + AvError(ret) +
                       "); it is dropped");
    }
    return true;
}

// Takes the decoder's next frame into *item, or kError when the job ends.
// Returns false when it has none: it wants another packet, or has given its
// last after the end.
bool InputFile::Receive(StreamItem *item)
{
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        Error("out of memory");
        *item = Fail();
        return true;
    }
    const int ret = avcodec_receive_frame(decoder_.get(), frame.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
        draining_ = false;
        done_ = flushed_;
        return false;
    }
    if (ret < 0) {
        damage_.undecodable_frames++;
        if (!Damaged("video frame " + std::to_string(decoded_ + 1) + " of '" + name_ +
                     "' cannot be decoded (" + AvError(ret) + "); it is dropped")) {
            *item = Fail();
            return true;
        }
        // The decoder may hold more frames; a decoder that only fails is
        // given the next packet.
        if (++failed_receives_ >= kReceiveRetries) {
            failed_receives_ = 0;
            draining_ = false;
            done_ = flushed_;
        }
        return false;
    }
    failed_receives_ = 0;
    decoded_++;
    if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        damage_.concealed_frames++;
        if (!Damaged("video frame " + std::to_string(decoded_) + " of '" + name_ +
                     "' is damaged; the decoder hid what it could")) {
            *item = Fail();
            return true;
        }
    }
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        frame->pts = frame->best_effort_timestamp;
    if (video_rate_.num > 0)
        frame->pts = decoded_ - 1; // in 1 / -r
    if (!turn_.upright() && !TurnUpright(&frame)) {
        *item = Fail();
        return true;
    }
    *item = StreamItem::Frame(std::move(frame));
    return true;
}

// A frame in a format that cannot be turned as it is is converted first, as
// ffmpeg's filter graph converts it for its transpose.
bool InputFile::TurnUpright(FramePtr *frame)
{
    const int format = TurnableFormat((*frame)->format, turn_);
    if (format == AV_PIX_FMT_NONE)
        return true; // a format change in the middle: left as it is
    if (format != (*frame)->format) {
        *frame = to_turnable_.Convert(**frame, format, (*frame)->width, (*frame)->height);
        if (!*frame) {
            Error("cannot convert the frames of '%s' to %s to turn them upright", name_.c_str(),
                  PixFmtName(format));
            return false;
        }
    }
    *frame = Turn(frame->get(), turn_, &turned_);
    if (!*frame) {
        Error("out of memory");
        return false;
    }
    return true;
}

StreamItem InputFile::Next()
{
    if (!packet_) {
        packet_.reset(av_packet_alloc());
        if (!packet_) {
            Error("out of memory");
            return Fail();
        }
    }
    while (!done_) {
        if (draining_) {
            StreamItem item;
            if (Receive(&item))
                return item;
            continue; // read on, or done
        }
        if (pending_ != Pending::kNothing) {
            const bool end = pending_ == Pending::kEnd;
            const bool sent = Send(end ? nullptr : packet_.get());
            if (pending_ == Pending::kNothing)
                av_packet_unref(packet_.get());
            if (!sent)
                return Fail();
            continue;
        }
        if (ReadingStopped()) {
            if (!Send(nullptr))
                return Fail();
            continue;
        }
        const int ret = av_read_frame(demuxer_, packet_.get());
        if (ret == AVERROR(EAGAIN)) {
            av_usleep(10000);
            continue;
        }
        // Once the input should stop, an error is the stop's: it ended a
        // read, and a demuxer that dropped the part it got reads on into
        // that end.
        if (ret < 0 && ret != AVERROR_EOF && !ReadingStopped()) {
            // As ffmpeg does: the input ends here.
            damage_.read_error = true;
            if (options_.exit_on_error) {
                Error("error reading '%s': %s", name_.c_str(), AvError(ret).c_str());
                return Fail();
            }
            Log(AV_LOG_ERROR, "error reading '%s': %s; the input ends here", name_.c_str(),
                AvError(ret).c_str());
        }
        if (ret < 0) {
            if (!Send(nullptr))
                return Fail();
            continue;
        }
        if (ReadingStopped()) {
            // The stop may have cut this read short (InterruptInput,
            // ReadPolled): a demuxer that does not mark the part it got
            // corrupt (StopReadingInto) hands it on, and no decoder or output
            // may see it. What came before the stop is complete.
            av_packet_unref(packet_.get());
            continue;
        }
        const int index = packet_->stream_index;
        const bool video = index == video_index_;
        const bool passed =
            index >= 0 && index < static_cast<int>(passed_.size()) && passed_[index];
        if (!video && !passed) {
            av_packet_unref(packet_.get());
            continue;
        }
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
            damage_.corrupt_packets++;
            if (!Damaged("a packet of stream #" + std::to_string(index) + " of '" + name_ +
                         "' is damaged; it is used as it is"))
                return Fail();
        }
        ContinueTimestamps(packet_.get());
        if (video) {
            const bool sent = Send(packet_.get());
            if (pending_ == Pending::kNothing)
                av_packet_unref(packet_.get());
            if (!sent)
                return Fail();
            continue;
        }
        PacketPtr copy(av_packet_alloc());
        if (!copy) {
            Error("out of memory");
            return Fail();
        }
        av_packet_move_ref(copy.get(), packet_.get());
        return StreamItem::Packet(std::move(copy));
    }
    return StreamItem::End(!failed_);
}
