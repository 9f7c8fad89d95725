// The output file: checked before anything is opened, set up and opened on
// the main thread, then written by the thread that encodes. Its header waits
// for the first encoded frame, which settles the video stream; packets of
// copied streams that come before it wait too. A run that fails removes the
// partial output it made.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av_ptr.h"
#include "input_info.h"
#include "time_window.h"

// An existing output (name as the user gave it) is left alone without
// overwrite (-y), and never the input itself. Returns false after writing
// the message.
bool CheckOutput(const std::string &name, const std::string &input, bool overwrite);

class OutputFile {
public:
    // Chooses the output format from format_name (-f) or else from name (as
    // the user gave it, - for standard output); copied streams are cut to
    // window. Returns null after writing the message.
    static std::unique_ptr<OutputFile>
    Create(const std::string &name, const std::string &format_name, const TimeWindow &window);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const AVOutputFormat *format() const { return muxer_->oformat; }

    // Adds the video stream, then a copy of each audio (with audio) and
    // subtitle (with subtitles) stream of the input that the format can
    // hold; the others are left out with a warning. Sets (*copied)[i] for
    // every input stream i that is copied.
    bool AddStreams(const InputInfo &input, bool audio, bool subtitles, std::vector<bool> *copied);

    // Opens the file. From here on, a failure removes it.
    bool Open();

    // Sets up the video stream from the opened encoder, writes the header
    // and then the packets that waited for it.
    bool WriteHeader(const AVCodecContext *video);
    bool header_written() const { return header_written_; }

    // An encoded video packet, its timestamps in time_base.
    bool WriteVideo(AVPacket *packet, AVRational time_base);

    // A packet of a copied stream, in its input stream's time base: shifted
    // to output time and cut to the window; kept until the header is written.
    bool WriteCopied(PacketPtr packet);

    // Writes the trailer and closes the file.
    bool Finish();

    // Closes the file and removes it, if this run made it.
    void RemovePartial();

private:
    struct CopiedStream {
        int output_index = -1; // -1: not copied
        AVRational input_time_base = {0, 1};
    };

    OutputFile(const std::string &name, const TimeWindow &window);
    bool Write(AVPacket *packet);
    bool WriteCut(AVPacket *packet);

    const std::string name_; // as the user gave it, for messages
    const std::string url_;  // what libavformat opens
    const std::string path_; // the local file, or empty for other protocols
    const TimeWindow window_;
    AVFormatContext *muxer_ = nullptr;
    AVStream *video_ = nullptr;
    int video_disposition_ = 0;
    std::vector<CopiedStream> copied_; // by input stream index
    std::deque<PacketPtr> waiting_;    // copied packets waiting for the header
    bool opened_ = false;              // this run has opened the local file
    bool header_written_ = false;
};
