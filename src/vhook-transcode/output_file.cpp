/*
 * Checks, sets up and writes the transcoded output, and cleans up after a run that fails.
 * CheckOutput works on names alone; an OutputFile then goes through Create, AddStreams, Open,
 * WriteHeader and Finish in that order, since each step fills in state that the next one reads.
 * Every stream besides the hooked video gets a Route, and its packets run from WriteInput through
 * the window cut or an audio encoder to Submit, which queues them until the header is written and
 * then hands them to WriteRouted. Video packets go straight to the muxer. RemovePartial decides
 * what stays on disk after a failure.
 */
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

#include "devices.h"
#include "ffmpeg_compat.h"
#include "file_identity.h"
#include "messages.h"
#include "signals.h"

namespace {

// What libavformat opens for the output the user named.
std::string OutputUrl(const std::string &name) { return name == "-" ? "pipe:1" : name; }

// The local file that url writes, or empty for other protocols.
std::string LocalPath(const std::string &url)
{
    // A plain path counts as protocol "file", so "out.mkv" comes back unchanged and "file:out.mkv"
    // without its prefix, while "pipe:1" gives an empty text. Callers take empty to mean that
    // there is no file to stat, create or remove.
    const char *proto = avio_find_protocol_name(url.c_str());
    if (!proto || std::strcmp(proto, "file") != 0)
        return "";
    return url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
}

bool IsImageSequenceFormat(const AVOutputFormat *format)
{
    // The format's name is compared because image2 carries AVFMT_NOFILE although it does write
    // files; the flag alone would put it with formats such as null.
    return std::strcmp(format->name, "image2") == 0;
}

// The local file of name that the output writes first: the file itself, or
// for a picture sequence its first picture. Empty where it writes none.
std::string FirstFileWritten(const std::string &name, const AVOutputFormat *format)
{
    if (IsImageSequenceFormat(format)) {
        char first[1024];
        // The call succeeds only where the name has a frame number pattern: "out%03d.png" gives
        // "out001.png". A name without one, such as "out.png", makes it fail, and the name itself
        // is then the file.
        if (av_get_frame_filename(first, sizeof first, name.c_str(), 1) == 0)
            return first;
        return name;
    }
    if (format->flags & AVFMT_NOFILE)
        return ""; // -f null, or a device that the format opens itself
    return LocalPath(OutputUrl(name));
}

// What the muxers that libavformat cannot be asked (avformat_query_codec)
// write besides their video, from their own code.
struct KnownCodecs {
    const char *format;
    // Unfilled places are zero, which is AV_CODEC_ID_NONE. The mpegts row uses all ten, so one
    // more codec there needs a larger array.
    AVCodecID codecs[10];
};
const KnownCodecs kKnownCodecs[] = {
    {"mpegts",
     {AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
      AV_CODEC_ID_OPUS, AV_CODEC_ID_DTS, AV_CODEC_ID_TRUEHD, AV_CODEC_ID_DVB_SUBTITLE,
      AV_CODEC_ID_DVB_TELETEXT}},
    {"ogg", {AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC, AV_CODEC_ID_SPEEX}},
    {"ogv", {AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC, AV_CODEC_ID_SPEEX}},
    {"mpeg",
     {AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_DTS, AV_CODEC_ID_PCM_DVD,
      AV_CODEC_ID_DVD_SUBTITLE}},
    {"vob",
     {AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_DTS, AV_CODEC_ID_PCM_DVD,
      AV_CODEC_ID_DVD_SUBTITLE}},
};

// Whether format can hold a stream of codec id of type: what libavformat
// says, or what kKnownCodecs says, or else whether id is the format's own
// codec of that type (a raw H.264 stream or a GIF has none for audio).
bool FormatHolds(const AVOutputFormat *format, AVCodecID id, AVMediaType type)
{
    // The answer is 1 for yes, 0 for no and negative where libavformat cannot tell; only the last
    // case goes on to the table below.
    const int known = avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL);
    if (known >= 0)
        return known == 1;
    for (const KnownCodecs &k : kKnownCodecs) {
        if (std::strcmp(format->name, k.format) != 0)
            continue;
        // The loop also runs over the unfilled places of a short row, so AV_CODEC_ID_NONE has to
        // be ruled out: a stream without a known codec would otherwise match them.
        for (const AVCodecID c : k.codecs)
            if (c == id && c != AV_CODEC_ID_NONE)
                return true;
        // A format listed in the table is decided by its row alone; the codecs the format names as
        // its own are not consulted after that.
        return false;
    }
    switch (type) {
    case AVMEDIA_TYPE_AUDIO:
        return id == format->audio_codec;
    case AVMEDIA_TYPE_SUBTITLE:
        return id == format->subtitle_codec;
    default:
        return false;
    }
}

// Gives the word for a stream's type in log lines. Video has none because AddStreams deals with
// video streams before it reaches the calls that use this.
const char *KindOf(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_AUDIO:
        return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
        return "subtitle";
    case AVMEDIA_TYPE_DATA:
        return "data";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "attachment";
    default:
        return "other";
    }
}

// The video frames that a player reads of the file at path, and where they
// end (microseconds from its start): for an output whose end could not be
// written. What was encoded but never reached the disk (a muxer's cluster,
// the last buffer) is not counted.
OutputFile::Kept ReadBack(const std::string &path)
{
    // Starts from 0 frames, not the -1 that Kept has by default: 0 says the file was looked at and
    // nothing was found. A file that cannot be opened returns the same, which lets RemovePartial
    // delete it.
    OutputFile::Kept kept{0, 0};
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0)
        return kept;
    // Stays negative when the streams cannot be probed or none is video. The loop below then reads
    // nothing and the result is 0 frames ending at 0.
    const int video = avformat_find_stream_info(in, nullptr) >= 0
                          ? av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    AVPacket *packet = av_packet_alloc();
    const AVRational tb = video >= 0 ? in->streams[video]->time_base : AVRational{1, 1};
    const int64_t start = video >= 0 && in->streams[video]->start_time != AV_NOPTS_VALUE
                              ? in->streams[video]->start_time
                              : 0;
    // Begins at the stream's start, so that the length computed after the loop is never negative,
    // even if no packet has a timestamp.
    int64_t end = start;
    while (video >= 0 && packet && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video && packet->size > 0) {
            kept.frames++;
            // Packets come in decoding order, where a later packet may be shown earlier, so the
            // largest end is kept and not the last one. With a time base of 1/25, a start of 0 and
            // a last frame at 49 lasting 1, end is 50, which is 2000000 microseconds.
            if (packet->pts != AV_NOPTS_VALUE)
                end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 0));
        }
        av_packet_unref(packet);
    }
    kept.end_us = av_rescale_q(end - start, tb, AV_TIME_BASE_Q);
    av_packet_free(&packet);
    avformat_close_input(&in);
    return kept;
}

} // namespace

// Two separate questions: first whether the output is a file that the input reads, which -y does
// not excuse, then whether it exists already, which -y does. Nothing is created or changed here.
bool CheckOutput(const std::string &name, const std::string &input, const std::string &input_format,
                 bool overwrite, const AVOutputFormat *format)
{
    const bool sequence = IsImageSequenceFormat(format); // opens its files itself
    if (sequence || !(format->flags & AVFMT_NOFILE)) {
        const std::vector<FileIdentity> read = FilesRead(input, input_format);
        // The number of pictures to look at grows with the input, so that a sequence written over
        // its own source is noticed beyond the first picture: 10 files read give 15.
        const int pictures = static_cast<int>(read.size()) + 5;
        for (const FileIdentity &w : FilesWritten(name, sequence, pictures)) {
            for (const FileIdentity &r : read) {
                // Files are the same when device and inode agree, whatever names lead to them. A
                // match where neither side is a regular file is let through, as when a terminal or
                // /dev/null is both input and output.
                if (w.dev != r.dev || w.ino != r.ino || !(w.regular || r.regular))
                    continue;
                const bool several =
                    input.compare(0, 7, "concat:") == 0 || av_filename_number_test(input.c_str());
                const std::string in_path =
                    input.compare(0, 5, "file:") == 0 ? input.substr(5) : input;
                Error("output '%s'%s is %s%s; choose another output", name.c_str(),
                      w.name == LocalPath(OutputUrl(name)) ? "" : (" (" + w.name + ")").c_str(),
                      several ? "one of the input files" : "the input file",
                      r.name == in_path || r.name == w.name ? "" : (" (" + r.name + ")").c_str());
                return false;
            }
        }
    }
    const std::string path = FirstFileWritten(name, format);
    if (path.empty())
        return true;
    struct stat out_st;
    // stat follows symbolic links, so the target's type counts. A failure for whatever reason,
    // including a link that leads nowhere, is treated as no existing output.
    if (stat(path.c_str(), &out_st) != 0)
        return true;
    if (!S_ISREG(out_st.st_mode) && !S_ISDIR(out_st.st_mode) && !S_ISBLK(out_st.st_mode))
        return true; // a device or a FIFO is written to, not replaced
    if (!overwrite) {
        Error("output '%s' already exists; use -y to overwrite it", path.c_str());
        return false;
    }
    return true;
}

// path_ is computed from url_, so url_ must stay declared before path_ in the class: members are
// initialised in the order of their declaration, not of this list.
OutputFile::OutputFile(const std::string &name)
    : name_(name), url_(OutputUrl(name)), path_(LocalPath(url_))
{
}

// Closes a file that Finish or RemovePartial has not closed yet, but writes no trailer and removes
// nothing. Freeing the context does not close pb, hence the separate call, and formats with
// AVFMT_NOFILE manage their own input and output.
OutputFile::~OutputFile()
{
    if (muxer_) {
        if (muxer_->pb && !(muxer_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&muxer_->pb);
        avformat_free_context(muxer_);
    }
}

std::unique_ptr<OutputFile> OutputFile::Create(const std::string &name,
                                               const std::string &format_name)
{
    std::unique_ptr<OutputFile> out(new OutputFile(name));
    const char *format = format_name.empty() ? nullptr : format_name.c_str();
    const std::string &url = out->url_;
    // For a pipe the name is withheld, since "pipe:1" has no extension to guess a format from;
    // then only -f can settle it. The pointer refers to url_ inside out, so it holds as long as
    // out does.
    const char *file_name = url.compare(0, 5, "pipe:") == 0 ? nullptr : url.c_str();
    int ret = avformat_alloc_output_context2(&out->muxer_, nullptr, format, file_name);
    std::string why;
    // A named format that was not found may be a device's, so the lookup is repeated once the
    // device formats are loaded. If loading fails, why goes into the message below.
    if ((ret < 0 || !out->muxer_) && format && LoadDevices(&why))
        ret = avformat_alloc_output_context2(&out->muxer_, nullptr, format, file_name);
    if (ret < 0 || !out->muxer_) {
        if (format)
            Error("unknown output format '%s'%s", format,
                  why.empty() ? "" : (" (the device formats are not there: " + why + ")").c_str());
        else if (!file_name)
            Error("choose the output format with -f when writing to standard output "
                  "(e.g. -f nut -)");
        else
            Error("cannot tell the output format from '%s'; choose one with -f", name.c_str());
        return nullptr;
    }
    out->file_name_ = file_name ? file_name : "";
    // Without a number pattern the image2 muxer has just one name to write to; its "update" option
    // makes it write each frame over that same file.
    if (IsImageSequenceFormat(out->muxer_->oformat) && file_name &&
        !av_filename_number_test(file_name)) {
        out->single_picture_ = true;
        av_opt_set_int(out->muxer_->priv_data, "update", 1, 0);
    }
    return out;
}

bool OutputFile::AddCopy(int index, const StreamInfo &st)
{
    AVStream *ost = avformat_new_stream(muxer_, nullptr);
    if (!ost || !st.codecpar || avcodec_parameters_copy(ost->codecpar, st.codecpar.get()) < 0) {
        Error("out of memory");
        return false;
    }
    // The tag belongs to the input's container and may be unknown or mean something else in the
    // output's. Zero lets the muxer choose its own for the codec.
    ost->codecpar->codec_tag = 0;
    // Only a proposal: avformat_write_header may settle on another time base. The route therefore
    // keeps the input's, and WriteRouted rescales from it to whatever the stream has by then.
    ost->time_base = st.time_base;
    ost->disposition = st.disposition;
    av_dict_copy(&ost->metadata, st.metadata.get(), 0);
    Route route;
    route.input_index = index;
    route.output_index = ost->index;
    route.input_time_base = st.time_base;
    routes_.push_back(std::move(route));
    Log(AV_LOG_VERBOSE, "copying %s stream #%d (%s)", KindOf(st.type), index,
        avcodec_get_name(st.codecpar->codec_id));
    return true;
}

// Audio is copied where the format takes its codec and no -c:a, -b:a, -ar
// or -ac asks for a change; else it is re-encoded: with -c:a's encoder, or
// the input's codec where only -b:a, -ar or -ac was given and the format
// takes it, or else the format's own.
bool OutputFile::AddAudio(int index, const StreamInfo &st, const AudioSettings &audio)
{
    const AVOutputFormat *format = muxer_->oformat;
    const AVCodecID id = st.codecpar ? st.codecpar->codec_id : AV_CODEC_ID_NONE;
    const char *codec_name = avcodec_get_name(id);
    const bool holds = FormatHolds(format, id, AVMEDIA_TYPE_AUDIO);
    // Leaving the stream out counts as success. No route is added, and that is how AddStreams
    // knows not to pass the stream's packets on.
    if (!holds && format->audio_codec == AV_CODEC_ID_NONE) {
        Log(AV_LOG_INFO, "audio stream #%d (%s) left out: the output format %s holds no audio",
            index, codec_name, format->name);
        return true;
    }
    const bool copy = audio.codec == "copy";
    const bool change = !audio.bitrate.empty() || audio.sample_rate > 0 || audio.channels > 0;
    // An explicit "copy" wins over a bit rate, sample rate or channel count given with it. Without
    // -c:a, any of those three forces re-encoding even if the format takes the input's codec.
    if (copy || (audio.codec.empty() && !change && holds)) {
        if (!holds) {
            Error("the output format %s cannot hold %s audio (stream #%d); choose another -c:a "
                  "than copy",
                  format->name, codec_name, index);
            return false;
        }
        return AddCopy(index, st);
    }
    std::string encoder_name = audio.codec;
    // Keeps the input's codec where possible: AAC input with only -b:a, into a format that holds
    // AAC, asks for "aac". Where the name stays empty, ChooseAudioEncoder picks by format and file
    // name.
    if (encoder_name.empty() && holds && avcodec_find_encoder(id))
        encoder_name = avcodec_get_name(id);
    const AVCodec *codec = ChooseAudioEncoder(encoder_name, format, file_name_);
    if (!codec)
        return false;
    // Opened before the output stream is made, because the stream's parameters and time base are
    // taken from the opened encoder. It receives window_ since WriteInput does not call
    // CutToWindow for re-encoded streams; AddStreams has to set window_ first.
    std::unique_ptr<AudioEncoder> encoder =
        AudioEncoder::Open(st, index, codec, audio, window_, format->flags & AVFMT_GLOBALHEADER);
    if (!encoder)
        return false;
    AVStream *ost = avformat_new_stream(muxer_, nullptr);
    if (!ost || avcodec_parameters_from_context(ost->codecpar, encoder->context()) < 0) {
        Error("out of memory");
        return false;
    }
    ost->time_base = encoder->context()->time_base;
    ost->disposition = st.disposition;
    av_dict_copy(&ost->metadata, st.metadata.get(), 0);
    if (!holds)
        Log(AV_LOG_INFO,
            "audio stream #%d (%s) re-encoded with %s: the output format %s cannot "
            "hold %s",
            index, codec_name, codec->name, format->name, codec_name);
    Route route;
    route.input_index = index;
    route.output_index = ost->index;
    route.input_time_base = st.time_base;
    route.encoder = std::move(encoder);
    routes_.push_back(std::move(route));
    return true;
}

// Output streams are created in the order of selected, the video at its own place among them. An
// input stream other than the video that is selected twice gets two routes and is written twice.
bool OutputFile::AddStreams(const InputInfo &input, const std::vector<int> &selected,
                            const AudioSettings &audio, const TimeWindow &window,
                            std::vector<bool> *passed)
{
    window_ = window;
    video_disposition_ = input.video.disposition;
    display_matrix_ = input.video.display_matrix;
    passed->assign(input.streams.size(), false);
    for (const int i : selected) {
        const StreamInfo &st = input.streams[i];
        const char *codec =
            avcodec_get_name(st.codecpar ? st.codecpar->codec_id : AV_CODEC_ID_NONE);
        if (i == input.video.index) {
            if (video_) {
                Log(AV_LOG_INFO, "video stream #%d is selected twice; it is written once", i);
                continue;
            }
            // Just reserves the stream's position. Its parameters stay empty until WriteHeader
            // gets the opened video encoder.
            video_ = avformat_new_stream(muxer_, nullptr);
            if (!video_) {
                Error("out of memory");
                return false;
            }
            continue;
        }
        bool added = true;
        // Success alone does not tell whether a stream was taken, as one left out returns true as
        // well. A grown routes_ does, and only then is the stream marked in passed.
        const size_t before = routes_.size();
        if (st.type == AVMEDIA_TYPE_VIDEO) {
            Log(AV_LOG_INFO,
                "video stream #%d (%s) left out: the hooks work on one video stream, #%d", i, codec,
                input.video.index);
        } else if (st.type == AVMEDIA_TYPE_AUDIO) {
            added = AddAudio(i, st, audio);
        } else if (st.codecpar && FormatHolds(muxer_->oformat, st.codecpar->codec_id, st.type)) {
            added = AddCopy(i, st);
        } else {
            Log(AV_LOG_INFO, "%s stream #%d (%s) left out: the output format %s cannot hold it",
                KindOf(st.type), i, codec, muxer_->oformat->name);
        }
        if (!added)
            return false;
        if (routes_.size() > before)
            (*passed)[i] = true;
    }
    if (!video_) {
        Error("no video stream is selected for the output; vhook-transcode writes the hooked "
              "video");
        return false;
    }
    return true;
}

void OutputFile::SetMetadata(const AVDictionary *input, const std::vector<std::string> &tags)
{
    av_dict_copy(&muxer_->metadata, input, 0);
    // A null value deletes the entry. This comes before the user's tags, so an encoder tag given
    // by the user is still set.
    av_dict_set(&muxer_->metadata, "encoder", nullptr, 0); // says what made the input
    for (const std::string &tag : tags) {
        // Splits at the first '=', so "comment=a=b" sets comment to "a=b", and "comment=" has an
        // empty value, which removes the tag.
        const size_t equals = tag.find('=');
        const std::string key = tag.substr(0, equals);
        const std::string value = tag.substr(equals + 1);
        av_dict_set(&muxer_->metadata, key.c_str(), value.empty() ? nullptr : value.c_str(), 0);
    }
}

bool OutputFile::Open()
{
    // opened_ stays false for these formats, so RemovePartial will leave whatever they wrote
    // alone.
    if (muxer_->oformat->flags & AVFMT_NOFILE)
        return true;
    if (!path_.empty()) {
        // Whether this run creates the file: only such a file is ever
        // removed after a failure.
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes the test for an existing file and its creation one step, and it also fails
        // on a symbolic link. Device and inode are noted so that RemovePartial can tell later
        // whether the path still leads to this very file.
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0) {
            created_ = true;
            created_dev_ = st.st_dev;
            created_ino_ = st.st_ino;
        }
        if (fd >= 0)
            close(fd);
    }
    const int ret = avio_open2(&muxer_->pb, url_.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (ret < 0) {
        Error("cannot open output '%s': %s", name_.c_str(), AvError(ret).c_str());
        return false;
    }
    opened_ = true;
    // Registered only for a file that this run created; an output that existed before is never
    // handed over as one to clean up.
    if (created_)
        SetPartialOutput(path_, created_dev_, created_ino_);
    return true;
}

// Has to come after AddStreams, which made video_, and after Open, since the header goes to the
// opened file. The other streams' parameters were already set when they were added.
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
    if (!display_matrix_.empty() &&
        !ffcompat::SetStreamDisplayMatrix(video_, display_matrix_.data())) {
        Error("out of memory");
        return false;
    }

    // This fixes the time bases of all output streams, which is why no packet is rescaled or
    // written before it.
    ret = avformat_write_header(muxer_, nullptr);
    if (ret < 0) {
        Error("cannot write the header of '%s': %s", name_.c_str(), AvError(ret).c_str());
        return false;
    }
    header_written_ = true;
    Log(AV_LOG_VERBOSE, "encoding %dx%d %s with %s into %s", video->width, video->height,
        PixFmtName(video->pix_fmt), video->codec->name, muxer_->oformat->name);

    // Written in order of arrival and before WriteHeader returns, so packets submitted later
    // cannot overtake those of the same stream. Each entry brings its own time base, as copied and
    // encoded packets differ in it.
    while (!waiting_.empty()) {
        Waiting w = std::move(waiting_.front());
        waiting_.pop_front();
        if (!WriteRouted(w.route, w.packet.get(), w.time_base))
            return false;
    }
    return true;
}

// The muxer takes over the packet's data and may hold it back to interleave the streams by
// decoding time, so an error can surface on a later call. Any error here ends the job, unlike in
// WriteRouted.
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

// A copied packet, in its input stream's time base: shifted to output time.
// Returns false where it lies outside the window.
bool OutputFile::CutToWindow(const Route &route, AVPacket *packet) const
{
    const AVRational tb = route.input_time_base;
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // Two reference points are in play: the shift turns input time into output time, while the
    // test against the window is measured from its origin. That is why ts is read before pts and
    // dts are changed.
    const int64_t shift = window_.ShiftIn(tb);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= shift;
    // Without a timestamp the packet cannot be placed, so it is kept.
    if (ts == AV_NOPTS_VALUE)
        return true;
    // The start is tested with the packet's end and the end with its start, so one that straddles
    // the start is not judged by its beginning. In milliseconds, an origin of 5000 and a packet at
    // 4900 lasting 200 give us = -100000 and end_us = 100000.
    const int64_t cut = ts - window_.OriginIn(tb); // from the start of the cut
    const int64_t us = av_rescale_q(cut, tb, AV_TIME_BASE_Q);
    const int64_t end_us =
        av_rescale_q(cut + std::max<int64_t>(packet->duration, 0), tb, AV_TIME_BASE_Q);
    return !window_.PacketBeforeStart(end_us) && !window_.AtOrPastEnd(us);
}

bool OutputFile::WriteInput(PacketPtr packet)
{
    // Read now because packet is empty once the last route has taken it. A packet that no route
    // uses is freed on return, and that is no error.
    const int index = packet->stream_index;
    size_t users = 0;
    for (const Route &r : routes_)
        users += r.input_index == index;
    for (size_t i = 0; i < routes_.size(); i++) {
        Route &route = routes_[i];
        if (route.input_index != index)
            continue;
        // The last route takes the packet itself, the others a reference.
        PacketPtr own(--users == 0 ? packet.release() : av_packet_clone(packet.get()));
        if (!own) {
            Error("out of memory");
            return false;
        }
        if (!route.encoder) {
            if (CutToWindow(route, own.get()) && !Submit(i, std::move(own), route.input_time_base))
                return false;
            continue;
        }
        // One input packet may yield no encoded packet or several; their timestamps are in the
        // encoder's time base, not the input stream's.
        std::vector<PacketPtr> encoded;
        if (!route.encoder->Write(own.get(), &encoded))
            return false;
        for (PacketPtr &p : encoded)
            if (!Submit(i, std::move(p), route.encoder->context()->time_base))
                return false;
    }
    return true;
}

// Owns the packet from here: it either moves into the queue or is freed on return, after the muxer
// has taken its data.
bool OutputFile::Submit(size_t route, PacketPtr packet, AVRational time_base)
{
    if (!header_written_) {
        waiting_.push_back({std::move(packet), route, time_base});
        return true;
    }
    return WriteRouted(route, packet.get(), time_base);
}

// As ffmpeg does for the streams it does not encode: a decoding timestamp
// after the presentation one, or one that does not increase, is replaced by
// the nearest that the muxer takes.
void OutputFile::KeepDtsIncreasing(Route &route, AVPacket *packet)
{
    if (muxer_->oformat->flags & AVFMT_NOTIMESTAMPS)
        return;
    const int64_t last = route.last_dts;
    // Example: pts 10, dts 14 and last 11 give a = 10, b = 14 and c = 12, so both timestamps
    // become 12. Without a previous packet, pts is used for both.
    if (packet->dts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE &&
        packet->dts > packet->pts) {
        Log(AV_LOG_WARNING,
            "invalid timestamps (dts %lld after pts %lld) in output stream #%d; "
            "replaced by a guess",
            static_cast<long long>(packet->dts), static_cast<long long>(packet->pts),
            route.output_index);
        // The middle one of pts, dts and the earliest that may follow.
        int64_t guess = packet->pts;
        if (last != AV_NOPTS_VALUE) {
            const int64_t a = packet->pts, b = packet->dts, c = last + 1;
            guess = std::max(std::min(a, b), std::min(std::max(a, b), c));
        }
        packet->pts = packet->dts = guess;
    }
    if (packet->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE) {
        // Most muxers want each dts larger than the last; those with AVFMT_TS_NONSTRICT also take
        // an equal one. After 100 the least is 101 or 100. Against 101, a dts of 98 is 3 short and
        // logs a warning, while 99 is 2 short and shows only at debug level.
        const int64_t least = last + !(muxer_->oformat->flags & AVFMT_TS_NONSTRICT);
        if (packet->dts < least) {
            Log(least - packet->dts > 2 ? AV_LOG_WARNING : AV_LOG_DEBUG,
                "timestamp of output stream #%d not increasing (%lld after %lld); changed to %lld",
                route.output_index, static_cast<long long>(packet->dts),
                static_cast<long long>(last), static_cast<long long>(least));
            // pts is raised along with dts, so that a packet whose timestamps were in order does
            // not end up with dts after pts.
            if (packet->pts != AV_NOPTS_VALUE && packet->pts >= packet->dts)
                packet->pts = std::max(packet->pts, least);
            packet->dts = least;
        }
    }
    // Remembers the corrected value, the one the next packet is compared with. A packet without a
    // dts leaves it unchanged.
    if (packet->dts != AV_NOPTS_VALUE)
        route.last_dts = packet->dts;
}

// A packet of a copied or re-encoded stream: what the muxer refuses of it is
// dropped with a warning, unless -xerror; a write error ends the job.
bool OutputFile::WriteRouted(size_t index, AVPacket *packet, AVRational time_base)
{
    Route &route = routes_[index];
    const AVStream *ost = muxer_->streams[route.output_index];
    // Must precede KeepDtsIncreasing, because last_dts is kept in the output stream's time base.
    av_packet_rescale_ts(packet, time_base, ost->time_base);
    packet->stream_index = ost->index;
    // The position is a byte offset in the input file and means nothing in the output; -1 marks it
    // unknown.
    packet->pos = -1;
    KeepDtsIncreasing(route, packet);
    const int ret = av_interleaved_write_frame(muxer_, packet);
    if (ret >= 0)
        return true;
    // An error recorded in pb means that the output itself failed, so later packets would fare no
    // better. Without one, the muxer objected to this packet's contents or timestamps and the job
    // can go on.
    const bool write_error = muxer_->pb && muxer_->pb->error < 0;
    if (write_error || exit_on_error_) {
        Error("cannot write to '%s': %s%s", name_.c_str(), AvError(ret).c_str(),
              write_error ? "" : " (-xerror ends the job)");
        return false;
    }
    refused_packets_++;
    Log(AV_LOG_WARNING, "the muxer refused a packet of output stream #%d (%s); it is dropped",
        route.output_index, AvError(ret).c_str());
    return true;
}

bool OutputFile::can_finish() const
{
    // pb is null for formats that open their own output, and these count as having no write error.
    return header_written_ && !finish_tried_ && !(muxer_->pb && muxer_->pb->error < 0);
}

bool OutputFile::Finish()
{
    // Set before any work, so that can_finish turns false even if a step below fails and the
    // trailer is not attempted again.
    finish_tried_ = true;
    for (size_t i = 0; i < routes_.size(); i++) {
        if (!routes_[i].encoder)
            continue;
        std::vector<PacketPtr> encoded;
        // A null packet tells the encoder that its input has ended, which brings out the samples
        // it still holds. This has to happen before the trailer, after which the muxer takes no
        // more packets.
        if (!routes_[i].encoder->Write(nullptr, &encoded))
            return false;
        for (PacketPtr &p : encoded)
            if (!Submit(i, std::move(p), routes_[i].encoder->context()->time_base))
                return false;
    }
    int ret = av_write_trailer(muxer_);
    if (ret < 0) {
        Error("cannot finish '%s': %s", name_.c_str(), AvError(ret).c_str());
        return false;
    }
    if (muxer_->pb && !(muxer_->oformat->flags & AVFMT_NOFILE)) {
        // Data still in the buffer may fail only now, as on a full disk, so it is flushed first.
        // The error is then read before avio_closep, which frees pb and sets it to null.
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
    // Withdrawn before the file is closed and examined, because from here on this method alone
    // decides whether it stays.
    ClearPartialOutput();
    if (muxer_ && muxer_->pb && !(muxer_->oformat->flags & AVFMT_NOFILE))
        avio_closep(&muxer_->pb);
    if (!opened_ || path_.empty())
        return;
    // A second call stops at the check above, so the file is judged and reported only once.
    opened_ = false;
    struct stat st;
    if (!created_) {
        if (lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            Log(AV_LOG_INFO,
                "the unfinished output '%s' is left as it is: it existed before this run",
                name_.c_str());
        return;
    }
    created_ = false;
    // The file is already closed here, so what is read back is what a player would find. Without a
    // header there is nothing to play, and kept_ keeps its -1, which also leads to removal.
    if (header_written_)
        kept_ = ReadBack(path_);
    if (kept_.frames > 0) {
        Log(AV_LOG_INFO,
            "kept the unfinished output '%s': its end could not be written, but players read "
            "the %s in it, up to %s",
            name_.c_str(), Plural(kept_.frames, "frame").c_str(), TimeText(kept_.end_us).c_str());
        return;
    }
    kept_ = Kept{0, 0};
    // lstat does not follow links, and device and inode must match those noted by Open. If the
    // path was replaced by another file or a link in the meantime, it is left in place.
    if (lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == created_dev_ &&
        st.st_ino == created_ino_ && unlink(path_.c_str()) == 0)
        Log(AV_LOG_INFO, "removed the partial output '%s'", name_.c_str());
}

int64_t OutputFile::undecodable_audio() const
{
    int64_t n = 0;
    // Copied streams are never decoded and add nothing to the sum.
    for (const Route &r : routes_)
        n += r.encoder ? r.encoder->undecodable() : 0;
    return n;
}
