// The command line of vhook-transcode, spelled as ffmpeg spells its options:
//
//   vhook-transcode [options] -i INPUT [-vhook 'MODULE WORDS...']... OUTPUT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "stream_map.h"

// The options given before a -vhook, for that hook only.
struct HookOptions {
    std::string area;   // -hook_area X:Y:W:H; empty: the whole frame
    std::string keys;   // -hook_keys FILE; empty: none
    std::string enable; // -hook_enable EXPR; empty: every frame
    int threads = 1;    // -hook_threads N

    // A window that follows an object.
    std::string track;   // -hook_track X:Y:W:H[@TIME]; empty: no tracking
    std::string tracker; // -hook_tracker NAME; empty: the default
    int pad = -1;        // -hook_pad P; -1: not given (none)
};

struct CommandLine {
    std::string input;              // -i
    std::string input_format;       // -f before -i
    std::string output;             // the one word that is not an option
    std::string output_format;      // -f after -i
    std::vector<std::string> hooks; // -vhook, in the order given
    std::string video_codec;        // -c:v; empty: the default encoder
    std::string crf;                // -crf
    std::string bitrate;            // -b:v
    std::string preset;             // -preset
    int64_t max_frames = -1;        // -frames:v; -1: no limit
    int64_t start_us = 0;           // -ss, microseconds
    bool start_after_input = false; // -ss was given after -i (ffmpeg's output -ss)
    int64_t duration_us = -1;       // -t, microseconds; -1: to the end
    bool overwrite = false;         // -y
    int stats = -1;                 // -stats 1, -nostats 0; -1: at -loglevel info and up
    bool audio = true;              // -an turns it off
    bool subtitles = true;          // -sn turns it off
    int log_level = 32;             // -loglevel; AV_LOG_INFO
    bool help = false;              // -h

    // Streams, damage and the formats of the output.
    std::vector<MapSpec> maps;            // -map, in the order given
    std::string audio_codec;              // -c:a; empty: copy where the format takes it
    std::string audio_bitrate;            // -b:a
    int audio_rate = 0;                   // -ar; 0: the input's
    int audio_channels = 0;               // -ac; 0: the input's
    std::string pix_fmt;                  // -pix_fmt; empty: the nearest the encoder takes
    AVRational input_frame_rate = {0, 1}; // -r before -i; {0, 1}: from the timestamps
    AVRational frame_rate = {0, 1};       // -r after -i; {0, 1}: the input's timing
    int decoder_threads = 0;              // -threads before -i; 0: automatic
    int encoder_threads = 0;              // -threads after -i; 0: automatic
    int64_t stop_us = -1;                 // -to, microseconds; -1: none
    bool stop_after_input = false;        // -to was given after -i
    bool copy_ts = false;                 // -copyts: the input's timestamps kept
    bool start_at_zero = false;           // -start_at_zero: with -copyts, less the input's start
    std::vector<std::string> metadata;    // -metadata KEY=VALUE, in the order given
    bool exit_on_error = false;           // -xerror
    bool autorotate = true;               // -noautorotate (before -i) turns it off
    bool version = false;                 // -version

    // The hooks' own options.
    std::string help_topic;                // -h TOPIC: module=PATH
    std::vector<HookOptions> hook_options; // of each of hooks, by the same index
};

// Fills cmd from argv. Returns an empty text on success, or the message that
// says what is wrong with the command line.
std::string ParseCommandLine(int argc, char **argv, CommandLine *cmd);

// The usage text that -h prints.
std::string UsageText();

// The text that -version prints.
std::string VersionText();

// Splits a -vhook string into its words at spaces and tabs.
std::vector<std::string> SplitHookWords(const std::string &text);
