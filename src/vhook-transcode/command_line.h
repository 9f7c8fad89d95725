// The command line of vhook-transcode, spelled as ffmpeg spells its options:
//
//   vhook-transcode [options] -i INPUT [-vhook 'MODULE WORDS...']... OUTPUT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The options given before a -vhook, for that hook only.
struct HookOptions {
    std::string area;   // -hook_area X:Y:W:H; empty: the whole frame
    std::string keys;   // -hook_keys FILE; empty: none
    std::string enable; // -hook_enable EXPR; empty: every frame
    int threads = 1;    // -hook_threads N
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
    int64_t duration_us = -1;       // -t, microseconds; -1: to the end
    bool overwrite = false;         // -y
    int stats = -1;                 // -stats 1, -nostats 0; -1: at -loglevel info and up
    bool audio = true;              // -an turns it off
    bool subtitles = true;          // -sn turns it off
    int log_level = 32;             // -loglevel; AV_LOG_INFO
    bool help = false;              // -h
    std::string help_topic;         // -h TOPIC: module=PATH
    // The options of each of hooks, by the same index.
    std::vector<HookOptions> hook_options;
};

// Fills cmd from argv. Returns an empty text on success, or the message that
// says what is wrong with the command line.
std::string ParseCommandLine(int argc, char **argv, CommandLine *cmd);

// The usage text that -h prints.
std::string UsageText();

// Splits a -vhook string into its words at spaces and tabs.
std::vector<std::string> SplitHookWords(const std::string &text);
