#include "transcoder.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "encoder_input.h"
#include "hook_chain.h"
#include "input_file.h"
#include "messages.h"
#include "output_file.h"
#include "progress.h"
#include "signals.h"
#include "stream_item.h"
#include "time_window.h"
#include "video_clock.h"
#include "video_encoder.h"

namespace {

// How many items each thread may work ahead of the next.
constexpr size_t kQueueLength = 4;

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
    int64_t position_us = 0; // end of the last frame, output time
    bool ok = false;         // the output is complete
};

// Input thread: the input's frames and copied packets, then its end, until
// the end or once the hooks stop. Returns false after a reading or decoding
// error.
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
            if (t.place == VideoClock::Place::kBeforeStart)
                break;
            if (t.place == VideoClock::Place::kPastEnd) {
                hooks.Push(StreamItem::End(true));
                return true;
            }
            FramePtr frame = hooks.Prepare(std::move(item->frame));
            if (!frame) {
                hooks.Push(StreamItem::End(false));
                return false;
            }
            frame->pts = clock.Take(t);
            if (!hooks.Push(StreamItem::Frame(std::move(frame)), t.time_us))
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
        av_rescale_q(frame->pts + timing.frame_duration, timing.time_base, AV_TIME_BASE_Q);
    w.progress.Update(w.frames, w.position_us);
    return true;
}

// Output thread: encodes and writes what the hooks hand on, until the end.
// Returns false after writing the message, or after an error before it.
bool RunOutput(Writer &w, StreamQueue &hooked, const std::string &input, const TimeWindow &window)
{
    for (;;) {
        std::optional<StreamItem> item = hooked.Pop();
        if (!item)
            return false;
        switch (item->kind) {
        case StreamItem::kError:
            return false;
        case StreamItem::kPacket:
            if (!w.output->WriteCopied(std::move(item->packet)))
                return false;
            break;
        case StreamItem::kFrame:
            if (!WriteFrame(w, item->frame.get()))
                return false;
            break;
        case StreamItem::kEnd:
            if (!w.output->header_written()) {
                Error("no video frame to write: the input '%s' has none%s", input.c_str(),
                      window.Cuts() ? " in the range of -ss/-t" : "");
                return false;
            }
            return Encode(w, nullptr) && w.output->Finish();
        }
    }
}

} // namespace

int Transcode(const CommandLine &cmd)
{
    if (!CheckOutput(cmd.output, cmd.input, cmd.overwrite))
        return kExitFailure;
    InputInfo info;
    std::unique_ptr<InputFile> input = InputFile::Open(cmd.input, cmd.input_format, &info);
    if (!input)
        return kExitFailure;
    const TimeWindow window(cmd.start_us, cmd.duration_us, cmd.max_frames, info.start_us);
    if (window.HasStart())
        input->Seek(window.origin_us());
    std::unique_ptr<OutputFile> output = OutputFile::Create(cmd.output, cmd.output_format, window);
    if (!output)
        return kExitFailure;
    const AVCodec *codec = ChooseVideoEncoder(cmd.video_codec, output->format());
    if (!codec)
        return kExitFailure;
    std::unique_ptr<HookChain> hooks =
        HookChain::Load(cmd.hooks, cmd.hook_options, info.video.width, info.video.height);
    if (!hooks)
        return kExitFailure;
    std::vector<bool> copied;
    if (!output->AddStreams(info, cmd.audio, cmd.subtitles, &copied) || !output->Open()) {
        output->RemovePartial();
        return kExitFailure;
    }

    const bool info_level = av_log_get_level() >= AV_LOG_INFO;
    const bool stats = cmd.stats == 1 || (cmd.stats == -1 && info_level);
    const EncoderTiming timing = EncoderTimingFor(info.video);
    const bool global_header = output->format()->flags & AVFMT_GLOBALHEADER;
    auto writer = std::make_unique<Writer>(
        std::make_unique<VideoEncoder>(codec, EncoderOptions{cmd.crf, cmd.bitrate, cmd.preset},
                                       info.video, global_header),
        std::move(output), Progress(stats, info_level, window.OutputDuration(info.duration_us)));
    Log(AV_LOG_INFO, "%s (%dx%d %s, %s) -> %s (%s, %s), %zu hook%s", cmd.input.c_str(),
        info.video.width, info.video.height, PixFmtName(info.video.pix_fmt),
        avcodec_get_name(info.video.codec_id), cmd.output.c_str(), codec->name,
        writer->output->format()->name, hooks->size(), hooks->size() == 1 ? "" : "s");

    // The input and the output move to the threads that work with them; the
    // output comes back when its thread ends. This thread prepares the frames
    // for the hooks, which run on threads of their own (hook_chain.h), as does
    // the conversion for the encoder.
    StreamQueue decoded(kQueueLength), hooked(kQueueLength);
    EncoderInput to_encoder(codec);
    hooks->Start();
    to_encoder.Start(&hooks->output(), &hooked);
    input->SetCopied(copied);
    std::future<bool> reading =
        std::async(std::launch::async, [in = std::move(input), &decoded]() mutable {
            const bool ok = RunInput(*in, decoded);
            in.reset(); // the demuxer and the decoder end on their thread
            return ok;
        });
    std::future<std::unique_ptr<Writer>> writing = std::async(
        std::launch::async, [w = std::move(writer), &hooked, name = cmd.input, window]() mutable {
            w->ok = RunOutput(*w, hooked, name, window);
            hooked.Close(); // lets the hooks stop, if they have not
            return std::move(w);
        });
    VideoClock clock(window, info.video.time_base, timing.time_base, timing.frame_duration);
    const bool hooks_ok = RunHooks(*hooks, clock, decoded);
    decoded.Close(); // lets the input stop, if it has not
    writer = writing.get();
    const bool read_ok = reading.get();

    Progress &progress = writer->progress;
    if (!writer->ok || !hooks_ok || !read_ok) {
        writer->output->RemovePartial();
        progress.Finish(writer->frames, writer->position_us, "failed");
        return kExitFailure;
    }
    writer->encoder.reset(); // its own closing report comes before the summary
    const bool interrupted = StopRequested();
    progress.Finish(writer->frames, writer->position_us,
                    interrupted ? "interrupted, output finished" : "done");
    return interrupted ? kExitInterrupted : kExitSuccess;
}
