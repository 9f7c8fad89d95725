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

// Without -map: the video stream, the audio stream with the most channels
// (the default one first among equals) unless !audio, and the first
// subtitle stream unless !subtitles.
std::vector<int> DefaultStreams(const InputInfo &input, bool audio, bool subtitles);
