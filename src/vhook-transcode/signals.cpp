#include "signals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Atomics, not volatile sig_atomic_t: the handler runs on whichever thread
// the signal reaches, and the stages read the count on threads of their own.
static_assert(std::atomic<int>::is_always_lock_free, "the signal count must be lock-free");
std::atomic<int> g_signals{0};
std::atomic<bool> g_stop_reading{false};

// Written before g_partial_set is raised and only while it is down, so the
// handler never reads them half written.
char g_partial_path[PATH_MAX];
dev_t g_partial_dev;
ino_t g_partial_ino;
std::atomic<bool> g_partial_set{false};

void OnSignal(int sig)
{
    const int saved_errno = errno;
    if (g_signals.fetch_add(1) + 1 >= 2) {
        struct stat st;
        if (g_partial_set.load() && lstat(g_partial_path, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_dev == g_partial_dev && st.st_ino == g_partial_ino)
            unlink(g_partial_path);
        // End as the signal would have ended the process; the signal stays
        // blocked until this handler returns.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    errno = saved_errno;
}

} // namespace

void InstallSignalHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return g_signals.load() > 0; }

void StopReading() { g_stop_reading.store(true); }

bool ReadingStopped() { return g_stop_reading.load() || StopRequested(); }

void SetPartialOutput(const std::string &path, dev_t dev, ino_t ino)
{
    g_partial_set.store(false);
    if (path.size() >= sizeof g_partial_path)
        return; // too long to keep; a second signal then leaves it
    std::memcpy(g_partial_path, path.c_str(), path.size() + 1);
    g_partial_dev = dev;
    g_partial_ino = ino;
    g_partial_set.store(true);
}

void ClearPartialOutput() { g_partial_set.store(false); }
