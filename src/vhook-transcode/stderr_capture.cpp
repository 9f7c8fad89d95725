#include "stderr_capture.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The capture that runs, for the exit handler: the descriptor that holds what
// was caught and the one of the real standard error. -1: none.
std::atomic<int> g_caught{-1};
std::atomic<int> g_saved{-1};

// Reads all of fd from its start.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

void WriteAll(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// At exit during a capture: standard error back, and what was caught on it.
void RestoreAtExit(void * = nullptr)
{
    const int caught = g_caught.exchange(-1);
    const int saved = g_saved.exchange(-1);
    if (caught < 0 || saved < 0)
        return;
    dup2(saved, STDERR_FILENO);
    WriteAll(STDERR_FILENO, ReadAll(caught));
}

void RestoreAtExitNoArg() { RestoreAtExit(); }

bool LooksLikeError(const std::string &line)
{
    static const char *const kWords[] = {"error",   "cannot",       "can't",        "unable",
                                         "fail",    "invalid",      "unrecognized", "missing",
                                         "refused", "not supported"};
    std::string lower = line;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *w : kWords)
        if (lower.find(w) != std::string::npos)
            return true;
    return false;
}

} // namespace

StderrCapture::StderrCapture()
{
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(RestoreAtExitNoArg); });
    std::fflush(stderr);
    const int caught = memfd_create("hook-stderr", MFD_CLOEXEC);
    if (caught < 0)
        return;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0 || dup2(caught, STDERR_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        close(caught);
        return;
    }
    g_saved = saved;
    g_caught = caught;
}

StderrCapture::~StderrCapture() { Finish(); }

void StderrCapture::Finish()
{
    std::fflush(stderr);
    const int caught = g_caught.exchange(-1);
    const int saved = g_saved.exchange(-1);
    if (caught < 0 || saved < 0)
        return;
    dup2(saved, STDERR_FILENO);
    close(saved);
    const std::string text = ReadAll(caught);
    close(caught);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty())
            av_log(nullptr, LooksLikeError(line) ? AV_LOG_ERROR : AV_LOG_INFO, "%s\n",
                   line.c_str());
        start = end + 1;
    }
}

void StderrCapture::WatchExitOf(void *handle)
{
    using CxaAtexitFn = int (*)(void (*)(void *), void *, void *);
    if (auto cxa_atexit = reinterpret_cast<CxaAtexitFn>(dlsym(handle, "__cxa_atexit")))
        cxa_atexit(RestoreAtExit, nullptr, nullptr);
}
