// An audio stream that is re-encoded rather than copied: its packets are
// decoded, cut to the time window, converted with libswresample to the
// samples the encoder takes (its sample format, -ar, -ac) and encoded. It
// runs on the thread that writes the output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "av_ptr.h"
#include "input_info.h"
#include "time_window.h"

struct AVAudioFifo;
struct AVOutputFormat;
struct SwrContext;

// What the command line sets of the audio; empty or 0: not set.
struct AudioSettings {
    std::string codec;          // -c:a (not copy); empty: the output format's own
    std::string bitrate;        // -b:a
    int sample_rate = 0;        // -ar
    int channels = 0;           // -ac
    int threads = 0;            // -threads after -i
    bool exit_on_error = false; // -xerror
};

// The encoder for audio in format: codec_name (-c:a), or else the one ffmpeg
// chooses for the format and file name (aac for .mp4, libopus for .webm).
// Returns null after writing the message.
const AVCodec *ChooseAudioEncoder(const std::string &codec_name, const AVOutputFormat *format,
                                  const std::string &file_name);

class AudioEncoder {
public:
    // Opens a decoder for the input stream number index and the encoder
    // codec for it; global_header: the output format wants the stream
    // headers apart. Returns null after writing the message.
    static std::unique_ptr<AudioEncoder> Open(const StreamInfo &input, int index,
                                              const AVCodec *codec, const AudioSettings &settings,
                                              const TimeWindow &window, bool global_header);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder &) = delete;
    AudioEncoder &operator=(const AudioEncoder &) = delete;

    // The opened encoder: its parameters and time base are the output
    // stream's.
    const AVCodecContext *context() const { return encoder_.get(); }

    // Decodes a packet of the input stream, in its time base (null: the end,
    // which also empties the encoder), and adds the packets encoded from
    // what falls inside the window to *out, their timestamps in
    // context()->time_base. A packet that cannot be decoded is dropped with
    // a warning. Returns false after writing the message of an error that
    // ends the job.
    bool Write(const AVPacket *packet, std::vector<PacketPtr> *out);

    // Packets and frames that could not be decoded.
    int64_t undecodable() const { return undecodable_; }

private:
    AudioEncoder(int index, const AudioSettings &settings, const TimeWindow &window,
                 AVRational input_time_base);
    bool Decoded(AVFrame *frame, std::vector<PacketPtr> *out);
    bool Resample(const AVFrame *frame);
    bool EncodeFifo(bool last, std::vector<PacketPtr> *out);
    bool Encode(const AVFrame *frame, std::vector<PacketPtr> *out);
    bool Undecodable(const std::string &what, int error);

    const int index_;
    const AudioSettings settings_;
    const TimeWindow window_;
    const AVRational input_time_base_;
    CodecContextPtr decoder_;
    CodecContextPtr encoder_;
    SwrContext *resampler_ = nullptr;
    // The samples the resampler was made for.
    int resampler_format_ = -1;
    int resampler_rate_ = 0;
    AVChannelLayout resampler_layout_ = {};
    AVAudioFifo *fifo_ = nullptr;
    int frame_size_ = 0;                // samples per encoded frame; 0: any
    int64_t next_pts_ = AV_NOPTS_VALUE; // of the next samples, 1 / sample rate
    int64_t undecodable_ = 0;
};
