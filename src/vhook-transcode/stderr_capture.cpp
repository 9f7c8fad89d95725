#include "stderr_capture.h"

#include <atomic>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The capture that runs, for the exit handler: the descriptor that holds what
// was caught and the one of the real standard error. -1: none.
std::atomic<int> g_caught{-1};
std::atomic<int> g_saved{-1};

// A line that the capturing thread logged through this process's av_log:
// where it lies in the caught text, and its level.
struct LoggedSpan {
    off_t begin, end;
    int level;
};

// Of the thread that runs a capture, for the log callback.
thread_local bool t_capturing = false;
thread_local std::vector<LoggedSpan> t_logged;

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

// libavutil's default log writes a line that it shows to standard error and
// keeps it, to fold a repetition into "Last message repeated": a line that a
// module logged during the capture would be folded into itself when it is
// passed on. So the capturing thread's lines go into the capture, formatted
// as the default log formats them, with their level kept; every other call
// goes to the default log.
void CaptureLog(void *avcl, int level, const char *format, va_list args)
{
    if (!t_capturing) {
        av_log_default_callback(avcl, level, format, args);
        return;
    }
    const int plain_level = level >= 0 ? level & 0xff : level;
    if (plain_level > av_log_get_level())
        return;
    static thread_local int print_prefix = 1;
    const int prefix_before = print_prefix;
    va_list again;
    va_copy(again, args);
    char text[1024];
    const int n = av_log_format_line2(avcl, level, format, args, text, sizeof text, &print_prefix);
    std::string line;
    if (n >= static_cast<int>(sizeof text)) {
        line.assign(static_cast<size_t>(n) + 1, '\0');
        int prefix = prefix_before;
        av_log_format_line2(avcl, level, format, again, &line[0], n + 1, &prefix);
        line.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        line.assign(text, static_cast<size_t>(n));
    }
    va_end(again);
    std::fflush(stderr);
    const off_t begin = lseek(STDERR_FILENO, 0, SEEK_CUR);
    WriteAll(STDERR_FILENO, line);
    if (begin >= 0)
        t_logged.push_back({begin, begin + static_cast<off_t>(line.size()), plain_level});
}

// The level to pass the caught line at offset at on with: its own where the
// capturing thread logged it, else one that its words suggest.
int LevelOf(off_t at, const std::string &line)
{
    for (const LoggedSpan &span : t_logged)
        if (at >= span.begin && at < span.end)
            return span.level;
    return LooksLikeError(line) ? AV_LOG_ERROR : AV_LOG_INFO;
}

} // namespace

StderrCapture::StderrCapture()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit(RestoreAtExitNoArg);
        av_log_set_callback(CaptureLog);
    });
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
    t_logged.clear();
    t_capturing = true;
}

StderrCapture::~StderrCapture() { Finish(); }

void StderrCapture::Finish()
{
    std::fflush(stderr);
    t_capturing = false;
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
            av_log(nullptr, LevelOf(static_cast<off_t>(start), line), "%s\n", line.c_str());
        start = end + 1;
    }
}

void StderrCapture::PassOn(const std::string &text)
{
    for (size_t start = 0; start < text.size();) {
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
