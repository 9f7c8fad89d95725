/*
 * Re-encodes one audio stream, a packet at a time. Open settles the sample rate, layout and format
 * by what the encoder takes, then opens both codecs. Write feeds the decoder and passes the frames
 * it gives through Decoded, Resample, EncodeFifo and Encode, which appends finished packets to the
 * caller's vector. The fifo holds samples already in the encoder's format, so decoded frames of
 * whatever length can be cut to the encoder's frame size. next_pts_ is set by the first kept frame
 * and then counts the samples sent. A Write with null must come last, since it drains decoder,
 * resampler, fifo and encoder in that order.
 */
#include "audio_encoder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "encoder_choice.h"
#include "ffmpeg_compat.h"
#include "messages.h"

namespace {

// The rate the encoder takes nearest to wanted (the higher one of two as
// near).
int NearestRate(const AVCodec *codec, int wanted)
{
    const int *rates = ffcompat::EncoderSampleRates(codec);
    // A null list is taken as no restriction, so the wanted rate passes through unchanged.
    if (!rates)
        return wanted;
    int best = 0;
    // The list ends at a rate of 0.
    for (const int *r = rates; *r; r++) {
        const long distance = std::labs(static_cast<long>(*r) - wanted);
        const long best_distance = std::labs(static_cast<long>(best) - wanted);
        // The test for 0 makes the first entry the best so far, however far off it is. With 44100
        // and 48000 in the list and 46050 wanted, both lie 1950 away and 48000 wins, in whichever
        // order they are listed.
        if (best == 0 || distance < best_distance || (distance == best_distance && *r > best))
            best = *r;
    }
    return best;
}

// The layout the encoder takes nearest to wanted: wanted itself, else one of
// as many channels, else the largest of fewer, else its first.
const AVChannelLayout *NearestLayout(const AVCodec *codec, const AVChannelLayout &wanted)
{
    const AVChannelLayout *layouts = ffcompat::EncoderChannelLayouts(codec);
    // The result then points at the caller's own layout and lives only as long as it; Open copies
    // it before it uninitialises wanted.
    if (!layouts)
        return &wanted;
    // The list ends at a layout without channels. The exact match gets a pass of its own, so that
    // an earlier entry with merely the same channel count cannot win over it.
    for (const AVChannelLayout *l = layouts; l->nb_channels; l++)
        if (av_channel_layout_compare(l, &wanted) == 0)
            return l;
    for (const AVChannelLayout *l = layouts; l->nb_channels; l++)
        if (l->nb_channels == wanted.nb_channels)
            return l;
    const AVChannelLayout *fewer = nullptr;
    // With 6 channels wanted from a list of mono and stereo, mono is taken first and then replaced
    // by stereo. With mono wanted from a list of stereo only, nothing is smaller and the first
    // entry is returned.
    for (const AVChannelLayout *l = layouts; l->nb_channels; l++)
        if (l->nb_channels < wanted.nb_channels && (!fewer || l->nb_channels > fewer->nb_channels))
            fewer = l;
    return fewer ? fewer : layouts;
}

// Keeps the wanted format where the encoder lists it, which spares a change of sample format in
// the resampler; otherwise takes the first one listed.
AVSampleFormat ChooseSampleFormat(const AVCodec *codec, AVSampleFormat wanted)
{
    const AVSampleFormat *formats = ffcompat::EncoderSampleFormats(codec);
    if (!formats)
        return wanted;
    for (const AVSampleFormat *f = formats; *f != AV_SAMPLE_FMT_NONE; f++)
        if (*f == wanted)
            return wanted;
    return formats[0];
}

} // namespace

const AVCodec *ChooseAudioEncoder(const std::string &codec_name, const AVOutputFormat *format,
                                  const std::string &file_name)
{
    return ChooseEncoder(AVMEDIA_TYPE_AUDIO, codec_name, format, file_name);
}

// Only stores its arguments. The codecs and the fifo are made by Open and the resampler by the
// first kept frame, so an object is usable only once Open has returned it.
AudioEncoder::AudioEncoder(int index, const AudioSettings &settings, const TimeWindow &window,
                           AVRational input_time_base)
    : index_(index), settings_(settings), window_(window), input_time_base_(input_time_base)
{
}

// Open can give up half way, so the resampler and the fifo may still be null here. The codec
// contexts are freed by their own pointers.
AudioEncoder::~AudioEncoder()
{
    swr_free(&resampler_);
    av_channel_layout_uninit(&resampler_layout_);
    if (fifo_)
        av_audio_fifo_free(fifo_);
}

std::unique_ptr<AudioEncoder> AudioEncoder::Open(const StreamInfo &input, int index,
                                                 const AVCodec *codec,
                                                 const AudioSettings &settings,
                                                 const TimeWindow &window, bool global_header)
{
    // The object owns what is opened from here on, so each early return of null also frees what
    // was made before it.
    std::unique_ptr<AudioEncoder> a(new AudioEncoder(index, settings, window, input.time_base));
    const AVCodecParameters *par = input.codecpar.get();
    const AVCodec *decoder = par ? avcodec_find_decoder(par->codec_id) : nullptr;
    if (!decoder) {
        Error("no decoder for audio stream #%d (%s), which the output format needs re-encoded",
              index, par ? avcodec_get_name(par->codec_id) : "unknown");
        return nullptr;
    }
    a->decoder_.reset(avcodec_alloc_context3(decoder));
    AVCodecContext *dec = a->decoder_.get();
    if (!dec || avcodec_parameters_to_context(dec, par) < 0) {
        Error("out of memory");
        return nullptr;
    }
    // libavcodec needs the time base of the packets to adjust timestamps itself, for instance
    // where it trims samples from the start of a stream.
    dec->pkt_timebase = input.time_base;
    int ret = avcodec_open2(dec, decoder, nullptr);
    if (ret < 0) {
        Error("cannot open the %s decoder of audio stream #%d: %s", decoder->name, index,
              AvError(ret).c_str());
        return nullptr;
    }

    a->encoder_.reset(avcodec_alloc_context3(codec));
    AVCodecContext *enc = a->encoder_.get();
    if (!enc) {
        Error("out of memory");
        return nullptr;
    }
    // A rate asked for goes before the decoder's own; 48000 is used where neither is positive.
    const int rate = settings.sample_rate > 0 ? settings.sample_rate : dec->sample_rate;
    enc->sample_rate = NearestRate(codec, rate > 0 ? rate : 48000);
    // The input's rate and layout become the nearest the encoder takes; a
    // rate or channel count asked for is taken as it is or refused, as the
    // encoder refuses it.
    if (settings.sample_rate > 0 && enc->sample_rate != settings.sample_rate) {
        Error("-ar %d: the %s encoder does not take a sample rate of %d Hz (the nearest it "
              "takes is %d Hz)",
              settings.sample_rate, codec->name, settings.sample_rate, enc->sample_rate);
        return nullptr;
    }
    AVChannelLayout wanted = {};
    const int channels = settings.channels > 0 ? settings.channels : dec->ch_layout.nb_channels;
    // Only a layout in native order is copied as it is. Otherwise the default layout for the
    // channel count is wanted, so -ac 2 asks for stereo whatever the input has, and a count of 0
    // is treated as 2.
    if (settings.channels <= 0 && dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&wanted, &dec->ch_layout);
    else
        av_channel_layout_default(&wanted, channels > 0 ? channels : 2);
    av_channel_layout_copy(&enc->ch_layout, NearestLayout(codec, wanted));
    av_channel_layout_uninit(&wanted);
    if (settings.channels > 0 && enc->ch_layout.nb_channels != settings.channels) {
        Error("-ac %d: the %s encoder does not take %d channels (the nearest it takes is %d)",
              settings.channels, codec->name, settings.channels, enc->ch_layout.nb_channels);
        return nullptr;
    }
    enc->sample_fmt = ChooseSampleFormat(codec, dec->sample_fmt);
    // With a time base of one sample, EncodeFifo can advance the timestamp simply by adding the
    // samples of each frame.
    enc->time_base = {1, enc->sample_rate};
    enc->thread_count = settings.threads;
    // The flag has to be set before avcodec_open2, as the encoder makes its headers while it
    // opens.
    if (global_header)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // av_opt_set understands suffixes, so 128k becomes 128000; text it cannot read is refused here
    // rather than when the encoder opens.
    if (!settings.bitrate.empty() && av_opt_set(enc, "b", settings.bitrate.c_str(), 0) < 0) {
        Error("invalid bit rate '%s' for -b:a", settings.bitrate.c_str());
        return nullptr;
    }
    const int channels_asked = enc->ch_layout.nb_channels; // a failed open clears the layout
    ret = avcodec_open2(enc, codec, nullptr);
    if (ret < 0) {
        Error("cannot open the %s encoder for audio stream #%d (%d Hz, %d channels): %s",
              codec->name, index, enc->sample_rate, channels_asked, AvError(ret).c_str());
        return nullptr;
    }
    // Read only after the open, because that is where the encoder sets its frame size. With 0,
    // EncodeFifo sends whatever is queued as one frame.
    a->frame_size_ = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : enc->frame_size;
    // 1024 is only the room to begin with; av_audio_fifo_write enlarges the fifo when more samples
    // arrive.
    a->fifo_ = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024);
    if (!a->fifo_) {
        Error("out of memory");
        return nullptr;
    }
    Log(AV_LOG_VERBOSE, "re-encoding audio stream #%d (%s) with %s, %d Hz, %d channels", index,
        avcodec_get_name(par->codec_id), codec->name, enc->sample_rate, enc->ch_layout.nb_channels);
    return a;
}

// Counts the failure and tells the caller whether to go on: true after a warning, false after an
// error where -xerror is set. The text in what begins the message, as in "a packet of audio stream
// #1 cannot be decoded".
bool AudioEncoder::Undecodable(const std::string &what, int error)
{
    undecodable_++;
    const std::string message = what + " of audio stream #" + std::to_string(index_) +
                                " cannot be decoded (" + AvError(error) + "); it is dropped";
    if (settings_.exit_on_error) {
        Error("%s (-xerror ends the job)", message.c_str());
        return false;
    }
    Log(AV_LOG_WARNING, "%s", message.c_str());
    return true;
}

bool AudioEncoder::Write(const AVPacket *packet, std::vector<PacketPtr> *out)
{
    AVCodecContext *dec = decoder_.get();
    int ret = avcodec_send_packet(dec, packet);
    // A refused packet does not end the call: the loop below still collects frames the decoder
    // already has. That loop runs until the decoder wants more input, so the next packet finds
    // room.
    if (ret < 0 && ret != AVERROR_EOF && !Undecodable("a packet", ret))
        return false;
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        Error("out of memory");
        return false;
    }
    for (;;) {
        ret = avcodec_receive_frame(dec, frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            if (!Undecodable("a frame", ret))
                return false;
            if (!packet)
                break; // the end: no more frames to wait for
            continue;
        }
        const bool ok = Decoded(frame.get(), out);
        av_frame_unref(frame.get());
        if (!ok)
            return false;
    }
    if (packet)
        return true;
    // The end: what the resampler and the encoder still hold.
    if (resampler_ && !Resample(nullptr))
        return false;
    // The order matters: the resampler's tail is in the fifo by now, the fifo is emptied with its
    // short last frame, and only then is the encoder told of the end, after which it takes no more
    // frames.
    return EncodeFifo(true, out) && Encode(nullptr, out);
}

// A decoded frame: left out where it lies outside the window, else
// resampled and encoded. The first one kept sets the output's first
// timestamp; the samples count on from there.
bool AudioEncoder::Decoded(AVFrame *frame, std::vector<PacketPtr> *out)
{
    // A frame without a timestamp is not tested against the window. It is kept, and its samples
    // follow those before it, or start at 0 if it is the first.
    const int64_t ts = frame->best_effort_timestamp;
    if (ts != AV_NOPTS_VALUE) {
        const int64_t cut = ts - window_.OriginIn(input_time_base_);
        const int64_t us = av_rescale_q(cut, input_time_base_, AV_TIME_BASE_Q);
        // The end follows from the sample count: 1024 samples at 48000 Hz last 21333 microseconds.
        // The start of the window is tested with this end and the end of the window with the
        // frame's beginning; a frame is kept or dropped whole.
        const int64_t end_us =
            us + av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, AV_TIME_BASE_Q);
        if (window_.PacketBeforeStart(end_us) || window_.AtOrPastEnd(us))
            return true;
        // Later timestamps serve only the window test. If the shifted timestamp is 500 in units of
        // 1/1000 second and the encoder runs at 48000 Hz, the count starts at 24000.
        if (next_pts_ == AV_NOPTS_VALUE)
            next_pts_ = av_rescale_q(ts - window_.ShiftIn(input_time_base_), input_time_base_,
                                     encoder_->time_base);
    }
    if (next_pts_ == AV_NOPTS_VALUE)
        next_pts_ = 0;
    return Resample(frame) && EncodeFifo(false, out);
}

// Converts frame (null: what the resampler holds) into the fifo, in the
// encoder's samples. The resampler is made for the first frame and again
// where the input's samples change.
bool AudioEncoder::Resample(const AVFrame *frame)
{
    const AVCodecContext *enc = encoder_.get();
    if (frame && (!resampler_ || frame->format != resampler_format_ ||
                  frame->sample_rate != resampler_rate_ ||
                  av_channel_layout_compare(&frame->ch_layout, &resampler_layout_) != 0)) {
        // The old resampler still holds samples that belong before this frame, so they go to the
        // fifo before it is freed. The call goes one level deep only, as a null frame never enters
        // this branch.
        if (resampler_ && !Resample(nullptr))
            return false;
        swr_free(&resampler_);
        // libswresample 4 takes the layouts as non-const, but only reads them.
        int ret = swr_alloc_set_opts2(
            &resampler_, const_cast<AVChannelLayout *>(&enc->ch_layout), enc->sample_fmt,
            enc->sample_rate, const_cast<AVChannelLayout *>(&frame->ch_layout),
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        if (ret >= 0)
            ret = swr_init(resampler_);
        if (ret < 0) {
            Error("cannot convert the audio of stream #%d for the %s encoder: %s", index_,
                  enc->codec->name, AvError(ret).c_str());
            return false;
        }
        resampler_format_ = frame->format;
        resampler_rate_ = frame->sample_rate;
        av_channel_layout_uninit(&resampler_layout_);
        av_channel_layout_copy(&resampler_layout_, &frame->ch_layout);
    }
    const int in_samples = frame ? frame->nb_samples : 0;
    // An upper bound that includes what the resampler still holds. 1024 samples going from 44100
    // to 48000 Hz come to about 1115, plus any held back; with a null frame it covers the held
    // samples alone.
    const int room = swr_get_out_samples(resampler_, in_samples);
    if (room <= 0)
        return true;
    uint8_t **buffer = nullptr;
    if (av_samples_alloc_array_and_samples(&buffer, nullptr, enc->ch_layout.nb_channels, room,
                                           enc->sample_fmt, 0) < 0) {
        Error("out of memory");
        return false;
    }
    const int got = swr_convert(
        resampler_, buffer, room,
        frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr, in_samples);
    // Getting no samples is not an error, since the resampler may keep its input for later. A
    // short write to the fifo is one, because samples would be lost.
    const bool ok =
        got >= 0 &&
        (got == 0 || av_audio_fifo_write(fifo_, reinterpret_cast<void **>(buffer), got) == got);
    // Two blocks to free: buffer[0] is the sample data of all the planes, buffer the array of
    // pointers to them. Both go before the result is looked at, so that failure frees them too.
    av_freep(&buffer[0]);
    av_freep(&buffer);
    if (!ok) {
        Error("cannot convert the audio of stream #%d: %s", index_,
              got < 0 ? AvError(got).c_str() : "out of memory");
        return false;
    }
    return true;
}

// Encodes the fifo's samples in frames of the encoder's size; with last, also
// the rest, padded with silence where the encoder takes no short last frame.
bool AudioEncoder::EncodeFifo(bool last, std::vector<PacketPtr> *out)
{
    const AVCodecContext *enc = encoder_.get();
    for (;;) {
        const int queued = av_audio_fifo_size(fifo_);
        // With a frame size of 1024 and 2500 samples queued, two frames go out and 452 samples
        // wait for the next call; with last, they go out as well.
        if (queued == 0 || (!last && frame_size_ > 0 && queued < frame_size_))
            return true;
        const int take = frame_size_ > 0 ? std::min(queued, frame_size_) : queued;
        // Never true for a frame size of 0, as take cannot be below it. The 452 samples left at
        // the end become a frame of 1024 unless the encoder accepts a short one.
        const bool pad =
            take < frame_size_ && !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        FramePtr frame(av_frame_alloc());
        if (!frame) {
            Error("out of memory");
            return false;
        }
        frame->nb_samples = pad ? frame_size_ : take;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
            av_frame_get_buffer(frame.get(), 0) < 0) {
            Error("out of memory");
            return false;
        }
        // The whole frame is silenced first and its beginning then overwritten by the read below,
        // which leaves just the padding silent.
        if (pad)
            av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                   enc->ch_layout.nb_channels, enc->sample_fmt);
        av_audio_fifo_read(fifo_, reinterpret_cast<void **>(frame->extended_data), take);
        frame->pts = next_pts_;
        // Padding counts too, so the timestamp moves by what was really sent.
        next_pts_ += frame->nb_samples;
        if (!Encode(frame.get(), out))
            return false;
    }
}

// Sends a frame (null: the end) to the encoder and takes what it gives.
bool AudioEncoder::Encode(const AVFrame *frame, std::vector<PacketPtr> *out)
{
    int ret = avcodec_send_frame(encoder_.get(), frame);
    if (ret < 0 && ret != AVERROR_EOF) {
        Error("error encoding the audio of stream #%d: %s", index_, AvError(ret).c_str());
        return false;
    }
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) {
            Error("out of memory");
            return false;
        }
        ret = avcodec_receive_packet(encoder_.get(), packet.get());
        // The encoder wants more input, or after the end has nothing left; both mean that this
        // frame is done. Reading until then also leaves room for the next avcodec_send_frame.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            Error("error encoding the audio of stream #%d: %s", index_, AvError(ret).c_str());
            return false;
        }
        out->push_back(std::move(packet));
    }
}
