// Between the tracker component's front (object_tracker.cpp, no OpenCV) and
// the part that tracks with OpenCV (opencv_tracker.cpp). vhook-track links
// that part; vhook-transcode loads it from a module of its own
// (specialeffect-tracking.so) when a run tracks, since OpenCV's libraries cost
// every run of the host about 20 ms and 8 MB just to be loaded.
#pragma once

#include <memory>
#include <string>

#include "object_tracker.h"

// One tracker of a known kind, made by the OpenCV part.
class __attribute__((visibility("default"))) TrackerBackend {
public:
    virtual ~TrackerBackend() = default;
    // Starts (again) from box, which lies inside frame. Returns false with
    // *error set where the tracker cannot start.
    virtual bool Start(const AVFrame &frame, const TrackBox &box, std::string *error) = 0;
    // From *box, where the object was last seen: whether it is found in
    // frame, and there *box.
    virtual bool Follow(const AVFrame &frame, TrackBox *box) = 0;
};

// The OpenCV part's maker: a tracker of kind (a name of TrackerNames()), or
// null where it cannot be made.
TrackerBackend *MakeOpenCvTracker(const char *kind);

// The module's one exported function, the maker above. Its name carries the
// version of this interface, so that a module of another version is refused.
#define SPECIALEFFECT_TRACKER_FACTORY specialeffect_make_tracker_v1
#define SPECIALEFFECT_TRACKER_STRING_(name) #name
#define SPECIALEFFECT_TRACKER_STRING(name) SPECIALEFFECT_TRACKER_STRING_(name)
#define SPECIALEFFECT_TRACKER_FACTORY_NAME                                                         \
    SPECIALEFFECT_TRACKER_STRING(SPECIALEFFECT_TRACKER_FACTORY)
using TrackerFactory = TrackerBackend *(*)(const char *kind);

// The module's file name, in lib/specialeffect beside the bin directory of
// the program that loads it.
#define SPECIALEFFECT_TRACKING_MODULE "specialeffect-tracking.so"

// Where the front gets its trackers from: the OpenCV part linked in
// (tracker_linked.cpp) or loaded (tracker_loaded.cpp).
//
// Whether trackers can be made, without loading OpenCV; where not, *why
// says what is missing.
bool TrackersAvailable(std::string *why);
// A tracker of kind, or null with *error set.
std::unique_ptr<TrackerBackend> MakeTrackerBackend(const std::string &kind, std::string *error);
