#include "transcoder.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/log.h>
}

#include "encoder_input.h"
#include "ffmpeg_compat.h"
#include "hook_chain.h"
#include "hook_guard.h"
#include "input_file.h"
#include "messages.h"
#include "module_loader.h"
#include "output_file.h"
#include "progress.h"
#include "signals.h"
#include "stream_item.h"
#include "stream_map.h"
#include "time_window.h"
#include "video_clock.h"
#include "video_encoder.h"

namespace {

// How many items each thread may work ahead of the next. One: the decoder
// holds frames of its own in every thread, and each hook stage room for its
// copies (hook_stage.cpp); every frame more waiting between them is 12 MB at
// 3840x2160 and made no job faster.
constexpr size_t kQueueLength = 1;

// The decoder's threads where the user gives none (-threads 0 before -i). The
// automatic count of libavcodec is one a processor and one more, at most 16,
// and a frame-threaded decoder holds two frames or so in each. Beside hooks,
// whose threads (and copies, hook_stage.h) want the processors too, that many
// threads only take the cores the hooks work on and the memory: measured at
// 1920x1080 and 3840x2160, the jobs run faster with half the processors given
// to the decoder, and hold a third less. Without hooks, the decoder is the job.
int DecoderThreads(const CommandLine &cmd)
{
    if (cmd.decoder_threads != 0 || cmd.hooks.empty())
        return cmd.decoder_threads;
    constexpr int kMostAutomatic = 16; // libavcodec's own bound
    return std::min(kMostAutomatic, std::max(1, av_cpu_count() / 2));
}

// What the output thread owns while it runs, and hands back when it ends.
struct Writer {
    Writer(std::unique_ptr<VideoEncoder> e, std::unique_ptr<OutputFile> o, const Progress &p)
        : encoder(std::move(e)), output(std::move(o)), progress(p)
    {
    }
    std::unique_ptr<VideoEncoder> encoder;
    std::unique_ptr<OutputFile> output;
    Progress progress;
    int64_t frames = 0;      // encoded
    int64_t start_us = 0;    // output time of the start of the cut (not 0 with -copyts)
    int64_t position_us = 0; // end of the last frame, from start_us
    bool ok = false;         // the output is complete
    bool finished = false;   // after a failure: the output was still finished, and plays
};

// What the input thread hands back when it ends.
struct Reading {
    bool ok = false; // no error ended the job
    InputDamage damage;
};

// Input thread: the input's frames and the packets passed on, then its end,
// until the end or once the hooks stop. Returns false after an error that
// ends the job.
bool RunInput(InputFile &input, StreamQueue &decoded)
{
    for (;;) {
        StreamItem item = input.Next();
        const bool last = item.kind == StreamItem::kEnd || item.kind == StreamItem::kError;
        const bool ok = item.kind != StreamItem::kError;
        if (!decoded.Push(std::move(item)) || last)
            return ok;
    }
}

// Main thread: every decoded frame inside the window prepared for the hooks,
// stamped with its encoder timestamp and handed to them with its output time;
// copied packets passed on as they come. Frames in the queue from the input
// carry input timestamps, frames handed to the hooks encoder timestamps.
// Returns false after a preparation error; ends after passing on the end, or
// once the hooks stop.
bool RunHooks(HookChain &hooks, VideoClock &clock, StreamQueue &decoded)
{
    for (;;) {
        std::optional<StreamItem> item = decoded.Pop();
        if (!item)
            return true; // not reached: only this thread closes decoded
        switch (item->kind) {
        case StreamItem::kEnd:
        case StreamItem::kError:
            hooks.Push(std::move(*item));
            return true;
        case StreamItem::kPacket:
            if (!hooks.Push(std::move(*item)))
                return true;
            break;
        case StreamItem::kFrame: {
            const VideoClock::Time t = clock.Locate(item->frame->pts);
            if (t.place == VideoClock::Place::kBeforeStart) {
                clock.Skip(t);
                break;
            }
            if (t.place == VideoClock::Place::kPastEnd) {
                hooks.Push(StreamItem::End(true));
                return true;
            }
            const VideoClock::Slots slots = clock.Take(t);
            if (slots.count == 0)
                break; // dropped to keep the rate of -r
            FramePtr frame = hooks.Prepare(std::move(item->frame));
            if (!frame) {
                hooks.Push(StreamItem::End(false));
                return false;
            }
            frame->pts = slots.pts;
            StreamItem next = StreamItem::Frame(std::move(frame));
            next.copies = slots.count;
            if (!hooks.Push(std::move(next), t.hook_us))
                return true;
            break;
        }
        }
    }
}

// Output thread: a frame (null: the end) into the encoder, and what comes
// out into the file.
bool Encode(Writer &w, AVFrame *frame)
{
    if (!w.encoder->Send(frame))
        return false;
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        Error("out of memory");
        return false;
    }
    for (;;) {
        const int got = w.encoder->Receive(packet.get());
        if (got <= 0)
            return got == 0;
        if (!w.output->WriteVideo(packet.get(), w.encoder->timing().time_base))
            return false;
    }
}

// Output thread: a hooked frame; the first opens the encoder and writes the
// header.
bool WriteFrame(Writer &w, AVFrame *frame)
{
    if (!w.encoder->is_open() &&
        (!w.encoder->Open(frame) || !w.output->WriteHeader(w.encoder->context())))
        return false;
    if (!Encode(w, frame))
        return false;
    const EncoderTiming &timing = w.encoder->timing();
    w.frames++;
    w.position_us =
        av_rescale_q(frame->pts + timing.frame_duration, timing.time_base, AV_TIME_BASE_Q) -
        w.start_us;
    w.progress.Update(w.frames, w.position_us);
    return true;
}

// Output thread, after an error of its own: the output is still finished
// where it can be, so that what was written plays. Returns false.
bool FailOutput(Writer &w)
{
    w.finished = w.output->can_finish() && w.output->Finish();
    return false;
}

// Output thread, at the end: the header too where no frame came because
// -frames:v 0 asked for none.
bool FinishOutput(Writer &w, const std::string &input, const TimeWindow &window)
{
    if (!w.output->header_written()) {
        if (window.max_frames() != 0) {
            Error("no video frame to write: the input '%s' has none%s", input.c_str(),
                  window.Cuts() ? " in the range of -ss/-t" : "");
            return false;
        }
        if (!w.encoder->OpenEmpty() || !w.output->WriteHeader(w.encoder->context()))
            return false;
    }
    return Encode(w, nullptr) && w.output->Finish();
}

// Output thread: encodes and writes what the hooks hand on, until the end.
// Returns false after writing the message, or after an error before it;
// then what was written is still finished where it can be.
bool RunOutput(Writer &w, StreamQueue &hooked, const std::string &input, const TimeWindow &window)
{
    for (;;) {
        std::optional<StreamItem> item = hooked.Pop();
        if (!item)
            return false;
        switch (item->kind) {
        case StreamItem::kError:
            // The stage before failed: the frames it handed on are
            // encoded and the output finished.
            w.finished = w.output->can_finish() && Encode(w, nullptr) && w.output->Finish();
            return false;
        case StreamItem::kPacket:
            if (!w.output->WriteInput(std::move(item->packet)))
                return FailOutput(w);
            break;
        case StreamItem::kFrame:
            // More than one copy where -r duplicates the frame, one frame
            // duration apart.
            for (int64_t i = 0; i < item->copies; i++) {
                if (i > 0)
                    item->frame->pts += w.encoder->timing().frame_duration;
                if (!WriteFrame(w, item->frame.get()))
                    return FailOutput(w);
            }
            break;
        case StreamItem::kEnd:
            return FinishOutput(w, input, window) || FailOutput(w);
        }
    }
}

// How the output's video times follow the input's: with a rate of its own
// (-r), on that rate's grid, as the ffmpeg of the same FFmpeg version syncs
// them (ffmpeg_compat.h): constant-rate, with duplicates; or, with older
// versions, without duplicates where the format takes a variable rate (and
// AVI, which ffmpeg treats so), and passed through where it stores no
// timestamps. With -copyts a constant grid starts at the first frame, as
// ffmpeg's does, instead of filling the kept time before it.
VideoClock::Sync SyncFor(AVRational rate, const AVOutputFormat *format, bool copy_ts)
{
    if (rate.num <= 0)
        return VideoClock::Sync::kTimestamps;
    const VideoClock::Sync constant =
        copy_ts ? VideoClock::Sync::kConstantFromFirst : VideoClock::Sync::kConstant;
    if (ffcompat::kOutputRateAlwaysConstant)
        return constant;
    if (std::strcmp(format->name, "avi") == 0)
        return VideoClock::Sync::kVariable;
    if (format->flags & AVFMT_VARIABLE_FPS)
        return (format->flags & AVFMT_NOTIMESTAMPS) ? VideoClock::Sync::kTimestamps
                                                    : VideoClock::Sync::kVariable;
    return constant;
}

// The part of the input to transcode and the times of the output and the
// hooks (-ss, -t, -to, -frames:v, -copyts, -start_at_zero). -t wins over
// -to, which is a time of the input from its start, as -ss, except after -i
// with -copyts, where it is one of the kept timestamps, as in ffmpeg.
// Returns false after writing the message.
bool CutWindow(const CommandLine &cmd, int64_t input_start_us, int64_t max_frames,
               TimeWindow *window)
{
    *window = TimeWindow(cmd.start_us, cmd.duration_us, max_frames, input_start_us);
    if (cmd.copy_ts)
        window->KeepTimestamps(cmd.start_at_zero ? input_start_us : 0, cmd.start_after_input);
    if (cmd.duration_us >= 0 || cmd.stop_us < 0)
        return true;
    if (!cmd.copy_ts || !cmd.stop_after_input) {
        if (cmd.stop_us <= cmd.start_us) {
            Error("-to must be after -ss");
            return false;
        }
        window->set_duration_us(cmd.stop_us - cmd.start_us);
        return true;
    }
    const int64_t us = window->DurationTo(cmd.stop_us);
    if (us <= 0) {
        Error("-to %s is not after the start, %s: with -copyts, -to after -i is a time of the "
              "input's timestamps",
              TimeText(cmd.stop_us).c_str(), TimeText(cmd.stop_us - us).c_str());
        return false;
    }
    window->set_duration_us(us);
    return true;
}

// The input streams that the output gets (stream_map.h), with the decoder
// of the video among them opened. -an and -sn leave out what the maps
// chose, as in ffmpeg. Returns false after writing the message.
bool SelectStreams(const CommandLine &cmd, InputFile &input, InputInfo *info,
                   std::vector<int> *selected)
{
    if (cmd.maps.empty()) {
        if (!input.OpenVideo(-1, info))
            return false;
        std::vector<int> left_out;
        *selected = DefaultStreams(*info, cmd.audio, cmd.subtitles, &left_out);
        for (const int i : left_out)
            Log(AV_LOG_WARNING, "input stream #%d (%s) is left out: %s (is the input cut short?)",
                i, avcodec_get_name(info->streams[i].codecpar->codec_id),
                Unusable(info->streams[i]).c_str());
        return true;
    }
    std::vector<int> mapped;
    const std::string error = MappedStreams(cmd.maps, info->streams, &mapped);
    if (!error.empty()) {
        Error("%s", error.c_str());
        return false;
    }
    int video = -1;
    for (const int i : mapped) {
        const AVMediaType type = info->streams[i].type;
        if ((type == AVMEDIA_TYPE_AUDIO && !cmd.audio) ||
            (type == AVMEDIA_TYPE_SUBTITLE && !cmd.subtitles))
            continue;
        // The video for the hooks is checked when its decoder opens.
        const bool hooked = type == AVMEDIA_TYPE_VIDEO && video < 0;
        const std::string unusable = hooked ? "" : Unusable(info->streams[i]);
        if (!unusable.empty()) {
            Error("input stream #%d, which -map selects, cannot be written: %s (is the input cut "
                  "short?); leave it out with -map -0:%d",
                  i, unusable.c_str(), i);
            return false;
        }
        selected->push_back(i);
        if (type == AVMEDIA_TYPE_VIDEO && video < 0)
            video = i;
    }
    if (video < 0) {
        Error("the -map options select no video stream; vhook-transcode needs one for the hooks");
        return false;
    }
    return input.OpenVideo(video, info);
}

// What the summary line says besides the frames: what was damaged, refused
// or dropped on the way.
std::string DamageNotes(const InputDamage &d, const VideoClock::Drops &drops,
                        const OutputFile &output)
{
    std::vector<std::string> notes;
    if (d.undecodable_packets > 0)
        notes.push_back(Plural(d.undecodable_packets, "video packet") + " could not be decoded");
    if (d.undecodable_frames > 0)
        notes.push_back(Plural(d.undecodable_frames, "video frame") + " could not be decoded");
    if (d.concealed_frames > 0)
        notes.push_back(Plural(d.concealed_frames, "video frame") + " decoded with errors");
    if (d.corrupt_packets > 0)
        notes.push_back(Plural(d.corrupt_packets, "packet") + " marked damaged by the demuxer");
    if (output.undecodable_audio() > 0)
        notes.push_back(Plural(output.undecodable_audio(), "audio decoding error"));
    if (d.read_error)
        notes.push_back("reading ended at an error");
    if (drops.before_start > 0)
        notes.push_back(Plural(drops.before_start, "frame") +
                        " dropped (timestamps before the start)");
    if (drops.for_rate > 0)
        notes.push_back(Plural(drops.for_rate, "frame") + " dropped for the output rate");
    if (drops.duplicated > 0)
        notes.push_back(Plural(drops.duplicated, "frame") + " duplicated for the output rate");
    if (output.refused_packets() > 0)
        notes.push_back(Plural(output.refused_packets(), "packet") +
                        " refused by the muxer and dropped");
    std::string text;
    for (const std::string &n : notes)
        text += (text.empty() ? "" : "; ") + n;
    return text;
}

} // namespace

int Transcode(const CommandLine &cmd)
{
    // The copies asked for with -hook_threads load in namespaces of their
    // own, one after another: those start loading now, while the input opens.
    std::vector<std::pair<std::string, int>> namespaces;
    for (size_t i = 0; i < cmd.hooks.size() && i < cmd.hook_options.size(); i++) {
        const std::vector<std::string> words = SplitHookWords(cmd.hooks[i]);
        if (cmd.hook_options[i].threads > 1 && !words.empty())
            namespaces.emplace_back(words[0], cmd.hook_options[i].threads);
    }
    PrefetchNamespaces(namespaces);

    std::unique_ptr<OutputFile> output = OutputFile::Create(cmd.output, cmd.output_format);
    if (!output ||
        !CheckOutput(cmd.output, cmd.input, cmd.input_format, cmd.overwrite, output->format()))
        return kExitFailure;
    InputInfo info;
    const InputOptions input_options{DecoderThreads(cmd), cmd.input_frame_rate, cmd.exit_on_error,
                                     cmd.autorotate};
    std::unique_ptr<InputFile> input =
        InputFile::Open(cmd.input, cmd.input_format, input_options, &info);
    std::vector<int> selected;
    if (!input || !SelectStreams(cmd, *input, &info, &selected))
        return kExitFailure;
    int64_t max_frames = cmd.max_frames;
    if (output->single_picture() && max_frames < 0) {
        max_frames = 1;
        Log(AV_LOG_INFO,
            "'%s' is a single picture: it gets the first frame (a name with a number pattern, "
            "such as out%%03d.png, gets every frame)",
            cmd.output.c_str());
    }
    TimeWindow window(0, -1, -1, 0);
    if (!CutWindow(cmd, info.start_us, max_frames, &window))
        return kExitFailure;
    if (window.HasStart())
        input->Seek(window.origin_us());
    const AVCodec *codec =
        ChooseVideoEncoder(cmd.video_codec, output->format(), output->file_name());
    if (!codec)
        return kExitFailure;
    output->SetMetadata(info.metadata.get(), cmd.metadata);
    output->set_exit_on_error(cmd.exit_on_error);
    const AudioSettings audio{cmd.audio_codec,    cmd.audio_bitrate,   cmd.audio_rate,
                              cmd.audio_channels, cmd.encoder_threads, cmd.exit_on_error};
    std::vector<bool> passed;
    if (!output->AddStreams(info, selected, audio, window, &passed)) {
        output->RemovePartial();
        return kExitFailure;
    }

    // The input moves to its thread, which starts reading and decoding while
    // the hooks load: a frame-threaded decoder takes tens of milliseconds to
    // hand out its first frame. Should the hooks or the output fail, the
    // thread stops and nothing was written.
    StreamQueue decoded(kQueueLength), hooked(kQueueLength);
    input->SetPassedOn(passed);
    std::future<Reading> reading =
        std::async(std::launch::async, [in = std::move(input), &decoded]() mutable {
            Reading r;
            r.ok = RunInput(*in, decoded);
            r.damage = in->damage();
            in.reset(); // the demuxer and the decoder end on their thread
            return r;
        });
    auto stop_reading = [&] {
        StopReading();
        decoded.Close();
        reading.get();
    };
    std::unique_ptr<HookChain> hooks =
        HookChain::Load(cmd.hooks, cmd.hook_options, info.video.width, info.video.height);
    if (!hooks) { // a keyframe file's read also ends at Ctrl-C
        stop_reading();
        return StopRequested() ? kExitInterrupted : kExitFailure;
    }
    if (!output->Open()) {
        stop_reading();
        output->RemovePartial();
        return kExitFailure;
    }

    const bool info_level = av_log_get_level() >= AV_LOG_INFO;
    const bool stats = cmd.stats == 1 || (cmd.stats == -1 && info_level);
    const AVRational rate = OutputFrameRate(codec, cmd.frame_rate, info.video.frame_rate);
    const EncoderTiming timing = EncoderTimingFor(info.video, rate, codec->id);
    const VideoClock::Sync sync = SyncFor(rate, output->format(), cmd.copy_ts);
    const bool global_header = output->format()->flags & AVFMT_GLOBALHEADER;
    const EncoderOptions encoder_options{cmd.crf,     cmd.bitrate,         cmd.preset,
                                         cmd.pix_fmt, cmd.encoder_threads, rate};
    auto writer = std::make_unique<Writer>(
        std::make_unique<VideoEncoder>(codec, encoder_options, info.video, global_header),
        std::move(output), Progress(stats, info_level, window.OutputDuration(info.duration_us)));
    writer->start_us = window.output_start_us();
    Log(AV_LOG_INFO, "%s (%dx%d %s, %s) -> %s (%s, %s), %zu hook%s", cmd.input.c_str(),
        info.video.width, info.video.height, PixFmtName(info.video.pix_fmt),
        avcodec_get_name(info.video.codec_id), cmd.output.c_str(), codec->name,
        writer->output->format()->name, hooks->size(), hooks->size() == 1 ? "" : "s");

    // The output moves to its thread and comes back when the thread ends.
    // This thread prepares the frames for the hooks, which run on threads of
    // their own (hook_chain.h), as does the conversion for the encoder.
    EncoderInput to_encoder(codec, cmd.pix_fmt);
    hooks->Start();
    to_encoder.Start(&hooks->output(), &hooked);
    std::future<std::unique_ptr<Writer>> writing = std::async(
        std::launch::async, [w = std::move(writer), &hooked, name = cmd.input, window]() mutable {
            w->ok = RunOutput(*w, hooked, name, window);
            hooked.Close(); // lets the hooks stop, if they have not
            return std::move(w);
        });
    VideoClock clock(window, info.video.time_base, info.video.frame_rate, timing.time_base,
                     timing.frame_duration, sync);
    const bool hooks_ok = RunHooks(*hooks, clock, decoded);
    // The input may be waiting for a pipe that stalls: it stops reading,
    // and its queue lets it stop handing on.
    StopReading();
    decoded.Close();
    writer = writing.get();
    const Reading read = reading.get();
    hooks->Stop(); // every hook released, or dead (hook_guard.h)

    Progress &progress = writer->progress;
    const std::string notes = DamageNotes(read.damage, clock.drops(), *writer->output);
    if (!writer->ok || !hooks_ok || !read.ok || HookDied()) {
        if (writer->ok)
            Log(AV_LOG_INFO, "kept the output '%s': it is complete", cmd.output.c_str());
        else if (writer->finished)
            Log(AV_LOG_INFO, "kept the output '%s': it is finished and plays up to %s",
                cmd.output.c_str(), TimeText(writer->position_us).c_str());
        else
            writer->output->RemovePartial();
        // After a write error the file holds fewer frames than were encoded:
        // the summary counts those it holds.
        const OutputFile::Kept &kept = writer->output->kept();
        if (kept.frames >= 0)
            progress.Finish(kept.frames, kept.end_us, "failed", notes);
        else
            progress.Finish(writer->frames, writer->position_us, "failed", notes);
        return kExitFailure;
    }
    writer->encoder.reset(); // its own closing report comes before the summary
    const bool interrupted = StopRequested();
    progress.Finish(writer->frames, writer->position_us,
                    interrupted ? "interrupted, output finished" : "done", notes);
    return interrupted ? kExitInterrupted : kExitSuccess;
}
