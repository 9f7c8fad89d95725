// The input: opened on the main thread, which takes a snapshot of its
// streams (InputInfo); then the object, with its demuxer and video decoder,
// moves to the thread that reads it, and nothing else touches them.
//
// Damage is survived as ffmpeg survives it: a packet or frame that cannot be
// decoded is dropped with a warning and counted, a read error ends the input
// as its end would; with exit_on_error (-xerror) each of them ends the job.
// Where the format allows timestamp discontinuities (MPEG-TS, joined files),
// a jump is taken out of the timestamps that follow, so that they go on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "av_ptr.h"
#include "frame_converter.h"
#include "frame_pool.h"
#include "input_info.h"
#include "rotation.h"
#include "stream_item.h"

struct AVFormatContext;
struct AVStream;
struct AVIOContext;

struct InputOptions {
    int decoder_threads = 0;        // -threads before -i; 0: automatic
    AVRational frame_rate = {0, 1}; // -r before -i: the video's rate, its timestamps ignored
    bool exit_on_error = false;     // -xerror
    bool autorotate = true;         // turn frames upright by the display matrix (rotation.h)
};

// What the input survived, for the summary line.
struct InputDamage {
    int64_t undecodable_packets = 0; // video packets the decoder refused, dropped
    int64_t undecodable_frames = 0;  // video frames the decoder failed on, dropped
    int64_t concealed_frames = 0;    // video frames decoded with errors, kept
    int64_t corrupt_packets = 0;     // packets the demuxer marked corrupt, used
    bool read_error = false;         // reading ended at an error
};

// A pipe that the input reads itself (ReadPolled in input_file.cpp), and
// the demuxer it reads for.
struct PolledPipe {
    int fd = -1;
    AVFormatContext *demuxer = nullptr;
};

class InputFile {
public:
    // Opens the input (format: -f, or empty to probe it) and fills the
    // streams of *info. A pipe, a FIFO or a character device is read so that
    // a stalled read ends once the input should stop (see signals.h).
    // Returns null after writing the message.
    static std::unique_ptr<InputFile> Open(const std::string &name, const std::string &format,
                                           const InputOptions &options, InputInfo *info);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Opens the decoder of video stream index (-1: the best one) and fills
    // info->video and the times of *info. Returns false after writing the
    // message.
    bool OpenVideo(int index, InputInfo *info);

    // Seeks to input time us, for -ss; warns and stays at the start where
    // the input cannot seek.
    void Seek(int64_t us);

    // Marks the streams, other than the video, whose packets Next hands on
    // (by input stream index).
    void SetPassedOn(const std::vector<bool> &passed) { passed_ = passed; }

    // Reads on to the next item, in input order: a decoded video frame (turned
    // upright, see InputOptions::autorotate), with
    // the best timestamp the decoder knows as its pts (in the video stream's
    // time base) or none, or a packet of a stream passed on. At the end of
    // the input, or once it should stop reading, after the decoder has given
    // its last frames: kEnd. After an error that ends the job: kError, once
    // the message is written.
    StreamItem Next();

    const InputDamage &damage() const { return damage_; }

private:
    // The timestamps of one stream, in microseconds, for finding jumps.
    struct StreamClock {
        int64_t next_dts = AV_NOPTS_VALUE; // expected for the next packet
        int64_t last_dts = AV_NOPTS_VALUE; // the greatest so far
    };

    InputFile() = default;
    bool OpenPolled(const std::string &name, AVFormatContext *in);
    void ContinueTimestamps(AVPacket *packet);
    bool Damaged(const std::string &message);
    bool Receive(StreamItem *item);
    bool Send(const AVPacket *packet);
    StreamItem Fail();
    void SetUpTurn(const AVStream *video, VideoInfo *v);
    bool TurnUpright(FramePtr *frame);

    std::string name_;
    InputOptions options_;
    AVFormatContext *demuxer_ = nullptr;
    AVIOContext *polled_io_ = nullptr; // for a pipe, FIFO or device; else null
    PolledPipe polled_;
    bool own_fd_ = false;
    CodecContextPtr decoder_;
    int video_index_ = -1;
    AVRational video_rate_ = {0, 1};
    Orientation turn_; // of every decoded frame
    FrameConverter to_turnable_;
    FramePool turned_;
    std::vector<bool> passed_;
    // What waits to be sent again once the decoder has given its frames.
    enum class Pending { kNothing, kPacket, kEnd };
    PacketPtr packet_; // the one being read
    Pending pending_ = Pending::kNothing;
    bool draining_ = false; // the decoder may have frames to give
    bool flushed_ = false;  // the decoder was told the end
    bool done_ = false;
    bool failed_ = false;
    int failed_receives_ = 0; // in a row
    int64_t decoded_ = 0;     // frames out of the decoder
    InputDamage damage_;
    std::vector<StreamClock> clocks_; // by stream index
    int64_t ts_offset_ = 0;           // added to every timestamp, microseconds
    int64_t last_ts_ = AV_NOPTS_VALUE;
};
