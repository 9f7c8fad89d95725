/*
 * Turns the window options into a fixed-size rectangle for a frame and copies that rectangle's
 * pixels out and back. Make checks the options and leaves one of two position sources: the
 * expressions x_ and y_, or track_ with its tracker; keyframes can join either. Fits has to hold
 * for the frame size before At is called, because Place clamps against frame size minus window
 * size. The tracked path carries state from frame to frame (centre, previous time, losses), so
 * frames must come in order, with Finish after the last. The copy functions work plane by plane
 * and rely on the chroma-aligned corner that Place yields.
 */
#include "hook_window.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include "messages.h"
#include "padded_picture.h"

namespace {

// The variables of X and Y: those of ffmpeg's crop that make sense here.
const std::vector<const char *> kPositionNames = {"t",    "n",  "iw", "ih",    "in_w",
                                                  "in_h", "ow", "oh", "out_w", "out_h"};

bool ParseSize(const std::string &text, int *value)
{
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "64x" leaves end on the x and is
    // refused. A number too large for long comes back as LONG_MAX or LONG_MIN and fails the range
    // test.
    if (text.empty() || *end != '\0' || v < 1 || v > INT_MAX / 2)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// The nearest pixel, as ffmpeg's crop rounds its x and y; 0 for NaN.
int ToPixel(double v)
{
    // NaN compares false with both limits below, so it has to be caught before them.
    if (std::isnan(v))
        return 0;
    // The limits are tested before the conversion, since a double outside int's range has no
    // defined int value. In the default rounding mode lrint takes halves to the even number: 2.5
    // gives 2 and 3.5 gives 4.
    if (v >= INT_MAX)
        return INT_MAX;
    if (v <= INT_MIN)
        return INT_MIN;
    return static_cast<int>(std::lrint(v));
}

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// The rows of plane i of a picture h rows high.
int PlaneRows(const AVPixFmtDescriptor *desc, int i, int h)
{
    // Planes 1 and 2 are the ones with reduced height; luma and alpha keep all their rows. The
    // shift rounds up, so at log2_chroma_h 1 a height of 5 has 3 chroma rows.
    return i == 1 || i == 2 ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
}

// Of a window from start, size long in a frame extent long, the part whose
// chroma samples (one per 1 << log2_sub pixels) cover no pixel outside it.
int OwnedSpan(int start, int size, int extent, int log2_sub)
{
    // With log2_sub 1, a window from 10 and 5 long in an extent of 100 owns 4 pixels, as pixel 14
    // shares its sample with 15. From 96 in an extent of 101 it owns all 5, for there is no pixel
    // 101.
    return start + size >= extent ? size : size & ~((1 << log2_sub) - 1);
}

// X:Y:W:H as whole numbers, X and Y from 0, W and H above 0.
bool ParseBox(const std::string &text, int box[4])
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(text.substr(start, colon - start));
    parts.push_back(text.substr(start));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; i++) {
        char *end = nullptr;
        const long v = std::strtol(parts[i].c_str(), &end, 10);
        // The empty test matters here because strtol reads an empty part as 0, which X and Y
        // allow. The upper limit keeps X + W and Y + H, as Fits adds them, within int.
        if (parts[i].empty() || *end != '\0' || v < (i < 2 ? 0 : 1) || v > INT_MAX / 4)
            return false;
        box[i] = static_cast<int>(v);
    }
    return true;
}

} // namespace

// -hook_track: the object's box as given, from when, and the tracker that
// follows it.
struct HookWindow::Tracking {
    int box[4] = {};    // X, Y, W, H
    int pad = 0;        // -hook_pad
    double start_t = 0; // @TIME
    std::unique_ptr<ObjectTracker> tracker;
    // Set once the tracker has started successfully; until then Follow does not ask it for a
    // position.
    bool started = false;
    bool start_failed = false;     // said once
    // Minus infinity leaves the first span that Follow asks the keyframes about without a lower
    // bound.
    double previous_t = -INFINITY; // of the frame before
    // The centre is kept, not a corner, so that a tracker box of another size still leaves the
    // fixed-size window centred on the object.
    double cx = 0, cy = 0;         // the object's centre
    LossReport losses;
};

// Defined here, where Tracking is complete: the unique_ptr to it cannot be destroyed from the
// header's forward declaration.
HookWindow::~HookWindow() = default;

bool HookWindow::MakeTracking(const HookOptions &options, std::string *error)
{
    track_.reset(new Tracking);
    Tracking &k = *track_;
    const std::string &text = options.track;
    const size_t at = text.find('@');
    // Without an @, at is npos and substr takes the whole text as the box.
    if (!ParseBox(text.substr(0, at), k.box)) {
        *error = "invalid -hook_track '" + text +
                 "': use X:Y:W:H[@TIME], whole numbers, X and Y from 0, W and H above 0";
        return false;
    }
    if (at != std::string::npos) {
        int64_t us = 0;
        // The final 1 makes av_parse_time read a duration in microseconds, not a date: "1:30"
        // gives 90000000, which becomes 90.0 seconds below.
        if (av_parse_time(&us, text.c_str() + at + 1, 1) < 0 || us < 0) {
            *error = "invalid time in -hook_track '" + text +
                     "' (after @: seconds, or [HH:]MM:SS[.m...])";
            return false;
        }
        k.start_t = static_cast<double>(us) / 1e6;
    }
    // A negative pad means that the option was not given, the same reading as in Make.
    k.pad = options.pad < 0 ? 0 : options.pad;
    std::string why;
    k.tracker = ObjectTracker::Make(options.tracker, &why);
    if (!k.tracker) {
        *error = "-hook_track: " + why;
        return false;
    }
    // This centre places the window until the tracker starts. A box of 100:50:41:30 gives 120.5
    // and 65; the half is why the division is by 2.0.
    k.cx = k.box[0] + k.box[2] / 2.0;
    k.cy = k.box[1] + k.box[3] / 2.0;
    // The padding goes on both sides: a box 40 wide with a pad of 8 makes a window 56 wide.
    width_ = k.box[2] + 2 * k.pad;
    height_ = k.box[3] + 2 * k.pad;
    return true;
}

std::unique_ptr<HookWindow> HookWindow::Make(const HookOptions &options, std::string *error)
{
    const std::string &area = options.area, &keys = options.keys;
    std::unique_ptr<HookWindow> w(new HookWindow);
    if (options.track.empty() && (!options.tracker.empty() || options.pad >= 0)) {
        *error = std::string(options.pad >= 0 ? "-hook_pad" : "-hook_tracker") +
                 " needs -hook_track X:Y:W:H (the box the window follows)";
        return nullptr;
    }
    // Tracking returns from this branch with x_ and y_ still null, so such a window must be placed
    // through the At that takes a frame.
    if (!options.track.empty()) {
        if (!area.empty()) {
            *error = "-hook_track places the window itself: give -hook_area or -hook_track, "
                     "not both";
            return nullptr;
        }
        if (!w->MakeTracking(options, error) || !w->ReadKeys(keys, error))
            return nullptr;
        return w;
    }
    if (area.empty()) {
        *error = "-hook_keys needs -hook_area X:Y:W:H for the window's size (0:0:W:H follows the "
                 "keyframes as they are), or -hook_track";
        return nullptr;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = area.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(area.substr(start, colon - start));
    parts.push_back(area.substr(start));
    if (parts.size() != 4) {
        *error = "invalid -hook_area '" + area + "': use X:Y:W:H";
        return nullptr;
    }
    if (!ParseSize(parts[2], &w->width_) || !ParseSize(parts[3], &w->height_)) {
        *error = "invalid -hook_area '" + area + "': W and H must be whole numbers above 0";
        return nullptr;
    }
    std::string why;
    w->x_ = Expression::Parse(parts[0], kPositionNames, &why);
    // A failure in X leaves y_ null too, so the one test below covers both expressions, and why
    // keeps the message of the one that failed.
    if (w->x_)
        w->y_ = Expression::Parse(parts[1], kPositionNames, &why);
    if (!w->y_) {
        *error = "invalid -hook_area '" + area + "': " + why;
        return nullptr;
    }
    if (!w->ReadKeys(keys, error))
        return nullptr;
    return w;
}

bool HookWindow::ReadKeys(const std::string &keys, std::string *error)
{
    // No file is not an error: has_keys_ stays false and keys_ is then not consulted.
    if (keys.empty())
        return true;
    if (!Keyframes::Read(keys, &keys_, error))
        return false;
    has_keys_ = true;
    return true;
}

bool HookWindow::Fits(int frame_width, int frame_height, std::string *error) const
{
    const std::string frame = std::to_string(frame_width) + "x" + std::to_string(frame_height);
    if (track_) {
        const int *b = track_->box;
        // The box is checked apart from the window because Place would push a window back inside
        // the frame and hide a box that lies outside. The starting box and the clamp of keyframe
        // positions in Follow also need it to fit.
        if (b[0] + b[2] > frame_width || b[1] + b[3] > frame_height) {
            *error = "-hook_track: the box " + track_box_text() + " does not lie inside the " +
                     frame + " frame";
            return false;
        }
    }
    if (width_ <= frame_width && height_ <= frame_height)
        return true;
    *error = std::string(track_ ? "-hook_track" : "-hook_area") + ": a " + std::to_string(width_) +
             "x" + std::to_string(height_) + " window does not fit in the " + frame + " frame";
    return false;
}

WindowRect HookWindow::At(double t, int64_t n, int frame_width, int frame_height, int pix_fmt)
{
    const double iw = frame_width, ih = frame_height, ow = width_, oh = height_;
    // The order must match kPositionNames, as the values have no names of their own here; iw, ih,
    // ow and oh come twice for their in_ and out_ forms.
    const std::vector<double> values = {t, static_cast<double>(n), iw, ih, iw, ih, ow, oh, ow, oh};
    double x = x_->Eval(values), y = y_->Eval(values);
    if (has_keys_) {
        const Keyframes::Position p = keys_.At(t);
        x += p.x;
        y += p.y;
    }
    return Place(x, y, frame_width, frame_height, pix_fmt);
}

WindowRect HookWindow::Place(double x, double y, int frame_width, int frame_height,
                             int pix_fmt) const
{
    WindowRect r;
    r.width = width_;
    r.height = height_;
    // The clamp comes before the rounding to the chroma grid. Clearing low bits can only lower a
    // coordinate that is already 0 or more, so the window stays inside: with 2-pixel chroma, 12.6
    // becomes 13 and then 12.
    r.x = Clamp(ToPixel(x), 0, frame_width - width_);
    r.y = Clamp(ToPixel(y), 0, frame_height - height_);
    if (const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pix_fmt))) {
        r.x &= ~((1 << desc->log2_chroma_w) - 1);
        r.y &= ~((1 << desc->log2_chroma_h) - 1);
    }
    return r;
}

WindowRect HookWindow::At(const AVFrame &frame, double t, int64_t n)
{
    if (!track_)
        return At(t, n, frame.width, frame.height, frame.format);
    // Follow updates the centre read below, so it has to run first.
    Follow(frame, t);
    const Tracking &k = *track_;
    const int x = BoxCorner(k.cx, k.box[2]) - k.pad, y = BoxCorner(k.cy, k.box[3]) - k.pad;
    return Place(x, y, frame.width, frame.height, frame.format);
}

// Where the object is in frame: at a keyframe, the keyframe's box (and the
// tracker starts again from it); before the start, the box as given; after
// it, where the tracker finds it, or where it was last seen.
void HookWindow::Follow(const AVFrame &frame, double t)
{
    Tracking &k = *track_;
    Keyframes::Position key;
    // The whole span since the previous frame is asked about, so a keyframe's time need not equal
    // a frame's. previous_t may move on only after this call.
    const bool keyed = has_keys_ && keys_.Between(k.previous_t, t, &key);
    k.previous_t = t;
    TrackBox start;
    if (keyed) {
        const double w = k.box[2], h = k.box[3];
        // A keyframe gives only the box's corner; its size stays as in the option. In a frame 640
        // wide, a box 40 wide keyed at 630 starts at 600.
        start = {std::clamp(key.x, 0.0, frame.width - w), std::clamp(key.y, 0.0, frame.height - h),
                 w, h};
    } else if (!k.started && t >= k.start_t) {
        // While Start fails, started stays false, so this branch tries again on the following
        // frames.
        start = {double(k.box[0]), double(k.box[1]), double(k.box[2]), double(k.box[3])};
    } else if (k.started) {
        const bool found = k.tracker->Follow(frame);
        const std::string loss = k.losses.Note(t, found);
        if (!loss.empty())
            Log(AV_LOG_WARNING, "-hook_track: %s", loss.c_str());
        k.cx = k.tracker->box().CentreX();
        k.cy = k.tracker->box().CentreY();
        return;
    } else {
        return; // before the start: the box as given
    }
    std::string why;
    if (!k.tracker->Start(frame, start, &why)) {
        // Those repeated tries would otherwise write the same warning for frame after frame.
        if (!k.start_failed)
            Log(AV_LOG_WARNING, "-hook_track: at %.3f s: %s; the window stays on the box", t,
                why.c_str());
        k.start_failed = true;
        return;
    }
    // started still tells of the time before this call: the first start has no loss to close,
    // while a restart at a keyframe counts as the object found.
    if (k.started) {
        const std::string loss = k.losses.Note(t, true);
        if (!loss.empty())
            Log(AV_LOG_WARNING, "-hook_track: %s", loss.c_str());
    }
    k.started = true;
    k.cx = start.CentreX();
    k.cy = start.CentreY();
}

void HookWindow::Finish()
{
    if (!track_)
        return;
    const std::string loss = track_->losses.Finish();
    if (!loss.empty())
        Log(AV_LOG_WARNING, "-hook_track: %s", loss.c_str());
}

std::string HookWindow::track_box_text() const
{
    const int *b = track_->box;
    return std::to_string(b[0]) + ":" + std::to_string(b[1]) + ":" + std::to_string(b[2]) + ":" +
           std::to_string(b[3]);
}

bool CanCutWindow(int pix_fmt)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pix_fmt));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM |
                                 AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)))
        return false;
    const bool subsampled = desc->log2_chroma_w > 0 || desc->log2_chroma_h > 0;
    // In a subsampled format, luma and chroma must lie in different planes. NV12 passes with
    // planes 0 and 1; YUYV has both in plane 0 and is refused. RGB24 is not subsampled and passes
    // at once.
    return !subsampled || desc->nb_components < 2 || desc->comp[1].plane != desc->comp[0].plane;
}

void CopyWindowOut(const AVFrame &frame, const WindowRect &rect, AVFrame *window)
{
    const auto fmt = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    for (int i = 0; i < av_pix_fmt_count_planes(fmt); i++) {
        // The byte length of a row rect.x pixels wide serves as the offset of the window's first
        // column. At x 12 that is 12 bytes in the luma of YUV420P, 6 in its chroma and 36 in
        // RGB24. It is exact for chroma because x lies on the grid.
        const int left = av_image_get_linesize(fmt, rect.x, i);
        const int top = PlaneRows(desc, i, rect.y);
        const uint8_t *src = frame.data[i] + static_cast<ptrdiff_t>(top) * frame.linesize[i] + left;
        CopyRows(window->data[i], window->linesize[i], src, frame.linesize[i],
                 static_cast<size_t>(av_image_get_linesize(fmt, rect.width, i)),
                 PlaneRows(desc, i, rect.height));
    }
}

void CopyWindowBack(const AVFrame &window, const WindowRect &rect, AVFrame *frame)
{
    const auto fmt = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    // The window's columns and rows that own their chroma samples alone: the
    // window starts on the chroma grid, so these are its size rounded down
    // to the grid, or all of them where it reaches the frame's last column
    // (row), whose chroma covers no pixel outside it.
    const int chroma_w = OwnedSpan(rect.x, rect.width, frame->width, desc->log2_chroma_w);
    const int chroma_h = OwnedSpan(rect.y, rect.height, frame->height, desc->log2_chroma_h);
    for (int i = 0; i < av_pix_fmt_count_planes(fmt); i++) {
        const bool chroma = i == 1 || i == 2;
        const int left = av_image_get_linesize(fmt, rect.x, i);
        const int top = PlaneRows(desc, i, rect.y);
        // For a window 5 wide at x 10 inside a YUV420P frame, luma puts back 5 bytes, but chroma
        // only 2 of the 3 that CopyWindowOut took, as chroma_w is 4.
        const int bytes = av_image_get_linesize(fmt, chroma ? chroma_w : rect.width, i);
        const int rows = chroma ? AV_CEIL_RSHIFT(chroma_h, desc->log2_chroma_h) : rect.height;
        uint8_t *dst = frame->data[i] + static_cast<ptrdiff_t>(top) * frame->linesize[i] + left;
        CopyRows(dst, frame->linesize[i], window.data[i], window.linesize[i],
                 static_cast<size_t>(bytes), rows);
    }
}
