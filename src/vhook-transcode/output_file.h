// The output file: checked before anything is opened, set up and opened on
// the main thread, then written by the thread that encodes. Its header waits
// for the first encoded frame, which settles the video stream; packets of
// the other streams that come before it wait too.
//
// A run that fails removes its output only where the run created it, as a
// regular file, and nothing in it can be played: never a file that existed
// before, a symbolic link or a device.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio_encoder.h"
#include "av_ptr.h"
#include "input_info.h"
#include "time_window.h"

// An existing output (name as the user gave it, in format) is left alone
// without overwrite (-y), and never a file that the input (read with
// input_format, -f before -i) reads, however either reaches it
// (file_identity.h). Formats that write no file (-f null) and outputs that
// are not regular files (a character device such as /dev/null, a FIFO) need
// no -y. Returns false after writing the message.
bool CheckOutput(const std::string &name, const std::string &input,
                 const std::string &input_format, bool overwrite, const AVOutputFormat *format);

class OutputFile {
public:
    // Chooses the output format from format_name (-f) or else from name (as
    // the user gave it, - for standard output). Returns null after writing
    // the message.
    static std::unique_ptr<OutputFile> Create(const std::string &name,
                                              const std::string &format_name);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const AVOutputFormat *format() const { return muxer_->oformat; }

    // The file name the format is chosen by (empty for standard output).
    const std::string &file_name() const { return file_name_; }

    // Whether the output is a single picture: an image file whose name has
    // no frame number pattern (out.png, not out%03d.png). Each frame written
    // replaces the one before.
    bool single_picture() const { return single_picture_; }

    // Adds the streams of the selected input streams, in their order: the
    // video (input.video.index); audio copied where the format takes its
    // codec and audio asks for no change, else re-encoded (AudioEncoder);
    // subtitles copied. A stream the format cannot hold is left out with an
    // info line. The streams besides the video are cut to window. Sets
    // (*passed)[i] for every input stream other than the video whose packets
    // WriteInput takes. Returns false after writing the message.
    bool AddStreams(const InputInfo &input, const std::vector<int> &selected,
                    const AudioSettings &audio, const TimeWindow &window,
                    std::vector<bool> *passed);

    // The output's tags: the input's, then each KEY=VALUE of tags in order
    // (an empty VALUE removes KEY).
    void SetMetadata(const AVDictionary *input, const std::vector<std::string> &tags);

    // With exit_on_error (-xerror), a packet that the muxer refuses ends the
    // job; without, it is dropped with a warning.
    void set_exit_on_error(bool on) { exit_on_error_ = on; }

    // Opens the file. From here on, a failure removes it if this run created
    // it (RemovePartial).
    bool Open();

    // Sets up the video stream from the opened encoder, writes the header
    // and then the packets that waited for it.
    bool WriteHeader(const AVCodecContext *video);
    bool header_written() const { return header_written_; }

    // An encoded video packet, its timestamps in time_base.
    bool WriteVideo(AVPacket *packet, AVRational time_base);

    // A packet of an input stream that AddStreams passed on, in its input
    // stream's time base: shifted to output time and cut to the window, then
    // copied or re-encoded; kept until the header is written. Returns false
    // after writing the message of an error that ends the job.
    bool WriteInput(PacketPtr packet);

    // Empties the audio encoders, writes the trailer and closes the file:
    // from then on it is complete and plays. Tried once.
    bool Finish();

    // Whether Finish may still succeed: the header is written, no write
    // failed and Finish was not tried.
    bool can_finish() const;

    // After a failure: closes the file, and removes it if this run created
    // it and nothing in it can be played (its header was never written, or
    // no player could read it without its end). Says what it did.
    void RemovePartial();

    // What a failed run left of the video in its file, as RemovePartial
    // read it back: frames -1 where it did not (the file existed before, or
    // is no local file), 0 where it removed the file.
    struct Kept {
        int64_t frames = -1;
        int64_t end_us = 0; // where the frames end, output time
    };
    const Kept &kept() const { return kept_; }

    // Packets of copied or re-encoded streams that the muxer refused and
    // that were dropped; audio packets and frames that could not be decoded.
    int64_t refused_packets() const { return refused_packets_; }
    int64_t undecodable_audio() const;

private:
    // How the packets of one input stream reach one output stream.
    struct Route {
        int input_index = -1;
        int output_index = -1;
        AVRational input_time_base = {0, 1};
        std::unique_ptr<AudioEncoder> encoder; // null: copied
        int64_t last_dts = AV_NOPTS_VALUE;     // written, in the output stream's time base
    };
    // A packet that waits for the header, its timestamps in time_base.
    struct Waiting {
        PacketPtr packet;
        size_t route;
        AVRational time_base;
    };

    explicit OutputFile(const std::string &name);
    bool AddCopy(int index, const StreamInfo &st);
    bool AddAudio(int index, const StreamInfo &st, const AudioSettings &audio);
    bool CutToWindow(const Route &route, AVPacket *packet) const;
    bool Submit(size_t route, PacketPtr packet, AVRational time_base);
    bool WriteRouted(size_t route, AVPacket *packet, AVRational time_base);
    void KeepDtsIncreasing(Route &route, AVPacket *packet);
    bool Write(AVPacket *packet);

    const std::string name_; // as the user gave it, for messages
    const std::string url_;  // what libavformat opens
    const std::string path_; // the local file, or empty for other protocols
    std::string file_name_;  // what the format is chosen by
    TimeWindow window_ = TimeWindow(0, -1, -1, 0);
    AVFormatContext *muxer_ = nullptr;
    AVStream *video_ = nullptr;
    int video_disposition_ = 0;
    std::vector<int32_t> display_matrix_; // the video's, where it keeps one
    bool single_picture_ = false;
    bool exit_on_error_ = false;
    std::vector<Route> routes_;
    std::deque<Waiting> waiting_;
    bool opened_ = false;  // this run has opened the file
    bool created_ = false; // ... and created it, as the regular file created_dev_/ino_
    dev_t created_dev_ = 0;
    ino_t created_ino_ = 0;
    bool header_written_ = false;
    bool finish_tried_ = false;
    int64_t refused_packets_ = 0;
    Kept kept_;
};
