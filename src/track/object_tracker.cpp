/*
 * Puts a named tracker behind one interface and words the messages about it. ObjectTracker::Make
 * checks the name and obtains a backend; Start gives it the first frame and box, and Follow then
 * moves the box frame by frame. LossReport separately turns a series of found and lost results
 * into one message per gap. Without OpenCV the list of trackers is empty, which makes Make fail
 * before it asks for a backend.
 */
#include "object_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef SPECIALEFFECT_HAVE_TRACKING
// CV_VERSION alone: the front links no OpenCV (tracker_backend.h says why).
#include <opencv2/core/version.hpp>
#endif

#include "tracker_backend.h"

namespace {

// The trackers that the OpenCV part makes: the robust one first, as the
// default.
#ifdef SPECIALEFFECT_HAVE_TRACKING
const std::vector<std::string> kTrackers = {"csrt", "kcf", "mosse", "mil"};
#else
const std::vector<std::string> kTrackers;
#endif

std::string Seconds(double t)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", t);
    return text;
}

} // namespace

// lrint rounds halves to even in the default rounding mode: centre 10 with size 5 gives 7.5 and so
// 8, while centre 9 gives 6.5 and so 6.
int BoxCorner(double centre, int size) { return static_cast<int>(std::lrint(centre - size / 2.0)); }

// Speaks only when the object is found again, so a long loss gives one message. Lost at 1.0 and
// 1.04 and found at 1.08, it reports 1.000 to 1.040: the end is the last missed frame.
std::string LossReport::Note(double t, bool found)
{
    std::string message;
    if (found && lost_) {
        message = Message();
        lost_ = false;
    } else if (!found && !lost_) {
        lost_ = true;
        first_ = t;
    }
    if (!found)
        last_ = t;
    return message;
}

// Reports a loss that is still open when the frames run out, which Note would not do. Clearing the
// flag makes a second call return nothing.
std::string LossReport::Finish()
{
    if (!lost_)
        return "";
    lost_ = false;
    return Message();
}

std::string LossReport::Message() const
{
    return "lost the tracked object from " + Seconds(first_) + " to " + Seconds(last_) +
           " s; the window stayed where it was last seen (keyframes there correct it)";
}

#ifdef SPECIALEFFECT_HAVE_TRACKING

// True only if the trackers can also be used at run time, not merely because they were compiled
// in.
bool TrackingBuiltIn()
{
    std::string why;
    return TrackersAvailable(&why);
}

std::string TrackingSummary()
{
    std::string why;
    if (!TrackersAvailable(&why))
        return "tracking built in, with OpenCV " CV_VERSION ", but " + why;
    std::string names;
    for (const std::string &n : kTrackers)
        names += (names.empty() ? "" : ", ") + n;
    return "tracking built in, with OpenCV " CV_VERSION "; trackers: " + names + " (default " +
           DefaultTrackerName() + ")";
}

#else // without OpenCV

bool TrackingBuiltIn() { return false; }

std::string TrackingSummary()
{
    return "tracking not built in (it needs OpenCV's tracking module when the build is "
           "configured)";
}

void PrepareTrackers() {}

// Never called: Make makes no tracker without OpenCV.
bool TrackersAvailable(std::string *) { return false; }
std::unique_ptr<TrackerBackend> MakeTrackerBackend(const std::string &, std::string *)
{
    return nullptr;
}

#endif

std::vector<std::string> TrackerNames() { return kTrackers; }

std::string DefaultTrackerName() { return kTrackers.empty() ? "" : kTrackers.front(); }

// Returns null with error filled in on failure; error must not be null. An empty name selects the
// default.
std::unique_ptr<ObjectTracker> ObjectTracker::Make(const std::string &name, std::string *error)
{
    if (kTrackers.empty()) {
        *error = "this build has no tracking: " + TrackingSummary();
        return nullptr;
    }
    const std::string kind = name.empty() ? DefaultTrackerName() : name;
    if (std::find(kTrackers.begin(), kTrackers.end(), kind) == kTrackers.end()) {
        *error = "unknown tracker '" + name + "' (" + TrackingSummary() + ")";
        return nullptr;
    }
    std::unique_ptr<TrackerBackend> backend = MakeTrackerBackend(kind, error);
    if (!backend)
        return nullptr;
    std::unique_ptr<ObjectTracker> t(new ObjectTracker);
    t->backend_ = std::move(backend);
    t->name_ = kind;
    return t;
}

// Defined here, where tracker_backend.h is included, because destroying backend_ needs the
// complete TrackerBackend type.
ObjectTracker::~ObjectTracker() = default;

bool ObjectTracker::Start(const AVFrame &frame, const TrackBox &box, std::string *error)
{
    // The box may touch the edges: x = 1180 with width 100 fits a frame 1280 wide.
    if (!(box.width >= 1 && box.height >= 1 && box.x >= 0 && box.y >= 0 &&
          box.x + box.width <= frame.width && box.y + box.height <= frame.height)) {
        *error = "the box to track does not lie inside the " + std::to_string(frame.width) + "x" +
                 std::to_string(frame.height) + " frame";
        return false;
    }
    if (!backend_->Start(frame, box, error))
        return false;
    box_ = box;
    return true;
}

// Needs a successful Start first. The backend works on a copy, so box_ keeps the last known
// position when the object is lost.
bool ObjectTracker::Follow(const AVFrame &frame)
{
    TrackBox found = box_;
    if (!backend_->Follow(frame, &found))
        return false;
    box_ = found;
    return true;
}
