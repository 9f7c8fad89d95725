/*
 * Turns the words of the command line into a CommandLine, and makes the texts for help and
 * version. ParseCommandLine goes through the words once, left to right, has the values checked by
 * the small parsers above it, and returns the first complaint as text; an empty text means
 * success. Position counts: seen_input decides whether options such as -f, -r and -threads apply
 * to the input or the output, and hook options gather in next_hook until a -vhook takes them.
 * Checks that need the whole line, such as a missing input or output, come after the loop.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "devices.h"
#include "ffmpeg_compat.h"
#include "object_tracker.h"

namespace {

struct LogLevelName {
    const char *name;
    int level;
};

// Searched from the start by ParseLogLevel, which tries a text as a number only when no name here
// matches.
const LogLevelName kLogLevels[] = {
    {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},     {"trace", AV_LOG_TRACE},
};

// Takes a name from kLogLevels or a decimal number, and writes *level only on success.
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
    // The number must fill the whole text and lie between AV_LOG_QUIET and 1000: 32 is the same as
    // info, while 32x is refused because reading stops at the x.
    if (text.empty() || *end != '\0' || errno != 0 || value < AV_LOG_QUIET || value > 1000)
        return false;
    *level = static_cast<int>(value);
    return true;
}

// Reads a whole text as a decimal count of 0 or more; *count is left alone on failure.
bool ParseCount(const std::string &text, int64_t *count)
{
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old value would make a good number
    // look bad.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // An empty text needs its own test: strtoll returns 0 for it with end at the terminator, which
    // otherwise looks like a valid 0.
    if (text.empty() || *end != '\0' || errno != 0 || value < 0)
        return false;
    *count = value;
    return true;
}

// Whether word is exactly one of names; case counts, and prefixes do not match.
bool Is(const std::string &word, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (word == n)
            return true;
    return false;
}

// Accepts 1 to 1000000000, a range that fits an int, so the cast loses nothing. 0 is refused and
// *value then left as it was, which -threads relies on.
bool ParsePositive(const std::string &text, int *value)
{
    int64_t count = 0;
    if (!ParseCount(text, &count) || count <= 0 || count > 1000000000)
        return false;
    *value = static_cast<int>(count);
    return true;
}

// The options that take a value and choose streams, codecs and timing.
const std::initializer_list<const char *> kStreamOptions = {
    "-map", "-c:a",     "-codec:a", "-acodec",  "-b:a", "-ab",      "-ar",
    "-ac",  "-pix_fmt", "-r",       "-threads", "-to",  "-metadata"};

// Reads the value of one of kStreamOptions; returns an empty text, or what is
// wrong with it. Before -i, -r and -threads are the input's.
std::string ParseStreamOption(const std::string &word, const std::string &value, bool seen_input,
                              CommandLine *cmd)
{
    // Maps are kept in the order given, because a later one can take back what earlier ones chose.
    if (word == "-map") {
        MapSpec map;
        const std::string error = ParseMap(value, &map);
        if (!error.empty())
            return error;
        cmd->maps.push_back(map);
    } else if (Is(word, {"-c:a", "-codec:a", "-acodec"})) {
        cmd->audio_codec = value;
    } else if (Is(word, {"-b:a", "-ab"})) {
        cmd->audio_bitrate = value;
    } else if (word == "-ar") {
        if (!ParsePositive(value, &cmd->audio_rate))
            return "invalid sample rate '" + value + "' for -ar";
    } else if (word == "-ac") {
        // The lower limit comes from ParsePositive, the upper one of 64 is tested here.
        if (!ParsePositive(value, &cmd->audio_channels) || cmd->audio_channels > 64)
            return "invalid channel count '" + value + "' for -ac";
    } else if (word == "-pix_fmt") {
        // The name is only checked here; the text itself is stored, not the format it stands for.
        if (av_get_pix_fmt(value.c_str()) == AV_PIX_FMT_NONE)
            return "unknown pixel format '" + value + "' for -pix_fmt";
        cmd->pix_fmt = value;
    } else if (word == "-r") {
        AVRational rate = {0, 1};
        // av_parse_video_rate reads numbers, fractions and names: 30000/1001 and ntsc both give
        // num 30000 and den 1001.
        if (av_parse_video_rate(&rate, value.c_str()) < 0 || rate.num <= 0 || rate.den <= 0)
            return "invalid frame rate '" + value + "' for -r (use e.g. 25, 30000/1001 or ntsc)";
        (seen_input ? cmd->frame_rate : cmd->input_frame_rate) = rate;
    } else if (word == "-threads") {
        int threads = 0;
        // Both auto and 0 leave threads at 0, the automatic choice. ParsePositive refuses 0
        // without touching threads, and the last test then lets it through.
        if (value != "auto" && !ParsePositive(value, &threads) && value != "0")
            return "invalid thread count '" + value + "' for -threads";
        (seen_input ? cmd->encoder_threads : cmd->decoder_threads) = threads;
    } else if (word == "-to") {
        int64_t us = 0;
        // The last argument makes av_parse_time read a duration rather than a date; the result is
        // in microseconds, so 01:30 gives 90000000.
        if (av_parse_time(&us, value.c_str(), 1) < 0 || us < 0)
            return "invalid time '" + value + "' for -to (use seconds, or [HH:]MM:SS[.m...])";
        cmd->stop_us = us;
        // The side of -i on which -to stood is kept with the time, because it changes what the
        // time is measured against.
        cmd->stop_after_input = seen_input;
    } else if (word == "-metadata") {
        // The key must not be empty, but the value may be: title= passes and stands for removing
        // that tag.
        if (value.find('=') == std::string::npos || value[0] == '=')
            return "-metadata takes KEY=VALUE, not '" + value + "'";
        cmd->metadata.push_back(value);
    }
    // A word of kStreamOptions without a branch above would end up here, accepted but with its
    // value ignored, so the list and the branches must be changed together.
    return "";
}

// The most copies -hook_threads makes; the dynamic loader allows fewer
// namespaces than this anyway.
constexpr int kMaxHookThreads = 64;
// The most pixels -hook_pad adds on each side.
constexpr int kMaxHookPad = 10000;

// Stores the value of a per-hook option; returns what is wrong with it.
std::string SetHookOption(const std::string &word, const std::string &value, HookOptions *hook)
{
    // Refused for all the hook options alike, so that an empty text in a HookOptions can only mean
    // that the option was not given.
    if (value.empty())
        return "empty value for " + word;
    if (word == "-hook_area") {
        hook->area = value;
    } else if (word == "-hook_keys") {
        hook->keys = value;
    } else if (word == "-hook_enable") {
        hook->enable = value;
    } else if (word == "-hook_threads") {
        int64_t n = 0;
        if (!ParseCount(value, &n) || n < 1 || n > kMaxHookThreads)
            return "invalid count '" + value + "' for -hook_threads (1 to " +
                   std::to_string(kMaxHookThreads) + ")";
        hook->threads = static_cast<int>(n);
    } else if (word == "-hook_track") {
        hook->track = value;
    } else if (word == "-hook_tracker") {
        hook->tracker = value;
    } else if (word == "-hook_pad") {
        int64_t n = 0;
        // Only the upper limit is tested, since ParseCount already refuses negative numbers and 0
        // is a valid padding.
        if (!ParseCount(value, &n) || n > kMaxHookPad)
            return "invalid padding '" + value + "' for -hook_pad (0 to " +
                   std::to_string(kMaxHookPad) + " pixels)";
        hook->pad = static_cast<int>(n);
    }
    return "";
}

// Whether word, given as an option's value, reads as an output instead: a
// name whose extension an output format claims, standard output or a pipe.
bool LooksLikeOutput(const std::string &word)
{
    // Words with a space are not put to av_guess_format, because a module followed by its
    // arguments is no file name. A word like out.mkv is claimed by the Matroska format and so
    // counts as an output.
    return word == "-" || word.rfind("pipe:", 0) == 0 ||
           (word.find(' ') == std::string::npos &&
            av_guess_format(nullptr, word.c_str(), nullptr) != nullptr);
}

// One library's line of -version: the version built with and the one run.
std::string LibraryVersion(const char *name, unsigned built, unsigned running)
{
    char line[128];
    // The libraries pack a version as major, minor and micro, with 8 bits each for the last two:
    // 0x3C1F66 prints as 60. 31.102. The fixed widths keep the columns of the lines aligned.
    std::snprintf(line, sizeof line, "%-15s%2u.%3u.%3u / %2u.%3u.%3u\n", name, built >> 16,
                  built >> 8 & 0xff, built & 0xff, running >> 16, running >> 8 & 0xff,
                  running & 0xff);
    return line;
}

} // namespace

// Cuts a -vhook text into the module and its arguments. There is no quoting: quote marks are
// ordinary characters, so an argument cannot contain a space or tab.
std::vector<std::string> SplitHookWords(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            // Several separators in a row, or one at the start, give no empty words: two spaces
            // between a.so and -x still make two words.
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it to push it.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Returns an empty text, or the message for the first thing wrong. *cmd is filled as the words are
// read, so after an error it holds only part of the line and should not be used.
std::string ParseCommandLine(int argc, char **argv, CommandLine *cmd)
{
    bool seen_input = false;
    std::string last_value_of;                // the option whose value was the last word, if one
    HookOptions next_hook;                    // for the next -vhook
    std::vector<std::string> next_hook_words; // the options that set it
    for (int i = 1; i < argc; i++) {
        const std::string word = argv[i];
        // Without this an empty word would count as an output name, as it does not begin with a
        // dash.
        if (word.empty())
            return "empty word on the command line";
        // A lone dash means standard output, not an option. The output is recognised wherever it
        // stands, so options after it are still read.
        if (word[0] != '-' || word == "-") {
            if (!cmd->output.empty())
                return "more than one output given ('" + cmd->output + "' and '" + word +
                       "'); vhook-transcode writes one output";
            cmd->output = word;
            continue;
        }
        // Help does not stop the loop: the words after it are still parsed, and a mistake among
        // them is reported instead of the help.
        if (Is(word, {"-h", "-help", "--help", "-?"})) {
            cmd->help = true;
            // As ffmpeg's -h TOPIC: a following word that is not an option.
            if (i + 1 < argc && argv[i + 1][0] != '-')
                cmd->help_topic = argv[++i];
            continue;
        }
        // Switches like this one just set a field, so where -y and -n, or -stats and -nostats, are
        // both given, the last one wins.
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
        if (Is(word, {"-xerror"})) {
            cmd->exit_on_error = true;
            continue;
        }
        if (Is(word, {"-copyts"})) {
            cmd->copy_ts = true;
            continue;
        }
        if (Is(word, {"-start_at_zero"})) {
            cmd->start_at_zero = true;
            continue;
        }
        if (Is(word, {"-autorotate", "-noautorotate"})) {
            if (seen_input)
                return word + " is an option of the input: give it before -i";
            cmd->autorotate = word == "-autorotate";
            continue;
        }
        if (Is(word, {"-version", "--version"})) {
            cmd->version = true;
            continue;
        }
        // Tested before the list of known options below, which does not contain these words.
        if (Is(word, kStreamOptions)) {
            if (i + 1 >= argc)
                return "missing argument for option '" + word + "'";
            // Remembered only where the value is the last word of the line. With "-i in.mkv -vhook
            // out.mkv" argc is 5 and -vhook is word 3, so 3 + 2 equals argc and -vhook is kept for
            // the check after the loop. It has to be worked out before i moves on to the value.
            last_value_of = i + 2 == argc ? word : "";
            const std::string error = ParseStreamOption(word, argv[++i], seen_input, cmd);
            if (!error.empty())
                return error;
            continue;
        }

        // Everything below takes a value.
        const bool known = Is(word, {"-i",
                                     "-f",
                                     "-vhook",
                                     "-c:v",
                                     "-codec:v",
                                     "-vcodec",
                                     "-crf",
                                     "-b:v",
                                     "-preset",
                                     "-frames:v",
                                     "-vframes",
                                     "-ss",
                                     "-t",
                                     "-loglevel",
                                     "-v",
                                     "-hook_area",
                                     "-hook_keys",
                                     "-hook_enable",
                                     "-hook_threads",
                                     "-hook_track",
                                     "-hook_tracker",
                                     "-hook_pad"});
        // Comes before the test for a missing value, so that a misspelt option at the end of the
        // line is called unrecognized. An option added to the branches below must be added to the
        // list above too, or it never gets there.
        if (!known)
            return "unrecognized option '" + word + "'";
        if (i + 1 >= argc)
            return "missing argument for option '" + word + "'";
        last_value_of = i + 2 == argc ? word : "";
        // The next word is the value whatever it looks like, even with a leading dash, so -ss -5
        // reaches the test for negative times instead of being read as two options.
        const std::string value = argv[++i];

        if (word == "-i") {
            if (seen_input)
                return "more than one input given; vhook-transcode reads one input";
            cmd->input = value;
            seen_input = true;
        } else if (word == "-f") {
            (seen_input ? cmd->output_format : cmd->input_format) = value;
        } else if (word == "-vhook") {
            // The hook and its options are pushed together, so that entries at the same index in
            // the two vectors belong to each other.
            cmd->hooks.push_back(value);
            cmd->hook_options.push_back(next_hook);
            // Options hold for one hook only: the next -vhook starts from the defaults again
            // unless it has options of its own in front of it.
            next_hook = HookOptions();
            next_hook_words.clear();
        } else if (Is(word, {"-hook_area", "-hook_keys", "-hook_enable", "-hook_threads",
                             "-hook_track", "-hook_tracker", "-hook_pad"})) {
            // Stored in next_hook rather than in cmd, since the hook these options belong to has
            // not been read yet.
            const std::string why = SetHookOption(word, value, &next_hook);
            if (!why.empty())
                return why;
            next_hook_words.push_back(word);
        } else if (Is(word, {"-c:v", "-codec:v", "-vcodec"})) {
            cmd->video_codec = value;
        } else if (word == "-crf") {
            cmd->crf = value;
        } else if (word == "-b:v") {
            cmd->bitrate = value;
        } else if (word == "-preset") {
            cmd->preset = value;
        } else if (Is(word, {"-frames:v", "-vframes"})) {
            // 0 is allowed and asks for an output without frames.
            if (!ParseCount(value, &cmd->max_frames))
                return "invalid frame count '" + value + "' for " + word;
        } else if (word == "-ss" || word == "-t") {
            int64_t us = 0;
            // The result is in microseconds: 1.5 gives 1500000. A minus sign is accepted here, so
            // the range is tested separately for each of the two options.
            if (av_parse_time(&us, value.c_str(), 1) < 0)
                return "invalid duration '" + value + "' for " + word +
                       " (use seconds, or [HH:]MM:SS[.m...])";
            if (word == "-ss") {
                if (us < 0)
                    return "-ss must not be negative";
                cmd->start_us = us;
                // As with -to, the side of -i on which -ss stood is kept beside the time.
                cmd->start_after_input = seen_input;
            } else {
                // Unlike -ss, where 0 is simply the beginning, a duration of 0 is refused.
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
    // Has to come before the checks below, so that -h or -version alone works without an input or
    // output.
    if (cmd->help || cmd->version)
        return "";
    // Each -vhook empties this list, so words left in it stood after the last -vhook, or there was
    // no -vhook at all. The message names the first of them.
    if (!next_hook_words.empty())
        return next_hook_words[0] + " is given after the last -vhook; a hook's own options go " +
               "before the -vhook they apply to";
    if (!seen_input)
        return "no input given; use -i INPUT";
    // "-vhook out.mkv": the option took the output as its value (-i's
    // value is the input, whatever it is called).
    if (cmd->output.empty() && !last_value_of.empty() && last_value_of != "-i" &&
        LooksLikeOutput(argv[argc - 1]))
        return "missing argument for option '" + last_value_of + "' (it took '" + argv[argc - 1] +
               "', and so no output is left)";
    // Reached with no output only where the last word does not look like one that an option took
    // as its value, so this plainer message is enough.
    if (cmd->output.empty())
        return "no output given; name the output file last, or - for standard output";
    return "";
}

// The adjacent literals are joined into one when compiled, so each has to carry its own line end.
// The only part worked out at run time is TrackingSummary() at the end. Nothing ties the text to
// the parser: an option added to or changed in ParseCommandLine has to be described here by hand,
// defaults and limits included.
std::string UsageText()
{
    return "usage: vhook-transcode [options] -i INPUT [-vhook 'MODULE WORDS...']... OUTPUT\n"
           "\n"
           "Decodes the video of INPUT, runs every frame through the frame-hook modules in\n"
           "the order given, encodes it and writes OUTPUT (- for standard output). Audio is\n"
           "copied unchanged where the output format takes it, else re-encoded; subtitles\n"
           "are copied where it takes them; streams it cannot hold are left out.\n"
           "\n"
           "Input:\n"
           "  -f FMT            input format, given before -i (e.g. -f lavfi -i testsrc2)\n"
           "  -i INPUT          the input file or URL\n"
           "  -ss TIME          start at TIME of the input\n"
           "  -t DURATION       transcode DURATION of the input\n"
           "  -to TIME          stop at TIME of the input (-t wins over it); after -i\n"
           "                    with -copyts, at that time of the kept timestamps\n"
           "  -frames:v N       stop after N video frames (0: an output without frames)\n"
           "  -r RATE           before -i: the video's frame rate, in place of its\n"
           "                    timestamps (e.g. 25, 30000/1001, ntsc)\n"
           "  -threads N        before -i: decoder threads (default 0: automatic, one a\n"
           "                    processor; half the processors beside hooks)\n"
           "  -copyts           keep the input's timestamps, as ffmpeg's -copyts: the\n"
           "                    output's are the input's, and the t of -hook_area,\n"
           "                    -hook_keys and -hook_enable is the frame's time in the\n"
           "                    input, so that a part cut from a file sees the times it\n"
           "                    has in the whole; n still counts this run's frames from 0.\n"
           "                    -ss after -i is then a time of those timestamps, and the\n"
           "                    output's count from it\n"
           "  -start_at_zero    with -copyts: the input's timestamps less its start time\n"
           "  -noautorotate     before -i: keep the frames as stored; by default a video\n"
           "                    with a rotation is turned upright before the hooks\n"
           "  -xerror           end the job at the first damaged packet or frame (default:\n"
           "                    warn, drop what cannot be decoded and go on)\n"
           "\n"
           "Hooks:\n"
           "  -vhook 'STRING'   a frame hook: the module's path and its argument words,\n"
           "                    split at spaces and tabs; repeat for more hooks. Where the\n"
           "                    module takes -width and -height, the video's size is passed\n"
           "                    before the words given. A bare name is looked for in the\n"
           "                    current directory, then among the installed modules.\n"
           "\n"
           "Options of the next hook:\n"
           "  -hook_area X:Y:W:H  the hook sees only the W x H window at X, Y and is given\n"
           "                    -width W -height H; the rest of the frame stays as it is.\n"
           "                    X and Y may be expressions of t (seconds), n (frame number),\n"
           "                    iw, ih (the frame's size) and ow, oh (W, H), as in ffmpeg's\n"
           "                    crop; they are rounded to the nearest pixel, kept inside\n"
           "                    the frame and rounded down to the chroma grid\n"
           "  -hook_keys FILE   the window moves by keyframes: lines TIME X Y (# starts a\n"
           "                    comment), times increasing; X and Y are interpolated\n"
           "                    linearly between them, held before the first and after the\n"
           "                    last, and -hook_area's X and Y are added to them\n"
           "  -hook_enable EXPR  only frames where EXPR (of t, n and the frame's w, h) is\n"
           "                    not 0 go to the hook, as in ffmpeg's enable=; the others\n"
           "                    pass unchanged. E.g. 'between(t,10,20)'\n"
           "  -hook_threads N   N copies of the hook, each loaded apart (its own C\n"
           "                    library) and on its own thread, fed frames in turn (or\n"
           "                    each to the least busy, where it does not matter which\n"
           "                    gets which); for modules that keep nothing from one\n"
           "                    frame to the next.\n"
           "                    videoeffect.so without oil painting, snow or fog runs as\n"
           "                    copies by default, as many as help at the frame's size;\n"
           "                    -hook_threads 1 runs one\n"
           "  -hook_track X:Y:W:H[@TIME]  the window follows what lies in the box X:Y:W:H\n"
           "                    of the frame at TIME (default: the first frame), found in\n"
           "                    every later frame by a tracker: it keeps the size W x H and\n"
           "                    is centred on the object, rounded and kept inside the frame\n"
           "                    as -hook_area's. Where the object is lost, the window stays\n"
           "                    where it was last seen, with one warning naming the times.\n"
           "                    With -hook_keys (lines TIME X Y, the box's corner, as\n"
           "                    vhook-track writes them), the box is put at each keyframe\n"
           "                    at its time and tracked on from there\n"
           "  -hook_tracker NAME  the tracker of -hook_track\n"
           "  -hook_pad P       with -hook_track: the window is P pixels larger on each side\n"
           "                    than the box\n"
           "These apply to the -vhook that follows them; -h module=PATH lists a module's\n"
           "own words. With -ss, the times t and n of -hook_area, -hook_keys and\n"
           "-hook_enable are the output's (0 at the first frame written), as ffmpeg's are\n"
           "without -copyts.\n"
           "\n"
           "Output:\n"
           "  -f FMT            output format, given after -i (needed for - )\n"
           "  -map SPEC         an input stream to write: 0:v, 0:a, 0:s, 0:a:1 (the second\n"
           "                    audio), 0:2 (stream 2), 0 (all); -0:a takes back what the\n"
           "                    maps before it chose; a trailing ? lets it match none.\n"
           "                    Repeat for more, in output order. Default: the video, the\n"
           "                    default audio (else the one with the most channels), the\n"
           "                    first subtitles\n"
           "  -c:v CODEC        video encoder (default: the output format's own, e.g.\n"
           "                    libx264 for .mp4 and .mkv, png for .png, gif for .gif)\n"
           "  -crf N            constant quality, for encoders that have it\n"
           "  -b:v RATE         video bit rate (e.g. 4M)\n"
           "  -preset NAME      encoder preset, for encoders that have it\n"
           "  -pix_fmt FMT      the encoder's pixel format (default: the hooked frames',\n"
           "                    or the nearest one the encoder takes)\n"
           "  -r RATE           after -i: the output's frame rate; frames that would share\n"
           "                    a place are dropped, and gaps are filled with duplicates\n"
           "                    (with FFmpeg before 6, only where the format needs a\n"
           "                    constant rate, as mp4), as ffmpeg does\n"
           "  -threads N        after -i: encoder threads (default 0: automatic)\n"
           "  -c:a CODEC        audio encoder, or copy (default: copy where the output\n"
           "                    format takes the input's codec, else its own encoder,\n"
           "                    e.g. aac for .mp4, libopus for .webm)\n"
           "  -b:a RATE         audio bit rate (e.g. 128k); re-encodes the audio\n"
           "  -ar RATE          audio sample rate in Hz; re-encodes the audio\n"
           "  -ac N             audio channels; re-encodes the audio\n"
           "  -an, -sn          leave out audio, subtitles\n"
           "  -metadata KEY=VALUE  set a tag of the output (e.g. title=Holiday); an empty\n"
           "                    VALUE removes it. The input's tags are kept\n"
           "  -y                overwrite OUTPUT if it exists (default: stop)\n"
           "\n"
           "General:\n"
           "  -nostats          no progress line\n"
           "  -stats            the progress line also below -loglevel info\n"
           "  -loglevel LEVEL   quiet, panic, fatal, error, warning, info, verbose, debug\n"
           "  -hide_banner      accepted; there is no banner to hide\n"
           "  -version, --version  the versions of vhook-transcode and its libraries\n"
           "  -h                this help\n"
           "  -h module=PATH    the words of a frame-hook module, from its options table\n"
           "\n"
           "TIME and DURATION are seconds (12.5) or [HH:]MM:SS[.m...].\n"
           "Damaged input is decoded as far as it goes: what cannot be decoded is dropped\n"
           "with a warning and counted in the summary line.\n"
           "Ctrl-C stops reading and finishes OUTPUT as a playable file; a second Ctrl-C\n"
           "stops at once.\n"
           "\n"
           "This build: " +
           TrackingSummary() + ".\n";
}

// Puts the versions this program was built with beside those the loaded libraries report, so that
// a mismatch between headers and shared libraries shows at a glance.
std::string VersionText()
{
    const ffcompat::BuiltVersions built;
    // The first literal is made a std::string because two plain C strings cannot be joined with +;
    // the rest of the chain then adds to that string.
    return std::string("vhook-transcode version ") + VHOOK_TRANSCODE_VERSION + "\n" +
           LibraryVersion("libavutil", built.avutil, avutil_version()) +
           LibraryVersion("libavcodec", built.avcodec, avcodec_version()) +
           LibraryVersion("libavformat", built.avformat, avformat_version()) +
           LibraryVersion("libavdevice", built.avdevice, LoadedDevicesVersion()) +
           LibraryVersion("libswscale", built.swscale, swscale_version()) +
           LibraryVersion("libswresample", built.swresample, swresample_version());
}
