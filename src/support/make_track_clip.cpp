// make-track-clip: writes a clip with a known path for measuring trackers
// (see track_clip.h) and its truth file.
#include "track_clip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Goes to stdout when help was asked for and to stderr after a mistake, so that error text does
// not mix with normal output.
void Usage(FILE *to)
{
    std::fputs(
        "usage: make-track-clip -photos DIR [options] OUT.mkv\n"
        "  -photos DIR   where astronaut.png, coffee.png and chelsea.png are\n"
        "  -s WxH        frame size (default 1280x720)\n"
        "  -t SECONDS    length (default 3)\n"
        "  -r FPS        frame rate (default 25)\n"
        "  -truth FILE   the true boxes (default OUT with .truth in place of its extension)\n"
        "  -c CODEC      encoder (default libx264, else mpeg4)\n"
        "  -seed N       of the noise (default 1)\n"
        "  -leave        the patch leaves the frame on the right and comes back\n"
        "  -no-scale -no-brightness -no-blur -no-noise -no-occlusion\n"
        "                leave that disturbance out; -plain leaves them all out\n",
        to);
}

// The second %c is there to catch trailing text: "640x480" fills three fields and passes,
// "640x480p" fills four and "640x" only two, so both fail. w and h may already be changed when
// this returns false; main stops at once in that case.
bool ParseSize(const char *text, int *w, int *h)
{
    char x = 0, end = 0;
    return std::sscanf(text, "%d%c%d%c", w, &x, h, &end) == 3 && (x == 'x' || x == 'X');
}

// A dot counts as the start of an extension only after the last slash: "clips/a.mkv" gives
// "clips/a.truth", while "clips.v1/a" has its dot in the directory and gives "clips.v1/a.truth".
std::string DefaultTruthPath(const std::string &out)
{
    const size_t slash = out.find_last_of('/');
    const size_t dot = out.find_last_of('.');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_ext ? out.substr(0, dot) : out) + ".truth";
}

} // namespace

int main(int argc, char **argv)
{
    av_log_set_level(AV_LOG_ERROR);
    TrackClipOptions o;
    std::string out, truth_path;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches none of its branches and falls
        // through to the final else, which reports it as incomplete. When an option is repeated,
        // the later value wins.
        const bool has_value = i + 1 < argc;
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else if (a == "-photos" && has_value) {
            o.photo_dir = argv[++i];
        } else if (a == "-s" && has_value) {
            if (!ParseSize(argv[++i], &o.width, &o.height)) {
                std::fprintf(stderr, "make-track-clip: -s wants WxH, not %s\n", argv[i]);
                return 1;
            }
        } else if (a == "-t" && has_value) {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "-r" && has_value) {
            o.fps = std::atoi(argv[++i]);
        } else if (a == "-truth" && has_value) {
            truth_path = argv[++i];
        } else if (a == "-c" && has_value) {
            o.codec = argv[++i];
        } else if (a == "-seed" && has_value) {
            o.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "-leave") {
            o.leave = true;
        } else if (a == "-no-scale") {
            o.scale = false;
        } else if (a == "-no-brightness") {
            o.brightness = false;
        } else if (a == "-no-blur") {
            o.blur = false;
        } else if (a == "-no-noise") {
            o.noise = false;
        } else if (a == "-no-occlusion") {
            o.occlusion = false;
        } else if (a == "-plain") {
            // Leaves o.leave as it is, so -plain and -leave can be combined in either order.
            o.scale = o.brightness = o.blur = o.noise = o.occlusion = false;
        } else if (a[0] != '-' && out.empty()) {
            out = a;
        } else {
            std::fprintf(stderr, "make-track-clip: unknown or incomplete option %s\n", a.c_str());
            Usage(stderr);
            return 1;
        }
    }
    if (out.empty()) {
        Usage(stderr);
        return 1;
    }
    // Done after the loop because -truth may come before or after the output name.
    if (truth_path.empty())
        truth_path = DefaultTruthPath(out);
    std::vector<TruthBox> truth;
    std::string error = MakeTrackClip(o, out, &truth);
    // An empty string means success. The truth file is written only once the clip has been made,
    // from the boxes that MakeTrackClip was given to fill, and both steps share the error report
    // below.
    if (error.empty())
        error = WriteTruthFile(truth_path, o, truth);
    if (!error.empty()) {
        std::fprintf(stderr, "make-track-clip: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
