// track-bench: the pieces of make bench-track that need a program.
//
//   track-bench opencv ALGO[@S] CLIP X Y W H OUT
//       runs one OpenCV tracker on one thread from the start box and writes
//       its box per frame (`TIME X Y W H`); prints the frames per second of
//       processor time of its init and update calls alone. With @S it tracks on frames shrunk
//       S times.
//   track-bench score TRUTH TRACK WIDTH HEIGHT PAD [W H]
//       mean IoU of the tracked boxes with the true ones, and the share of
//       frames whose true box lies at least 95 % inside the tracked box grown
//       by PAD pixels on each side, and the smallest pad with which 99 % of
//       the frames would be (-1: none). With W H, TRACK holds `TIME X Y`
//       window positions (a -hook_keys file) of a W x H window.
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Box {
    double time = 0;
    double x = 0, y = 0, w = 0, h = 0;
};

int Fail(const std::string &message)
{
    std::fprintf(stderr, "track-bench: %s\n", message.c_str());
    return 1;
}

// ---- OpenCV's trackers ---------------------------------------------------

cv::Ptr<cv::Tracker> CreateTracker(const std::string &name)
{
    if (name == "KCF")
        return cv::TrackerKCF::create();
    if (name == "CSRT")
        return cv::TrackerCSRT::create();
    if (name == "MIL")
        return cv::TrackerMIL::create();
    if (name == "MOSSE")
        return cv::legacy::upgradeTrackingAPI(cv::legacy::TrackerMOSSE::create());
    if (name == "MEDIANFLOW")
        return cv::legacy::upgradeTrackingAPI(cv::legacy::TrackerMedianFlow::create());
    if (name == "BOOSTING")
        return cv::legacy::upgradeTrackingAPI(cv::legacy::TrackerBoosting::create());
    if (name == "TLD")
        return cv::legacy::upgradeTrackingAPI(cv::legacy::TrackerTLD::create());
    return nullptr;
}

// Decodes a clip through the ffmpeg program as packed BGR24 frames.
class ClipReader {
public:
    explicit ClipReader(const std::string &clip)
    {
        std::string probe = "ffprobe -v error -select_streams v:0 -show_entries "
                            "stream=width,height,r_frame_rate -of csv=p=0 '" +
                            clip + "'";
        FILE *in = popen(probe.c_str(), "r");
        int num = 0, den = 1;
        if (!in || std::fscanf(in, "%d,%d,%d/%d", &width_, &height_, &num, &den) != 4)
            width_ = height_ = 0;
        if (in)
            pclose(in);
        fps_ = den > 0 ? double(num) / den : 0;
        if (width_ <= 0 || height_ <= 0 || fps_ <= 0)
            return;
        std::string decode =
            "ffmpeg -nostdin -v error -i '" + clip + "' -f rawvideo -pix_fmt bgr24 -";
        pipe_ = popen(decode.c_str(), "r");
    }
    ~ClipReader()
    {
        if (pipe_)
            pclose(pipe_);
    }
    bool Read(cv::Mat *frame)
    {
        frame->create(height_, width_, CV_8UC3);
        size_t bytes = size_t(width_) * height_ * 3;
        return pipe_ && std::fread(frame->data, 1, bytes, pipe_) == bytes;
    }
    bool ok() const { return pipe_ != nullptr; }
    double fps() const { return fps_; }

private:
    FILE *pipe_ = nullptr;
    int width_ = 0, height_ = 0;
    double fps_ = 0;
};

// The processor time of this thread, in seconds: OpenCV runs on it alone.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

int RunOpenCv(char **argv)
{
    std::string name = argv[0], clip = argv[1], out_path = argv[6];
    cv::Rect box(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    // NAME@S: the tracker sees the frames shrunk S times (the shrinking is
    // counted in its time), and its boxes are scaled back.
    int shrink = 1;
    size_t at = name.find('@');
    if (at != std::string::npos) {
        shrink = std::atoi(name.c_str() + at + 1);
        name.resize(at);
        if (shrink < 1)
            return Fail("opencv: bad shrink factor in " + std::string(argv[0]));
    }
    cv::setNumThreads(1);
    cv::Ptr<cv::Tracker> tracker = CreateTracker(name);
    if (!tracker)
        return Fail("opencv: no tracker " + name);
    ClipReader reader(clip);
    if (!reader.ok())
        return Fail("opencv: cannot read " + clip);
    std::ofstream out(out_path);
    double spent = 0;
    cv::Mat frame;
    int frames = 0;
    cv::Mat small;
    cv::Rect seen(box.x / shrink, box.y / shrink, box.width / shrink, box.height / shrink);
    for (; reader.Read(&frame); ++frames) {
        const double start = ThreadSeconds();
        if (shrink > 1)
            cv::resize(frame, small, cv::Size(frame.cols / shrink, frame.rows / shrink), 0, 0,
                       cv::INTER_AREA);
        else
            small = frame;
        if (frames == 0)
            tracker->init(small, seen);
        else
            tracker->update(small, seen); // on failure the box stays as it was
        spent += ThreadSeconds() - start;
        out << frames / reader.fps() << " " << seen.x * shrink << " " << seen.y * shrink << " "
            << seen.width * shrink << " " << seen.height * shrink << "\n";
    }
    std::printf("%.1f\n", frames / spent);
    return frames > 0 ? 0 : Fail("opencv: no frame in " + clip);
}

// ---- scores --------------------------------------------------------------

// Reads `TIME X Y [W H]` lines, skipping '#' lines; with fixed_w > 0 the
// lines are window positions and every box is fixed_w x fixed_h.
bool ReadBoxes(const std::string &path, double fixed_w, double fixed_h, std::vector<Box> *boxes)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Box b;
        fields >> b.time >> b.x >> b.y;
        if (fixed_w > 0) {
            b.w = fixed_w;
            b.h = fixed_h;
        } else {
            fields >> b.w >> b.h;
        }
        if (fields.fail())
            return false;
        boxes->push_back(b);
    }
    return true;
}

double Area(const Box &b) { return std::max(0.0, b.w) * std::max(0.0, b.h); }

Box Intersect(const Box &a, const Box &b)
{
    Box r;
    r.x = std::max(a.x, b.x);
    r.y = std::max(a.y, b.y);
    r.w = std::min(a.x + a.w, b.x + b.w) - r.x;
    r.h = std::min(a.y + a.h, b.y + b.h) - r.y;
    return r;
}

// The tracked box that holds at time t: the last one given at or before it
// (a frame's time may differ by rounding, hence the half-millisecond).
const Box *TrackAt(const std::vector<Box> &track, double t)
{
    const Box *found = nullptr;
    for (const Box &b : track) {
        if (b.time > t + 0.0005)
            break;
        found = &b;
    }
    return found;
}

bool Covers(const Box &b, double pad, const Box &seen)
{
    Box window{0, b.x - pad, b.y - pad, b.w + 2 * pad, b.h + 2 * pad};
    return Area(Intersect(window, seen)) >= 0.95 * Area(seen);
}

// The smallest pad in whole pixels with which b covers seen; -1 where none
// up to the frame's size does.
int PadNeeded(const Box &b, const Box &seen, double limit)
{
    for (int pad = 0; pad <= limit; ++pad)
        if (Covers(b, pad, seen))
            return pad;
    return -1;
}

// The pad with which 99 % of the frames are covered: the 99th percentile of
// what each frame needs, -1 where that is more than the frame's size.
int PadFor99(std::vector<int> needed)
{
    for (int &n : needed)
        if (n < 0)
            n = std::numeric_limits<int>::max();
    std::sort(needed.begin(), needed.end());
    size_t k = size_t(std::ceil(0.99 * needed.size())) - 1;
    return needed[k] == std::numeric_limits<int>::max() ? -1 : needed[k];
}

int Score(char **argv, int argc)
{
    double width = std::atof(argv[2]), height = std::atof(argv[3]), pad = std::atof(argv[4]);
    double fixed_w = argc >= 7 ? std::atof(argv[5]) : 0,
           fixed_h = argc >= 7 ? std::atof(argv[6]) : 0;
    std::vector<Box> truth, track;
    if (!ReadBoxes(argv[0], 0, 0, &truth) || !ReadBoxes(argv[1], fixed_w, fixed_h, &track))
        return Fail(std::string("score: cannot read ") + argv[0] + " or " + argv[1]);
    Box frame{0, 0, 0, width, height};
    double iou_sum = 0;
    int frames = 0, covered = 0;
    std::vector<int> needed;
    for (const Box &true_box : truth) {
        Box seen = Intersect(true_box, frame); // what of the object the frame shows
        if (Area(seen) <= 0)
            continue;
        ++frames;
        const Box *b = TrackAt(track, true_box.time);
        if (!b) {
            needed.push_back(-1);
            continue;
        }
        double overlap = Area(Intersect(*b, seen));
        iou_sum += overlap / (Area(*b) + Area(seen) - overlap);
        if (Covers(*b, pad, seen))
            ++covered;
        needed.push_back(PadNeeded(*b, seen, std::max(width, height)));
    }
    if (frames == 0)
        return Fail("score: no frame shows the object");
    std::printf("%.3f %.1f %d %d\n", iou_sum / frames, 100.0 * covered / frames, frames,
                PadFor99(needed));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "opencv" && argc == 9)
        return RunOpenCv(argv + 2);
    if (what == "score" && (argc == 7 || argc == 9))
        return Score(argv + 2, argc - 2);
    std::fprintf(stderr, "usage: track-bench opencv ALGO CLIP X Y W H OUT\n"
                         "       track-bench score TRUTH TRACK WIDTH HEIGHT PAD [W H]\n");
    return 2;
}
