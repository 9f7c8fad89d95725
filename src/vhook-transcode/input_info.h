// What the other stages know of the input: a snapshot taken when it is
// opened, before its thread starts reading, and never changed afterwards.
// It holds copies, so nothing in it points into the demuxer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include "av_ptr.h"

// The video stream that is decoded and run through the hooks.
struct VideoInfo {
    int index = -1;                 // of the stream in the input
    AVRational time_base = {0, 1};  // of its timestamps
    AVRational frame_rate = {0, 1}; // {0, 1}: unknown
    AVRational sample_aspect_ratio = {0, 1};
    int disposition = 0;
    int width = 0, height = 0;
    int pix_fmt = -1; // as the stream declares it
    AVCodecID codec_id = AV_CODEC_ID_NONE;
    // The display matrix (nine numbers) that the output's video keeps: the
    // input's where its frames are not turned upright (-noautorotate), else
    // none. width, height and sample_aspect_ratio are those of the frames as
    // they are handed on, turned or not.
    std::vector<int32_t> display_matrix;
};

// One stream of the input, for copying it.
struct StreamInfo {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVRational time_base = {0, 1};
    int disposition = 0;
    CodecParametersPtr codecpar;
    DictionaryPtr metadata;
};

struct InputInfo {
    std::string name;         // as the user gave it
    int64_t start_us = 0;     // the input's start time; 0 when unknown
    int64_t duration_us = -1; // -1: unknown
    VideoInfo video;
    std::vector<StreamInfo> streams; // all of them, by index
    DictionaryPtr metadata;          // the input's own tags (title, ...)
};
