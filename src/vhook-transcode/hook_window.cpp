#include "hook_window.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "padded_picture.h"

namespace {

// The variables of X and Y: those of ffmpeg's crop that make sense here.
const std::vector<const char *> kPositionNames = {"t",    "n",  "iw", "ih",    "in_w",
                                                  "in_h", "ow", "oh", "out_w", "out_h"};

bool ParseSize(const std::string &text, int *value)
{
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > INT_MAX / 2)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// The nearest pixel, as ffmpeg's crop rounds its x and y; 0 for NaN.
int ToPixel(double v)
{
    if (std::isnan(v))
        return 0;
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
    return i == 1 || i == 2 ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
}

// Of a window from start, size long in a frame extent long, the part whose
// chroma samples (one per 1 << log2_sub pixels) cover no pixel outside it.
int OwnedSpan(int start, int size, int extent, int log2_sub)
{
    return start + size >= extent ? size : size & ~((1 << log2_sub) - 1);
}

} // namespace

std::unique_ptr<HookWindow> HookWindow::Make(const std::string &area, const std::string &keys,
                                             std::string *error)
{
    std::unique_ptr<HookWindow> w(new HookWindow);
    if (area.empty()) {
        *error = "-hook_keys needs -hook_area X:Y:W:H for the window's size (0:0:W:H follows the "
                 "keyframes as they are)";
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
    if (w->x_)
        w->y_ = Expression::Parse(parts[1], kPositionNames, &why);
    if (!w->y_) {
        *error = "invalid -hook_area '" + area + "': " + why;
        return nullptr;
    }
    if (!keys.empty()) {
        if (!Keyframes::Read(keys, &w->keys_, error))
            return nullptr;
        w->has_keys_ = true;
    }
    return w;
}

bool HookWindow::Fits(int frame_width, int frame_height, std::string *error) const
{
    if (width_ <= frame_width && height_ <= frame_height)
        return true;
    *error = "-hook_area: a " + std::to_string(width_) + "x" + std::to_string(height_) +
             " window does not fit in the " + std::to_string(frame_width) + "x" +
             std::to_string(frame_height) + " frame";
    return false;
}

WindowRect HookWindow::At(double t, int64_t n, int frame_width, int frame_height, int pix_fmt)
{
    const double iw = frame_width, ih = frame_height, ow = width_, oh = height_;
    const std::vector<double> values = {t, static_cast<double>(n), iw, ih, iw, ih, ow, oh, ow, oh};
    double x = x_->Eval(values), y = y_->Eval(values);
    if (has_keys_) {
        const Keyframes::Position p = keys_.At(t);
        x += p.x;
        y += p.y;
    }
    WindowRect r;
    r.width = width_;
    r.height = height_;
    r.x = Clamp(ToPixel(x), 0, frame_width - width_);
    r.y = Clamp(ToPixel(y), 0, frame_height - height_);
    if (const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pix_fmt))) {
        r.x &= ~((1 << desc->log2_chroma_w) - 1);
        r.y &= ~((1 << desc->log2_chroma_h) - 1);
    }
    return r;
}

bool CanCutWindow(int pix_fmt)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pix_fmt));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM |
                                 AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)))
        return false;
    const bool subsampled = desc->log2_chroma_w > 0 || desc->log2_chroma_h > 0;
    return !subsampled || desc->nb_components < 2 || desc->comp[1].plane != desc->comp[0].plane;
}

void CopyWindowOut(const AVFrame &frame, const WindowRect &rect, AVFrame *window)
{
    const auto fmt = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    for (int i = 0; i < av_pix_fmt_count_planes(fmt); i++) {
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
        const int bytes = av_image_get_linesize(fmt, chroma ? chroma_w : rect.width, i);
        const int rows = chroma ? AV_CEIL_RSHIFT(chroma_h, desc->log2_chroma_h) : rect.height;
        uint8_t *dst = frame->data[i] + static_cast<ptrdiff_t>(top) * frame->linesize[i] + left;
        CopyRows(dst, frame->linesize[i], window.data[i], window.linesize[i],
                 static_cast<size_t>(bytes), rows);
    }
}
