#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

namespace {

struct LogLevelName {
    const char *name;
    int level;
};

const LogLevelName kLogLevels[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE},
};

bool ParseLogLevel(const std::string &text, int *level)
{
    for (const LogLevelName &l : kLogLevels) {
        if (text == l.name) {
            *level = l.level;
            return true;
        }
    }
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < AV_LOG_QUIET || value > 1000)
        return false;
    *level = static_cast<int>(value);
    return true;
}

bool ParseCount(const std::string &text, int64_t *count)
{
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 0)
        return false;
    *count = value;
    return true;
}

bool Is(const std::string &word, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (word == n)
            return true;
    return false;
}

} // namespace

std::vector<std::string> SplitHookWords(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

std::string ParseCommandLine(int argc, char **argv, CommandLine *cmd)
{
    bool seen_input = false;
    for (int i = 1; i < argc; i++) {
        const std::string word = argv[i];
        if (word.empty())
            return "empty word on the command line";
        if (word[0] != '-' || word == "-") {
            if (!cmd->output.empty())
                return "more than one output given ('" + cmd->output + "' and '" + word +
                       "'); vhook-transcode writes one output";
            cmd->output = word;
            continue;
        }
        if (Is(word, {"-h", "-help", "--help", "-?"})) {
            cmd->help = true;
            continue;
        }
        if (Is(word, {"-y"})) {
            cmd->overwrite = true;
            continue;
        }
        if (Is(word, {"-n"})) {
            cmd->overwrite = false;
            continue;
        }
        if (Is(word, {"-nostats"})) {
            cmd->stats = 0;
            continue;
        }
        if (Is(word, {"-stats"})) {
            cmd->stats = 1;
            continue;
        }
        if (Is(word, {"-an"})) {
            cmd->audio = false;
            continue;
        }
        if (Is(word, {"-sn"})) {
            cmd->subtitles = false;
            continue;
        }
        if (Is(word, {"-hide_banner"}))
            continue; // there is no banner to hide

        // Everything below takes a value.
        const bool known =
            Is(word, {"-i", "-f", "-vhook", "-c:v", "-codec:v", "-vcodec", "-crf", "-b:v",
                      "-preset", "-frames:v", "-vframes", "-ss", "-t", "-loglevel", "-v"});
        if (!known)
            return "unrecognized option '" + word + "'";
        if (i + 1 >= argc)
            return "missing argument for option '" + word + "'";
        const std::string value = argv[++i];

        if (word == "-i") {
            if (seen_input)
                return "more than one input given; vhook-transcode reads one input";
            cmd->input = value;
            seen_input = true;
        } else if (word == "-f") {
            (seen_input ? cmd->output_format : cmd->input_format) = value;
        } else if (word == "-vhook") {
            cmd->hooks.push_back(value);
        } else if (Is(word, {"-c:v", "-codec:v", "-vcodec"})) {
            cmd->video_codec = value;
        } else if (word == "-crf") {
            cmd->crf = value;
        } else if (word == "-b:v") {
            cmd->bitrate = value;
        } else if (word == "-preset") {
            cmd->preset = value;
        } else if (Is(word, {"-frames:v", "-vframes"})) {
            if (!ParseCount(value, &cmd->max_frames))
                return "invalid frame count '" + value + "' for " + word;
        } else if (word == "-ss" || word == "-t") {
            int64_t us = 0;
            if (av_parse_time(&us, value.c_str(), 1) < 0)
                return "invalid duration '" + value + "' for " + word +
                       " (use seconds, or [HH:]MM:SS[.m...])";
            if (word == "-ss") {
                if (us < 0)
                    return "-ss must not be negative";
                cmd->start_us = us;
            } else {
                if (us <= 0)
                    return "-t must be greater than 0";
                cmd->duration_us = us;
            }
        } else if (word == "-loglevel" || word == "-v") {
            if (!ParseLogLevel(value, &cmd->log_level))
                return "invalid log level '" + value +
                       "' (quiet, panic, fatal, error, warning, info, verbose, debug, trace or a "
                       "number)";
        }
    }
    if (cmd->help)
        return "";
    if (!seen_input)
        return "no input given; use -i INPUT";
    if (cmd->output.empty())
        return "no output given; name the output file last, or - for standard output";
    return "";
}

std::string UsageText()
{
    return "usage: vhook-transcode [options] -i INPUT [-vhook 'MODULE WORDS...']... OUTPUT\n"
           "\n"
           "Decodes the video of INPUT, runs every frame through the frame-hook modules in\n"
           "the order given, encodes it and writes OUTPUT (- for standard output). Audio and\n"
           "subtitle streams are copied unchanged where the output format takes them.\n"
           "\n"
           "Input:\n"
           "  -f FMT            input format, given before -i (e.g. -f lavfi -i testsrc2)\n"
           "  -i INPUT          the input file or URL\n"
           "  -ss TIME          start at TIME of the input\n"
           "  -t DURATION       transcode DURATION of the input\n"
           "  -frames:v N       stop after N video frames\n"
           "\n"
           "Hooks:\n"
           "  -vhook 'STRING'   a frame hook: the module's path and its argument words,\n"
           "                    split at spaces and tabs; repeat for more hooks. Where the\n"
           "                    module takes -width and -height, the video's size is passed\n"
           "                    before the words given. A bare name is looked for in the\n"
           "                    current directory, then among the installed modules.\n"
           "\n"
           "Output:\n"
           "  -f FMT            output format, given after -i (needed for - )\n"
           "  -c:v CODEC        video encoder (default libx264, or mpeg4 without it)\n"
           "  -crf N            constant quality, for encoders that have it\n"
           "  -b:v RATE         video bit rate (e.g. 4M)\n"
           "  -preset NAME      encoder preset, for encoders that have it\n"
           "  -an, -sn          leave out audio, subtitles\n"
           "  -y                overwrite OUTPUT if it exists (default: stop)\n"
           "\n"
           "General:\n"
           "  -nostats          no progress line\n"
           "  -stats            the progress line also below -loglevel info\n"
           "  -loglevel LEVEL   quiet, panic, fatal, error, warning, info, verbose, debug\n"
           "  -h                this help\n"
           "\n"
           "TIME and DURATION are seconds (12.5) or [HH:]MM:SS[.m...].\n"
           "Ctrl-C stops reading and finishes OUTPUT as a playable file; a second Ctrl-C\n"
           "stops at once.\n";
}
