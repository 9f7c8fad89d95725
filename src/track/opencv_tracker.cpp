// The tracker component's OpenCV part: OpenCV's trackers on the frames
// shrunk to a working size, with a likeness check of what they find and a
// search of the whole frame for an object they lost.
#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>
#include <opencv2/video/tracking.hpp>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "padded_picture.h"
#include "tracker_backend.h"

namespace {

// The share of the box that must lie inside the frame for the object to
// count as seen.
constexpr double kMinInside = 0.75;

// Below this likeness (normalised cross-correlation of the box's grey
// picture with the one it started from, both at kLikenessSize) what was
// found is taken for something else: a tracker that does not say it lost
// the object (MIL never does) follows the background instead.
constexpr double kMinLikeness = 0.3;
constexpr int kLikenessSize = 32;

// A lost object is searched for in the whole frame: its grey picture as it
// started, at these scales, over the frame shrunk so that the object is
// kSearchWidth pixels wide, and taken where the best match reaches
// kMinMatch.
constexpr double kWorkSize = 100;

const double kSearchScales[] = {0.75, 0.85, 1.0, 1.15, 1.3};
constexpr double kSearchWidth = 32;
constexpr double kMinMatch = 0.6;

// A frame as the trackers take it: packed BGR, 8 bits.
struct BgrPicture {
    uint8_t *buffer = nullptr;
    cv::Mat mat;
    ~BgrPicture() { Free(); }
    void Free()
    {
        mat.release();
        av_freep(&buffer);
    }
};

cv::Rect ToRect(const TrackBox &b)
{
    return cv::Rect(static_cast<int>(std::lround(b.x)), static_cast<int>(std::lround(b.y)),
                    static_cast<int>(std::lround(b.width)),
                    static_cast<int>(std::lround(b.height)));
}

// The part of b inside a picture of size.
cv::Rect Inside(const cv::Rect &b, const cv::Size &size)
{
    return b & cv::Rect(0, 0, size.width, size.height);
}

class OpenCvTracker final : public TrackerBackend {
public:
    explicit OpenCvTracker(const char *kind) : name(kind) {}
    ~OpenCvTracker() override { sws_freeContext(sws); }
    bool Start(const AVFrame &frame, const TrackBox &box, std::string *error) override;
    bool Follow(const AVFrame &frame, TrackBox *box) override;

private:
    std::string name;
    cv::Ptr<cv::Tracker> tracker;
    cv::Ptr<cv::legacy::Tracker> legacy;
    SwsContext *sws = nullptr;
    int sws_width = 0, sws_height = 0, sws_format = -1;
    // The trackers work on frames shrunk so that the object's longer side
    // is about kWorkSize pixels: their time grows with the object's size,
    // and what they find is as good.
    double work_scale = 1;
    int work_width = 0, work_height = 0;
    BgrPicture current; // the frame being looked at, at the working size
    cv::Mat likeness;   // the object's grey picture as it started, at kLikenessSize
    cv::Mat model;      // and at its size
    bool lost = false;

    bool Convert(const AVFrame &frame);
    TrackBox ToWork(const TrackBox &b) const;
    TrackBox FromWork(const TrackBox &b) const;
    void MakeTracker();
    void Init(const cv::Mat &picture, const TrackBox &box);
    bool Update(const cv::Mat &picture, TrackBox *box);
    cv::Mat Likeness(const cv::Mat &picture, const TrackBox &box) const;
    bool LooksLike(const cv::Mat &picture, const TrackBox &box) const;
    bool Search(const cv::Mat &picture, TrackBox *box) const;
};

} // namespace

TrackBox OpenCvTracker::ToWork(const TrackBox &b) const
{
    const double sx = double(work_width) / sws_width, sy = double(work_height) / sws_height;
    return {b.x * sx, b.y * sy, b.width * sx, b.height * sy};
}

TrackBox OpenCvTracker::FromWork(const TrackBox &b) const
{
    const double sx = double(sws_width) / work_width, sy = double(sws_height) / work_height;
    return {b.x * sx, b.y * sy, b.width * sx, b.height * sy};
}

bool OpenCvTracker::Convert(const AVFrame &frame)
{
    BgrPicture *to = &current;
    const int w = std::max(1, static_cast<int>(std::lround(frame.width * work_scale)));
    const int h = std::max(1, static_cast<int>(std::lround(frame.height * work_scale)));
    if (frame.width != sws_width || frame.height != sws_height || frame.format != sws_format ||
        w != work_width || h != work_height) {
        sws_freeContext(sws);
        sws = sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), w,
                             h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        sws_width = frame.width;
        sws_height = frame.height;
        sws_format = frame.format;
        work_width = w;
        work_height = h;
        current.Free();
    }
    if (!sws)
        return false;
    if (!to->buffer) {
        uint8_t *data[4];
        int linesize[4];
        to->buffer = AllocPaddedPicture(AV_PIX_FMT_BGR24, w, h, data, linesize);
        if (!to->buffer)
            return false;
        to->mat = cv::Mat(h, w, CV_8UC3, data[0], linesize[0]);
    }
    uint8_t *dst[4] = {to->mat.data, nullptr, nullptr, nullptr};
    int dst_linesize[4] = {static_cast<int>(to->mat.step[0]), 0, 0, 0};
    sws_scale(sws, frame.data, frame.linesize, 0, frame.height, dst, dst_linesize);
    return true;
}

void OpenCvTracker::MakeTracker()
{
    tracker.reset();
    legacy.reset();
    if (name == "csrt")
        tracker = cv::TrackerCSRT::create();
    else if (name == "kcf")
        tracker = cv::TrackerKCF::create();
    else if (name == "mil")
        tracker = cv::TrackerMIL::create();
    else
        legacy = cv::legacy::TrackerMOSSE::create();
}

void OpenCvTracker::Init(const cv::Mat &picture, const TrackBox &box)
{
    MakeTracker();
    if (tracker)
        tracker->init(picture, ToRect(box));
    else
        legacy->init(picture, cv::Rect2d(box.x, box.y, box.width, box.height));
}

bool OpenCvTracker::Update(const cv::Mat &picture, TrackBox *box)
{
    if (tracker) {
        cv::Rect r;
        if (!tracker->update(picture, r))
            return false;
        *box = {double(r.x), double(r.y), double(r.width), double(r.height)};
    } else {
        cv::Rect2d r;
        if (!legacy->update(picture, r))
            return false;
        *box = {r.x, r.y, r.width, r.height};
    }
    const cv::Rect in = Inside(ToRect(*box), picture.size());
    return box->width > 0 && box->height > 0 && in.area() >= kMinInside * box->width * box->height;
}

cv::Mat OpenCvTracker::Likeness(const cv::Mat &picture, const TrackBox &box) const
{
    const cv::Rect in = Inside(ToRect(box), picture.size());
    cv::Mat grey, small;
    if (in.area() == 0)
        return small;
    cv::cvtColor(picture(in), grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, small, cv::Size(kLikenessSize, kLikenessSize), 0, 0, cv::INTER_AREA);
    return small;
}

bool OpenCvTracker::LooksLike(const cv::Mat &picture, const TrackBox &box) const
{
    const cv::Mat now = Likeness(picture, box);
    if (now.empty() || likeness.empty())
        return false;
    cv::Mat score;
    cv::matchTemplate(now, likeness, score, cv::TM_CCOEFF_NORMED);
    return score.at<float>(0, 0) >= kMinLikeness;
}

bool OpenCvTracker::Search(const cv::Mat &picture, TrackBox *box) const
{
    const double f = std::min(1.0, kSearchWidth / model.cols);
    cv::Mat grey, small;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
    double best = -1;
    for (double scale : kSearchScales) {
        const int w = static_cast<int>(std::lround(model.cols * f * scale));
        const int h = static_cast<int>(std::lround(model.rows * f * scale));
        if (w < 8 || h < 8 || w > small.cols || h > small.rows)
            continue;
        cv::Mat object, score;
        cv::resize(model, object, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        cv::matchTemplate(small, object, score, cv::TM_CCOEFF_NORMED);
        double top = 0;
        cv::Point at;
        cv::minMaxLoc(score, nullptr, &top, nullptr, &at);
        if (top > best) {
            best = top;
            *box = {at.x / f, at.y / f, w / f, h / f};
        }
    }
    return best >= kMinMatch;
}

bool OpenCvTracker::Start(const AVFrame &frame, const TrackBox &box, std::string *error)
{
    work_scale = std::min(1.0, kWorkSize / std::max(box.width, box.height));
    if (!Convert(frame)) {
        *error = "cannot convert the frames for the tracker";
        return false;
    }
    try {
        const TrackBox work = ToWork(box);
        const cv::Rect rect = Inside(ToRect(work), current.mat.size());
        if (rect.area() == 0) {
            *error = "the box to track is too small";
            return false;
        }
        Init(current.mat, work);
        likeness = Likeness(current.mat, work);
        cv::cvtColor(current.mat(rect), model, cv::COLOR_BGR2GRAY);
    } catch (const cv::Exception &e) {
        *error = std::string("the tracker cannot start: ") + e.what();
        return false;
    }
    lost = false;
    return true;
}

bool OpenCvTracker::Follow(const AVFrame &frame, TrackBox *box)
{
    if (!Convert(frame))
        return false;
    TrackBox found = ToWork(*box);
    bool ok = false;
    try {
        if (!lost) {
            ok = Update(current.mat, &found) && LooksLike(current.mat, found);
        } else if (Search(current.mat, &found)) {
            // Found again: the tracker starts afresh there, as the one that
            // lost the object has learnt from frames without it.
            const cv::Rect in = Inside(ToRect(found), current.mat.size());
            found = {double(in.x), double(in.y), double(in.width), double(in.height)};
            ok = in.area() > 0;
            if (ok)
                Init(current.mat, found);
        }
    } catch (const cv::Exception &) {
        ok = false;
    }
    lost = !ok;
    if (ok)
        *box = FromWork(found);
    return ok;
}

TrackerBackend *MakeOpenCvTracker(const char *kind)
{
    // OpenCV's own threads would run uninstrumented code under the
    // sanitizers, and a tracker follows one object: one thread.
    cv::setNumThreads(1);
    return new OpenCvTracker(kind);
}
