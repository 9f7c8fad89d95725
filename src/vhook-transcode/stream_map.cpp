/*
 * Turns the text of -map options into stream numbers, and picks streams when there are none.
 * ParseMap splits one option into a MapSpec; MappedStreams then applies the specs in order, asking
 * Matches about each stream. DefaultStreams needs no specs, but reads input.video.index, so the
 * video must have been opened first. It tests audio with Unusable itself, while MappedStreams
 * leaves that test to its caller. Errors come back as text, and an empty text means success.
 */
#include "stream_map.h"

#include <cerrno>
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Leaves *index alone on failure, so a spec keeps its -1. The empty text needs its own test, since
// strtol gives 0 for it with end at the terminator. The upper bound keeps the cast to int in
// range.
bool ParseIndex(const std::string &text, int *index)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 1000000)
        return false;
    *index = static_cast<int>(value);
    return true;
}

bool ParseType(const std::string &text, AVMediaType *type)
{
    if (text == "v" || text == "V")
        *type = AVMEDIA_TYPE_VIDEO;
    else if (text == "a")
        *type = AVMEDIA_TYPE_AUDIO;
    else if (text == "s")
        *type = AVMEDIA_TYPE_SUBTITLE;
    else if (text == "d")
        *type = AVMEDIA_TYPE_DATA;
    else if (text == "t")
        *type = AVMEDIA_TYPE_ATTACHMENT;
    else
        return false;
    return true;
}

bool Matches(const MapSpec &map, const std::vector<StreamInfo> &streams, int stream)
{
    // Without a type, the index is the stream's number in the whole input.
    if (map.type == AVMEDIA_TYPE_UNKNOWN)
        return map.index < 0 || map.index == stream;
    if (streams[stream].type != map.type)
        return false;
    if (map.index < 0)
        return true;
    // Counts the streams of the type before this one: with video, audio, subtitle, audio, stream 3
    // has nth 1 and so matches 0:a:1.
    int nth = 0;
    for (int i = 0; i < stream; i++)
        nth += streams[i].type == map.type;
    return nth == map.index;
}

} // namespace

std::string ParseMap(const std::string &text, MapSpec *spec)
{
    *spec = MapSpec();
    spec->text = text;
    std::string rest = text;
    if (!rest.empty() && rest[0] == '-') {
        spec->negative = true;
        rest.erase(0, 1);
    }
    if (!rest.empty() && rest.back() == '?') {
        spec->optional = true;
        rest.pop_back();
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = rest.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(rest.substr(start, colon - start));
    // The rest after the last colon is added even when empty, so parts[0] always exists.
    parts.push_back(rest.substr(start));

    const std::string wrong = "invalid -map '" + text + "' (use e.g. 0:v, 0:a:1, 0:2 or -0:s)";
    int file = 0;
    if (!ParseIndex(parts[0], &file) || parts.size() > 3)
        return wrong;
    if (file != 0)
        return "-map '" + text + "' names input " + parts[0] +
               "; vhook-transcode reads one input, 0";
    // A second part that is no type may be an index, but only as the last part: 0:2 is valid,
    // 0:2:1 is not.
    if (parts.size() >= 2 && !ParseType(parts[1], &spec->type) &&
        !(parts.size() == 2 && ParseIndex(parts[1], &spec->index)))
        return wrong;
    if (parts.size() == 3 && !ParseIndex(parts[2], &spec->index))
        return wrong;
    return "";
}

std::string MappedStreams(const std::vector<MapSpec> &maps, const std::vector<StreamInfo> &streams,
                          std::vector<int> *selected)
{
    selected->clear();
    for (const MapSpec &map : maps) {
        // Takes back only what is selected so far; a later map can add the stream again. Matching
        // nothing is no error here.
        if (map.negative) {
            std::vector<int> kept;
            for (int s : *selected)
                if (!Matches(map, streams, s))
                    kept.push_back(s);
            selected->swap(kept);
            continue;
        }
        bool any = false;
        for (int s = 0; s < static_cast<int>(streams.size()); s++) {
            if (Matches(map, streams, s)) {
                selected->push_back(s);
                any = true;
            }
        }
        if (!any && !map.optional)
            return "-map '" + map.text +
                   "' matches no stream of the input; add a trailing ? to allow that";
    }
    return "";
}

std::string Unusable(const StreamInfo &stream)
{
    const AVCodecParameters *par = stream.codecpar.get();
    if (!par)
        return "it has no parameters";
    if (stream.type == AVMEDIA_TYPE_AUDIO &&
        (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
        return "the input gives no sample rate or channel count for it";
    if (stream.type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0))
        return "the input gives no picture size for it";
    return "";
}

std::vector<int> DefaultStreams(const InputInfo &input, bool audio, bool subtitles,
                                std::vector<int> *left_out)
{
    std::vector<int> selected = {input.video.index};
    int best_audio = -1, best_score = -1, first_subtitle = -1, first_unusable = -1;
    for (int i = 0; i < static_cast<int>(input.streams.size()); i++) {
        const StreamInfo &st = input.streams[i];
        // Tested before the scoring, so an unusable default stream cannot displace a usable one.
        if (st.type == AVMEDIA_TYPE_AUDIO && !Unusable(st).empty()) {
            if (first_unusable < 0)
                first_unusable = i;
        } else if (st.type == AVMEDIA_TYPE_AUDIO) {
            const int channels = st.codecpar ? st.codecpar->ch_layout.nb_channels : 0;
            // The default flag outweighs the channel count: default stereo scores 5000002, six
            // channels without the flag 6. On a tie the earlier stream stays.
            const int score = channels + (st.disposition & AV_DISPOSITION_DEFAULT ? 5000000 : 0);
            if (score > best_score) {
                best_score = score;
                best_audio = i;
            }
        } else if (st.type == AVMEDIA_TYPE_SUBTITLE && first_subtitle < 0) {
            first_subtitle = i;
        }
    }
    // An unusable stream is reported only when no audio stream is usable.
    if (audio && best_audio >= 0)
        selected.push_back(best_audio);
    else if (audio && first_unusable >= 0)
        left_out->push_back(first_unusable);
    if (subtitles && first_subtitle >= 0)
        selected.push_back(first_subtitle);
    return selected;
}
