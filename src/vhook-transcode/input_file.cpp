#include "input_file.h"

#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "messages.h"
#include "signals.h"

namespace {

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
}

} // namespace

InputFile::~InputFile() { avformat_close_input(&demuxer_); }

std::unique_ptr<InputFile> InputFile::Open(const std::string &name, const std::string &format_name,
                                           InputInfo *info)
{
    const AVInputFormat *format = nullptr;
    if (!format_name.empty()) {
        format = av_find_input_format(format_name.c_str());
        if (!format) {
            Error("unknown input format '%s'", format_name.c_str());
            return nullptr;
        }
    }
    std::unique_ptr<InputFile> input(new InputFile);
    input->name_ = name;
    AVFormatContext *in = avformat_alloc_context();
    if (!in) {
        Error("out of memory");
        return nullptr;
    }
    in->interrupt_callback.callback = InterruptOnSignal;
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

    const AVCodec *codec = nullptr;
    ret = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (ret == AVERROR_STREAM_NOT_FOUND) {
        Error("input '%s' has no video stream", name.c_str());
        return nullptr;
    }
    if (ret < 0 || !codec) {
        const AVCodecParameters *par = ret >= 0 ? in->streams[ret]->codecpar : nullptr;
        Error("no decoder for the video of '%s'%s%s", name.c_str(), par ? ": codec " : "",
              par ? avcodec_get_name(par->codec_id) : "");
        return nullptr;
    }
    input->video_index_ = ret;
    AVStream *video = in->streams[ret];

    input->decoder_.reset(avcodec_alloc_context3(codec));
    AVCodecContext *dec = input->decoder_.get();
    if (!dec || avcodec_parameters_to_context(dec, video->codecpar) < 0) {
        Error("cannot set up the %s decoder", codec->name);
        return nullptr;
    }
    dec->pkt_timebase = video->time_base;
    const AVRational frame_rate = av_guess_frame_rate(in, video, nullptr);
    dec->framerate = frame_rate;
    dec->thread_count = 0;
    ret = avcodec_open2(dec, codec, nullptr);
    if (ret < 0) {
        Error("cannot open the %s decoder: %s", codec->name, AvError(ret).c_str());
        return nullptr;
    }
    if (video->codecpar->width <= 0 || video->codecpar->height <= 0) {
        Error("the video of '%s' has no frame size", name.c_str());
        return nullptr;
    }

    info->name = name;
    info->start_us = in->start_time != AV_NOPTS_VALUE ? in->start_time : 0;
    info->duration_us = in->duration != AV_NOPTS_VALUE && in->duration > 0 ? in->duration : -1;
    VideoInfo &v = info->video;
    v.index = input->video_index_;
    v.time_base = video->time_base;
    v.frame_rate = frame_rate;
    v.sample_aspect_ratio = video->codecpar->sample_aspect_ratio;
    v.disposition = video->disposition;
    v.width = video->codecpar->width;
    v.height = video->codecpar->height;
    v.pix_fmt = video->codecpar->format;
    v.codec_id = video->codecpar->codec_id;
    SnapshotStreams(in, info);
    return input;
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

// Sends a packet to the decoder, or null for the end.
bool InputFile::Send(const AVPacket *packet)
{
    const int ret = avcodec_send_packet(decoder_.get(), packet);
    if (ret < 0 && ret != AVERROR_EOF) {
        Error("error decoding the video of '%s' after %lld frames: %s", name_.c_str(),
              static_cast<long long>(decoded_), AvError(ret).c_str());
        return false;
    }
    draining_ = true;
    flushed_ = !packet;
    return true;
}

// Takes the decoder's next frame into *item, or kError after writing the
// message. Returns false when it has none: it wants another packet, or has
// given its last after the end.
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
        Error("error decoding the video of '%s' after %lld frames: %s", name_.c_str(),
              static_cast<long long>(decoded_), AvError(ret).c_str());
        *item = Fail();
        return true;
    }
    decoded_++;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        frame->pts = frame->best_effort_timestamp;
    *item = StreamItem::Frame(std::move(frame));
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
        if (StopRequested()) {
            if (!Send(nullptr))
                return Fail();
            continue;
        }
        const int ret = av_read_frame(demuxer_, packet_.get());
        if (ret == AVERROR(EAGAIN)) {
            av_usleep(10000);
            continue;
        }
        if (ret == AVERROR_EOF || (ret == AVERROR_EXIT && StopRequested())) {
            if (!Send(nullptr))
                return Fail();
            continue;
        }
        if (ret < 0) {
            Error("error reading '%s': %s", name_.c_str(), AvError(ret).c_str());
            return Fail();
        }
        const int index = packet_->stream_index;
        if (index == video_index_) {
            const bool sent = Send(packet_.get());
            av_packet_unref(packet_.get());
            if (!sent)
                return Fail();
        } else if (index >= 0 && index < static_cast<int>(copied_.size()) && copied_[index]) {
            PacketPtr copy(av_packet_alloc());
            if (!copy) {
                Error("out of memory");
                return Fail();
            }
            av_packet_move_ref(copy.get(), packet_.get());
            return StreamItem::Packet(std::move(copy));
        } else {
            av_packet_unref(packet_.get());
        }
    }
    return StreamItem::End(!failed_);
}
