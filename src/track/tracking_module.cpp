// specialeffect-tracking.so, the OpenCV part as a module that
// vhook-transcode loads when a run tracks: its one export is the maker.
#include <new>
#include <type_traits>

#include "tracker_backend.h"

extern "C" __attribute__((visibility("default"))) TrackerBackend *
SPECIALEFFECT_TRACKER_FACTORY(const char *kind)
{
    // No exception crosses into the host.
    try {
        return MakeOpenCvTracker(kind);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

static_assert(std::is_same_v<decltype(&SPECIALEFFECT_TRACKER_FACTORY), TrackerFactory>);
