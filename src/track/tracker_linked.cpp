// The trackers of a program that links the OpenCV part (vhook-track).
#include "tracker_backend.h"

void PrepareTrackers() {}

bool TrackersAvailable(std::string *) { return true; }

std::unique_ptr<TrackerBackend> MakeTrackerBackend(const std::string &kind, std::string *)
{
    return std::unique_ptr<TrackerBackend>(MakeOpenCvTracker(kind.c_str()));
}
