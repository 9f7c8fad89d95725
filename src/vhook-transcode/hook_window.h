// Where a hook works in the frame (-hook_area, -hook_keys): a window of a
// fixed size whose position may move from frame to frame. The hook is given
// a picture of the window alone; the host copies the window out of the frame
// and the hook's result back into it, so nothing outside the window can
// change, whatever the module does. (Plane pointers into the frame would not
// keep that promise: libswscale's vector code, which a module may use on the
// picture it is given, stores whole blocks past the end of its rows.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "av_ptr.h"
#include "command_line.h"
#include "expression.h"
#include "keyframes.h"
#include "object_tracker.h"

struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class HookWindow {
public:
    // From a hook's -hook_area (X:Y:W:H), -hook_keys (a file) and
    // -hook_track (X:Y:W:H[@TIME]) with -hook_tracker and -hook_pad. Returns
    // null with *error set to a message naming the option.
    static std::unique_ptr<HookWindow> Make(const HookOptions &options, std::string *error);
    ~HookWindow();

    int width() const { return width_; }
    int height() const { return height_; }

    // Whether the window fits in frames of frame_width x frame_height;
    // otherwise false with *error set.
    bool Fits(int frame_width, int frame_height, std::string *error) const;

    // The window in a frame of frame_width x frame_height in pix_fmt at time
    // t (seconds) with number n: X and Y evaluated (plus the keyframes'
    // position), rounded to the nearest pixel, kept inside the frame and
    // rounded down to the chroma grid, as ffmpeg's crop places its window.
    // Evaluate from one thread, in frame order.
    WindowRect At(double t, int64_t n, int frame_width, int frame_height, int pix_fmt);

    // The window for frame, at time t with number n: as above, or where
    // -hook_track follows its object into this frame. Every frame in order.
    WindowRect At(const AVFrame &frame, double t, int64_t n);

    // After the last frame: says where a tracked object was lost to the end.
    void Finish();

private:
    struct Tracking;
    HookWindow() = default;
    bool MakeTracking(const HookOptions &options, std::string *error);
    // Reads the keyframe file KEYS, if one is given.
    bool ReadKeys(const std::string &keys, std::string *error);
    void Follow(const AVFrame &frame, double t);
    std::string track_box_text() const;
    WindowRect Place(double x, double y, int frame_width, int frame_height, int pix_fmt) const;

    std::unique_ptr<Expression> x_, y_;
    int width_ = 0, height_ = 0;
    bool has_keys_ = false;
    Keyframes keys_;
    std::unique_ptr<Tracking> track_;
};

// Whether a window can be cut out of frames of pix_fmt plane by plane: not
// for palette and bit-packed formats, nor packed formats whose pixels share
// their chroma bytes (YUYV).
bool CanCutWindow(int pix_fmt);

// Copies the window of frame into window, a frame of the window's size in
// the frame's format.
void CopyWindowOut(const AVFrame &frame, const WindowRect &rect, AVFrame *window);

// Copies window back into the frame. Chroma samples that the window shares
// with pixels outside it (at an odd width or height in a subsampled format)
// are left as they are; those of the frame's last column and row belong to a
// window that reaches them, so a window of the whole frame changes what the
// hook without a window changes.
void CopyWindowBack(const AVFrame &window, const WindowRect &rect, AVFrame *frame);
