// Which input streams the output gets: the streams that -map selects, in the
// order of the maps, or else the streams ffmpeg would choose.
#pragma once

#include <cstdint> // before FFmpeg's headers, which need UINT64_C
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "input_info.h"

// One -map: [-]0[:TYPE[:N]|:N][?]. TYPE is v, a, s, d or t; N counts from 0
// among the streams of that type, or among all streams without TYPE.
struct MapSpec {
    std::string text;                        // as given
    bool negative = false;                   // -0:a: takes back what earlier maps selected
    bool optional = false;                   // a trailing ?: matching nothing is no error
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN; // unknown: any type
    int index = -1;                          // -1: every stream that matches
};

// Reads one -map; returns an empty text, or what is wrong with it.
std::string ParseMap(const std::string &text, MapSpec *spec);

// The input streams that maps select, in their order (a stream twice where
// two maps select it). Returns an empty text, or the message for a map that
// selects nothing.
std::string MappedStreams(const std::vector<MapSpec> &maps, const std::vector<StreamInfo> &streams,
                          std::vector<int> *selected);

// Why a stream cannot be written: an audio stream without a sample rate or
// channels, a video stream without a size (as in an MPEG-TS cut short before
// the demuxer saw a whole frame of it). Empty for a usable stream.
std::string Unusable(const StreamInfo &stream);

// Without -map: the video stream, the usable audio stream with the most
// channels (the default one first among equals) unless !audio, and the
// first subtitle stream unless !subtitles. An audio stream that would have
// been chosen but is unusable is added to *left_out instead, as ffmpeg
// leaves it out.
std::vector<int> DefaultStreams(const InputInfo &input, bool audio, bool subtitles,
                                std::vector<int> *left_out);
