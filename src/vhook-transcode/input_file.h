// The input: opened on the main thread, which takes a snapshot of its
// streams (InputInfo); then the object, with its demuxer and video decoder,
// moves to the thread that reads it, and nothing else touches them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av_ptr.h"
#include "input_info.h"
#include "stream_item.h"

struct AVFormatContext;

class InputFile {
public:
    // Opens the input (format: -f, or empty to probe it), finds its video
    // stream and opens its decoder; fills *info. Returns null after writing
    // the message.
    static std::unique_ptr<InputFile> Open(const std::string &name, const std::string &format,
                                           InputInfo *info);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Seeks to input time us, for -ss; warns and stays at the start where
    // the input cannot seek.
    void Seek(int64_t us);

    // Marks the streams whose packets Next hands on (by input stream index).
    void SetCopied(const std::vector<bool> &copied) { copied_ = copied; }

    // Reads on to the next item, in input order: a decoded video frame, with
    // the best timestamp the decoder knows as its pts (in the video stream's
    // time base) or none, or a packet of a copied stream. At the end of the
    // input, or from the first signal on, once the decoder has given its last
    // frames: kEnd. After an error: kError, once the message is written.
    StreamItem Next();

private:
    InputFile() = default;
    bool Receive(StreamItem *item);
    bool Send(const AVPacket *packet);
    StreamItem Fail();

    std::string name_;
    AVFormatContext *demuxer_ = nullptr;
    CodecContextPtr decoder_;
    int video_index_ = -1;
    std::vector<bool> copied_;
    PacketPtr packet_;      // the one being read
    bool draining_ = false; // the decoder may have frames to give
    bool flushed_ = false;  // the decoder was told the end
    bool done_ = false;
    bool failed_ = false;
    int64_t decoded_ = 0; // frames out of the decoder
};
