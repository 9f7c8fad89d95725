#include "output_file.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"
#include "signals.h"

namespace {

// What libavformat opens for the output the user named.
std::string OutputUrl(const std::string &name) { return name == "-" ? "pipe:1" : name; }

// The local file that url writes, or empty for other protocols.
std::string LocalPath(const std::string &url)
{
    const char *proto = avio_find_protocol_name(url.c_str());
    if (!proto || std::strcmp(proto, "file") != 0)
        return "";
    return url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
}

} // namespace

bool CheckOutput(const std::string &name, const std::string &input, bool overwrite)
{
    const std::string path = LocalPath(OutputUrl(name));
    if (path.empty())
        return true;
    struct stat out_st;
    if (stat(path.c_str(), &out_st) != 0)
        return true;
    struct stat in_st;
    const std::string in_path = input.compare(0, 5, "file:") == 0 ? input.substr(5) : input;
    if (stat(in_path.c_str(), &in_st) == 0 && in_st.st_dev == out_st.st_dev &&
        in_st.st_ino == out_st.st_ino) {
        Error("output '%s' is the input file; choose another output", name.c_str());
        return false;
    }
    if (!overwrite) {
        Error("output '%s' already exists; use -y to overwrite it", name.c_str());
        return false;
    }
    return true;
}

OutputFile::OutputFile(const std::string &name, const TimeWindow &window)
    : name_(name), url_(OutputUrl(name)), path_(LocalPath(url_)), window_(window)
{
}

OutputFile::~OutputFile()
{
    if (muxer_) {
        if (muxer_->pb && !(muxer_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&muxer_->pb);
        avformat_free_context(muxer_);
    }
}

std::unique_ptr<OutputFile> OutputFile::Create(const std::string &name,
                                               const std::string &format_name,
                                               const TimeWindow &window)
{
    std::unique_ptr<OutputFile> out(new OutputFile(name, window));
    const char *format = format_name.empty() ? nullptr : format_name.c_str();
    const std::string &url = out->url_;
    const char *file_name = url.compare(0, 5, "pipe:") == 0 ? nullptr : url.c_str();
    const int ret = avformat_alloc_output_context2(&out->muxer_, nullptr, format, file_name);
    if (ret < 0 || !out->muxer_) {
        if (format)
            Error("unknown output format '%s'", format);
        else if (!file_name)
            Error("choose the output format with -f when writing to standard output "
                  "(e.g. -f nut -)");
        else
            Error("cannot tell the output format from '%s'; choose one with -f", name.c_str());
        return nullptr;
    }
    return out;
}

bool OutputFile::AddStreams(const InputInfo &input, bool audio, bool subtitles,
                            std::vector<bool> *copied)
{
    video_ = avformat_new_stream(muxer_, nullptr);
    if (!video_) {
        Error("out of memory");
        return false;
    }
    video_disposition_ = input.video.disposition;
    copied_.assign(input.streams.size(), CopiedStream());
    copied->assign(input.streams.size(), false);
    for (size_t i = 0; i < input.streams.size(); i++) {
        const StreamInfo &st = input.streams[i];
        if (!((st.type == AVMEDIA_TYPE_AUDIO && audio) ||
              (st.type == AVMEDIA_TYPE_SUBTITLE && subtitles)))
            continue;
        const char *kind = st.type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle";
        const AVCodecID id = st.codecpar ? st.codecpar->codec_id : AV_CODEC_ID_NONE;
        const char *codec = avcodec_get_name(id);
        if (avformat_query_codec(muxer_->oformat, id, FF_COMPLIANCE_NORMAL) == 0) {
            Log(AV_LOG_WARNING, "%s stream #%zu (%s) cannot be stored in %s; left out", kind, i,
                codec, muxer_->oformat->name);
            continue;
        }
        AVStream *ost = avformat_new_stream(muxer_, nullptr);
        if (!ost || !st.codecpar || avcodec_parameters_copy(ost->codecpar, st.codecpar.get()) < 0) {
            Error("out of memory");
            return false;
        }
        ost->codecpar->codec_tag = 0;
        ost->time_base = st.time_base;
        ost->disposition = st.disposition;
        av_dict_copy(&ost->metadata, st.metadata.get(), 0);
        copied_[i].output_index = ost->index;
        copied_[i].input_time_base = st.time_base;
        (*copied)[i] = true;
        Log(AV_LOG_VERBOSE, "copying %s stream #%zu (%s)", kind, i, codec);
    }
    return true;
}

bool OutputFile::Open()
{
    if (muxer_->oformat->flags & AVFMT_NOFILE)
        return true;
    const int ret = avio_open2(&muxer_->pb, url_.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (ret < 0) {
        Error("cannot open output '%s': %s", name_.c_str(), AvError(ret).c_str());
        return false;
    }
    if (!path_.empty()) {
        opened_ = true;
        SetPartialOutput(path_);
    }
    return true;
}

bool OutputFile::WriteHeader(const AVCodecContext *video)
{
    int ret = avcodec_parameters_from_context(video_->codecpar, video);
    if (ret < 0) {
        Error("cannot set up the output video stream: %s", AvError(ret).c_str());
        return false;
    }
    video_->time_base = video->time_base;
    video_->avg_frame_rate = video->framerate;
    video_->sample_aspect_ratio = video->sample_aspect_ratio;
    video_->disposition = video_disposition_;

    ret = avformat_write_header(muxer_, nullptr);
    if (ret < 0) {
        Error("cannot write the header of '%s': %s", name_.c_str(), AvError(ret).c_str());
        return false;
    }
    header_written_ = true;
    Log(AV_LOG_VERBOSE, "encoding %dx%d %s with %s into %s", video->width, video->height,
        PixFmtName(video->pix_fmt), video->codec->name, muxer_->oformat->name);

    while (!waiting_.empty()) {
        PacketPtr p = std::move(waiting_.front());
        waiting_.pop_front();
        if (!WriteCut(p.get()))
            return false;
    }
    return true;
}

bool OutputFile::Write(AVPacket *packet)
{
    const int ret = av_interleaved_write_frame(muxer_, packet);
    if (ret < 0) {
        Error("cannot write to '%s': %s", name_.c_str(), AvError(ret).c_str());
        return false;
    }
    return true;
}

bool OutputFile::WriteVideo(AVPacket *packet, AVRational time_base)
{
    av_packet_rescale_ts(packet, time_base, video_->time_base);
    packet->stream_index = video_->index;
    return Write(packet);
}

bool OutputFile::WriteCopied(PacketPtr packet)
{
    if (!header_written_) {
        waiting_.push_back(std::move(packet));
        return true;
    }
    return WriteCut(packet.get());
}

// A copied packet: shifted to output time, cut to the window.
bool OutputFile::WriteCut(AVPacket *packet)
{
    const CopiedStream &copy = copied_[packet->stream_index];
    const AVRational tb = copy.input_time_base;
    const int64_t origin = window_.OriginIn(tb);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= origin;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= origin;
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts != AV_NOPTS_VALUE) {
        const int64_t us = av_rescale_q(ts, tb, AV_TIME_BASE_Q);
        const int64_t end_us =
            av_rescale_q(ts + std::max<int64_t>(packet->duration, 0), tb, AV_TIME_BASE_Q);
        if (window_.PacketBeforeStart(end_us) || window_.AtOrPastEnd(us))
            return true;
    }
    const AVStream *ost = muxer_->streams[copy.output_index];
    av_packet_rescale_ts(packet, tb, ost->time_base);
    packet->stream_index = ost->index;
    packet->pos = -1;
    return Write(packet);
}

bool OutputFile::Finish()
{
    int ret = av_write_trailer(muxer_);
    if (ret < 0) {
        Error("cannot finish '%s': %s", name_.c_str(), AvError(ret).c_str());
        return false;
    }
    if (muxer_->pb && !(muxer_->oformat->flags & AVFMT_NOFILE)) {
        avio_flush(muxer_->pb);
        const int write_error = muxer_->pb->error;
        ret = avio_closep(&muxer_->pb);
        if (write_error < 0 || ret < 0) {
            Error("cannot write to '%s': %s", name_.c_str(),
                  AvError(write_error < 0 ? write_error : ret).c_str());
            return false;
        }
    }
    ClearPartialOutput(); // complete: a second signal leaves it
    return true;
}

void OutputFile::RemovePartial()
{
    ClearPartialOutput();
    if (muxer_ && muxer_->pb && !(muxer_->oformat->flags & AVFMT_NOFILE))
        avio_closep(&muxer_->pb);
    if (!opened_)
        return;
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (unlink(path_.c_str()) == 0)
            Log(AV_LOG_INFO, "removed the partial output '%s'", path_.c_str());
    }
    opened_ = false;
}
