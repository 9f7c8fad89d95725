// Follows an object through the frames of a video: a box is given on one
// frame, and every later frame gives the box where the object is now, or
// says that it is lost. One component for every program that tracks
// (vhook-transcode's -hook_track, vhook-track), over OpenCV's trackers where
// the build has them. The front (this interface) links no OpenCV: the
// trackers come from the OpenCV part, linked into vhook-track and loaded by
// vhook-transcode when a run tracks (tracker_backend.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

struct TrackBox {
    double x = 0, y = 0, width = 0, height = 0;
    double CentreX() const { return x + width / 2; }
    double CentreY() const { return y + height / 2; }
};

// The corner (left or top) of a box size pixels long centred on centre, to
// the nearest pixel (a half to the even one, as lrint rounds). Programs that
// place a box on a track round through this, so that their boxes agree.
int BoxCorner(double centre, int size);

// Whether this build has tracking (OpenCV was found when it was configured)
// and, in a program that loads the trackers, their module is there.
bool TrackingBuiltIn();

// The trackers this build offers, the default first; empty without tracking.
std::vector<std::string> TrackerNames();

// The tracker used where none is named.
std::string DefaultTrackerName();

// In a program that loads its trackers, starts loading them in the
// background, so that a run that will track does that while it opens its
// input; nothing otherwise. Make waits for it.
void PrepareTrackers();

// One line for -h: which trackers there are, or that there are none (or
// that their module is missing).
std::string TrackingSummary();

class TrackerBackend;

class ObjectTracker {
public:
    // A tracker of the kind name (one of TrackerNames(); empty: the default).
    // Returns null with *error set where the build has no tracking, no
    // tracker of that name, or the trackers' module cannot be loaded.
    static std::unique_ptr<ObjectTracker> Make(const std::string &name, std::string *error);
    ~ObjectTracker();
    ObjectTracker(const ObjectTracker &) = delete;
    ObjectTracker &operator=(const ObjectTracker &) = delete;

    // Starts (again) from box on frame, a frame of any pixel format that
    // libswscale reads. Returns false with *error set where the box does not
    // lie inside the frame.
    bool Start(const AVFrame &frame, const TrackBox &box, std::string *error);

    // Looks for the object in the next frame. Returns whether it was found;
    // where not (the tracker lost it, or what it found no longer looks like
    // what it was given), box() stays where the object was last seen, and
    // the following frames look for it again from there.
    bool Follow(const AVFrame &frame);

    // Where the object is, or was last seen.
    const TrackBox &box() const { return box_; }
    const std::string &name() const { return name_; }

private:
    ObjectTracker() = default;

    std::unique_ptr<TrackerBackend> backend_;
    TrackBox box_;
    std::string name_;
};

// Collects the times a tracker lost its object into ranges, and says each
// once: "lost from T1 to T2 s" as the object is found again or at Finish().
class LossReport {
public:
    // Notes frame at time t (seconds) where the object was found or not.
    // Returns a message when a loss ended with this frame; otherwise empty.
    std::string Note(double t, bool found);
    // The message for a loss that lasted to the last frame; otherwise empty.
    std::string Finish();

private:
    std::string Message() const;

    bool lost_ = false;
    double first_ = 0, last_ = 0;
};
