// vhook-track: follows a box through a video and prints its track as a
// keyframe file for vhook-transcode's -hook_keys.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

#include "object_tracker.h"

namespace {

// Times are microseconds counted from the input's start, the scale VideoReader::Next reports in.
// The box is held twice: as typed, for messages and the track's header, and as the four numbers
// ParseBox reads from it.
struct Options {
    std::string input;
    std::string box;
    std::string tracker;
    bool benchmark = false; // -benchmark
    int64_t start_us = 0;   // -ss
    int64_t stop_us = -1;   // -to; -1: to the end
    int x = 0, y = 0, w = 0, h = 0;
};

const char kUsage[] =
    "usage: vhook-track -i INPUT -box X:Y:W:H [-ss TIME] [-to TIME] [-tracker NAME]\n"
    "\n"
    "Follows what lies in the box X:Y:W:H of the first frame at or after -ss\n"
    "through the video of INPUT, to its end or -to, and prints the track on\n"
    "standard output as a keyframe file for vhook-transcode's -hook_keys.\n"
    "\n"
    "Options:\n"
    "  -i INPUT        the video\n"
    "  -box X:Y:W:H    the object on the first frame tracked, in pixels\n"
    "  -ss TIME        start at TIME of the input (seconds, or [HH:]MM:SS[.m...])\n"
    "  -to TIME        stop at TIME of the input\n"
    "  -tracker NAME   the tracker (the list below)\n"
    "  -benchmark      print the processor time that tracking took, on one core\n"
    "                  (decoding left out), and its frames per second\n"
    "  -h              this help\n"
    "\n"
    "The track: a '#' header naming the tracker, the box and the input, then one\n"
    "line TIME X Y a frame, the top-left corner of a W x H box centred on the\n"
    "object, TIME in seconds from the input's start (vhook-transcode's t without\n"
    "-ss). vhook-transcode -hook_area 0:0:W:H -hook_keys FILE gives the windows\n"
    "that -hook_track X:Y:W:H gives. Where the object is lost, the box stays where\n"
    "it was last seen, and a warning on standard error names the time range.\n";

// The trailing %c catches leftover text: "10:20:30:40" fills four fields and passes,
// "10:20:30:40x" fills five and is refused. Whether the box fits the picture is left to
// ObjectTracker::Start, as no frame size is known yet.
bool ParseBox(const std::string &text, Options *o)
{
    char end = 0;
    return std::sscanf(text.c_str(), "%d:%d:%d:%d%c", &o->x, &o->y, &o->w, &o->h, &end) == 4 &&
           o->x >= 0 && o->y >= 0 && o->w > 0 && o->h > 0;
}

// The last argument 1 makes av_parse_time read a duration, not a date. Negative times are refused,
// so -1 in stop_us keeps its meaning of no end.
bool ParseTime(const char *text, int64_t *us)
{
    return av_parse_time(us, text, 1) >= 0 && *us >= 0;
}

// Returns an empty string when the options are usable, the word "help" for -h, and otherwise the
// message to print. -h wins as soon as it is reached, before the checks for a missing input or
// box. An option given twice keeps its last value.
std::string ParseOptions(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
            return "help";
        if (a == "-benchmark") {
            o->benchmark = true;
            continue;
        }
        if (i + 1 >= argc)
            return "missing argument for option '" + a + "'";
        // The next argument is taken as the value whatever it looks like, and the increment keeps
        // the loop from reading it as an option.
        const char *value = argv[++i];
        if (a == "-i") {
            o->input = value;
        } else if (a == "-box") {
            o->box = value;
            if (!ParseBox(value, o))
                return "invalid -box '" + o->box +
                       "': use X:Y:W:H, whole numbers, X and Y from 0, W and H above 0";
        } else if (a == "-tracker") {
            o->tracker = value;
        } else if (a == "-ss" || a == "-to") {
            if (!ParseTime(value, a == "-ss" ? &o->start_us : &o->stop_us))
                return "invalid time '" + std::string(value) + "' for " + a +
                       " (use seconds, or [HH:]MM:SS[.m...])";
        } else {
            return "unrecognized option '" + a + "'";
        }
    }
    if (o->input.empty())
        return "no input given (-i INPUT)";
    if (o->box.empty())
        return "no box given (-box X:Y:W:H)";
    // The end is exclusive, so equal times would leave no frame: -to 0 without -ss is refused here
    // too.
    if (o->stop_us >= 0 && o->stop_us <= o->start_us)
        return "-to must be after -ss";
    return "";
}

std::string AvError(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, text, sizeof(text));
    return text;
}

// The input's video, decoded frame by frame.
class VideoReader {
public:
    // Each of these calls accepts a null pointer, so this also cleans up after an Open that
    // stopped halfway.
    ~VideoReader()
    {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&dec_);
        avformat_close_input(&in_);
    }

    // Returns an empty string on success, otherwise the message. What was opened before a failure
    // stays in the members for the destructor.
    std::string Open(const std::string &path, int64_t start_us)
    {
        int ret = avformat_open_input(&in_, path.c_str(), nullptr, nullptr);
        if (ret < 0)
            return "cannot open '" + path + "': " + AvError(ret);
        if ((ret = avformat_find_stream_info(in_, nullptr)) < 0)
            return "cannot read '" + path + "': " + AvError(ret);
        const AVCodec *codec = nullptr;
        stream_ = av_find_best_stream(in_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0)
            return "'" + path + "' has no video that this FFmpeg decodes";
        dec_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!dec_ || !frame_ || !packet_)
            return "out of memory";
        avcodec_parameters_to_context(dec_, in_->streams[stream_]->codecpar);
        if ((ret = avcodec_open2(dec_, codec, nullptr)) < 0)
            return "cannot open the decoder: " + AvError(ret);
        time_base_ = in_->streams[stream_]->time_base;
        const int64_t input_start = in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0;
        // Frame timestamps count in the stream's time base, so the input's start is converted to
        // it once. A start of 1400000 microseconds with a time base of 1/90000 gives 126000.
        zero_ = av_rescale_q(input_start, AV_TIME_BASE_Q, time_base_);
        // Stream -1 means the target is in microseconds, and it includes the input's own start
        // time. Seeking backward lands on a point at or before the target from which decoding can
        // begin; main drops the frames that come before -ss.
        if (start_us > 0)
            av_seek_frame(in_, -1, input_start + start_us, AVSEEK_FLAG_BACKWARD);
        return "";
    }

    // The next frame and its time from the input's start in microseconds, as
    // vhook-transcode times its frames; null at the end.
    const AVFrame *Next(int64_t *time_us)
    {
        // Frames the decoder already holds are taken first, and a packet is fed only when it has
        // none to give, since one packet may yield no frame or several. The returned frame belongs
        // to the reader and is overwritten by the next call.
        while (true) {
            const int ret = avcodec_receive_frame(dec_, frame_);
            if (ret >= 0) {
                // With zero_ at 126000 and a time base of 1/90000, timestamp 216000 becomes
                // 1000000 microseconds. A frame without a timestamp gets time 0.
                const int64_t ts = frame_->best_effort_timestamp != AV_NOPTS_VALUE
                                       ? frame_->best_effort_timestamp
                                       : zero_;
                *time_us = av_rescale_q(ts - zero_, time_base_, AV_TIME_BASE_Q);
                return frame_;
            }
            if (ret == AVERROR_EOF)
                return nullptr;
            if (!Feed())
                return nullptr;
        }
    }

private:
    // Hands the decoder one packet of the video stream, skipping those of other streams. Returns
    // false only once the end has already been signalled, which lets Next stop.
    bool Feed()
    {
        if (flushed_)
            return false;
        while (true) {
            // The decoder does not take over the packet passed to it, so the previous one is
            // released here before the next read.
            av_packet_unref(packet_);
            if (av_read_frame(in_, packet_) < 0) {
                flushed_ = true;
                // The null packet puts the decoder into draining: it gives out the frames it still
                // holds back, then AVERROR_EOF. Without it the last frames of a video with
                // reordered frames would be lost.
                avcodec_send_packet(dec_, nullptr);
                return true;
            }
            if (packet_->stream_index == stream_) {
                avcodec_send_packet(dec_, packet_); // damage: what decodes is used
                return true;
            }
        }
    }

    AVFormatContext *in_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    int stream_ = -1;
    AVRational time_base_ = {1, 1};
    // The input's start in units of time_base_, subtracted from every timestamp.
    int64_t zero_ = 0;
    bool flushed_ = false;
};

// The processor time of this thread: what tracking costs on one core,
// whatever else the machine runs.
double ThreadSeconds()
{
    // Work done on other threads is not counted by this clock; MakeOpenCvTracker sets OpenCV to
    // one thread.
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// An empty message prints nothing, so the results of LossReport can be passed on unchecked.
void Warn(const std::string &message)
{
    if (!message.empty())
        std::fprintf(stderr, "vhook-track: warning: %s\n", message.c_str());
}

int Fail(const std::string &message)
{
    std::fprintf(stderr, "vhook-track: %s\n", message.c_str());
    return 1;
}

} // namespace

// Standard output carries the track alone, apart from the help text; warnings, errors and the
// benchmark go to standard error, so the output can be redirected into a keyframe file. The
// tracker is made before the input is opened, so an unknown tracker name is reported first.
int main(int argc, char **argv)
{
    av_log_set_level(AV_LOG_ERROR);
    Options o;
    const std::string error = ParseOptions(argc, argv, &o);
    if (error == "help") {
        std::fputs(kUsage, stdout);
        std::printf("\nThis build: %s.\n", TrackingSummary().c_str());
        return 0;
    }
    if (!error.empty())
        return Fail(error + "\n" + kUsage);
    std::string why;
    std::unique_ptr<ObjectTracker> tracker = ObjectTracker::Make(o.tracker, &why);
    if (!tracker)
        return Fail(why);
    VideoReader reader;
    if (!(why = reader.Open(o.input, o.start_us)).empty())
        return Fail(why);

    LossReport losses;
    double tracking_s = 0;
    int64_t tracked = 0;
    bool started = false;
    int64_t time_us = 0;
    for (const AVFrame *frame; (frame = reader.Next(&time_us));) {
        if (time_us < o.start_us)
            continue;
        if (o.stop_us >= 0 && time_us >= o.stop_us)
            break;
        const double t = time_us / 1e6;
        // Taken after Next has returned, which leaves decoding out of the measured time.
        const double cpu_start = ThreadSeconds();
        tracked++;
        if (!started) {
            // The header is printed only after the tracker has started, so a box that is refused
            // leaves no partial track behind.
            if (!tracker->Start(*frame, {double(o.x), double(o.y), double(o.w), double(o.h)}, &why))
                return Fail("-box " + o.box + ": " + why);
            std::printf("# vhook-track %s: tracker %s, box %s from %.6f s of %s\n"
                        "# TIME X Y: the top-left corner of the %dx%d box on the object; for\n"
                        "# vhook-transcode -hook_area 0:0:%d:%d -hook_keys FILE\n",
                        VHOOK_TRACK_VERSION, tracker->name().c_str(), o.box.c_str(), t,
                        o.input.c_str(), o.w, o.h, o.w, o.h);
            started = true;
        } else {
            const bool found = tracker->Follow(*frame);
            tracking_s += ThreadSeconds() - cpu_start;
            Warn(losses.Note(t, found));
        }
        // A line is written for lost frames too, from the place last seen. The corner is computed
        // from the centre with the size given in -box, as the tracker's own box may change size: a
        // 60x40 box found at 100,50 has its centre at 130,70, so a 50x30 window goes to 105,55.
        const TrackBox &b = tracker->box();
        std::printf("%.6f %d %d\n", t, BoxCorner(b.CentreX(), o.w), BoxCorner(b.CentreY(), o.h));
    }
    Warn(losses.Finish());
    // The first frame only starts the tracker and is not timed, hence the minus one: 301 frames
    // with 6 s of tracking give 50.0 fps. With a single frame there is nothing to divide.
    if (o.benchmark && tracked > 1)
        std::fprintf(stderr,
                     "vhook-track: tracking: %lld frames in %.3f s of processor time (%.1f fps)\n",
                     static_cast<long long>(tracked - 1), tracking_s, (tracked - 1) / tracking_s);
    if (!started)
        return Fail("no video frame of '" + o.input + "' lies in the range of -ss and -to");
    // Output is buffered, so a full disk may show only at this flush; ferror catches a write that
    // failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(std::string("cannot write the track: ") + std::strerror(errno));
    return 0;
}
