// The trackers of vhook-transcode: the OpenCV part from its module, loaded
// when the first tracker is made, or from PrepareTrackers on. The module is
// in lib/specialeffect beside the program's bin directory:
// PREFIX/lib/specialeffect once installed; the build puts it in
// src/lib/specialeffect, the same place seen from the build's
// src/vhook-transcode.
#include <dlfcn.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "tracker_backend.h"

namespace {

// The module's path, from this program's (which has no symbolic link, so a
// directory's parent is the text before its last slash).
std::string ModulePath()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return SPECIALEFFECT_TRACKING_MODULE;
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir.substr(0, dir.find_last_of('/')) +
           "/lib/specialeffect/" SPECIALEFFECT_TRACKING_MODULE;
}

struct Module {
    TrackerFactory make = nullptr;
    std::string why; // when it could not be loaded
};

// Loaded once; the module stays loaded, as the trackers it made may outlive
// any one user.
Module g_module;
std::once_flag g_loaded;

// The thread that PrepareTrackers starts, joined at exit (before g_module
// goes, which was made before it) where the run ended without a tracker.
struct Preload {
    std::mutex mutex;
    std::thread thread;
    ~Preload()
    {
        if (thread.joinable())
            thread.join();
    }
} g_preload;

void Load()
{
    const std::string path = ModulePath();
    void *library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char *e = dlerror();
        g_module.why = std::string("cannot load the trackers' module: ") + (e ? e : path.c_str()) +
                       " (tracking needs that module, installed with the programs, and the "
                       "OpenCV libraries it was built with)";
        return;
    }
    g_module.make =
        reinterpret_cast<TrackerFactory>(dlsym(library, SPECIALEFFECT_TRACKER_FACTORY_NAME));
    if (!g_module.make)
        g_module.why = path + " is not the trackers' module of this program (it has no " +
                       SPECIALEFFECT_TRACKER_FACTORY_NAME + ")";
}

const Module &Loaded()
{
    std::call_once(g_loaded, Load);
    return g_module;
}

} // namespace

// Loading takes some 25 ms in a program that has FFmpeg's libraries loaded
// (every symbol that OpenCV's libraries look up goes through all of theirs
// first): a run that will track starts it at once, and it overlaps opening
// the input. Making a tracker waits for it.
void PrepareTrackers()
{
    std::lock_guard<std::mutex> lock(g_preload.mutex);
    if (g_preload.thread.joinable())
        return;
    try {
        g_preload.thread = std::thread([] { Loaded(); });
    } catch (const std::system_error &) {
        // No thread: the module loads when the tracker is made.
    }
}

bool TrackersAvailable(std::string *why)
{
    const std::string path = ModulePath();
    if (access(path.c_str(), F_OK) == 0)
        return true;
    *why = "its module " + path + " is missing (it is built and installed with the programs)";
    return false;
}

std::unique_ptr<TrackerBackend> MakeTrackerBackend(const std::string &kind, std::string *error)
{
    const Module &m = Loaded();
    if (!m.make) {
        *error = m.why;
        return nullptr;
    }
    std::unique_ptr<TrackerBackend> backend(m.make(kind.c_str()));
    if (!backend)
        *error = "cannot make the tracker '" + kind + "' (out of memory)";
    return backend;
}
