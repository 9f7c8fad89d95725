#include "keyframes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "signals.h"

namespace {

// More than any tracker writes (a keyframe a frame for hours is a few MB);
// a larger file is not a keyframe file, and reading it would only fill the
// memory.
constexpr size_t kMaxBytes = 64 << 20;

// Whether what st describes can be a keyframe file: a regular file or a pipe.
// A device such as /dev/zero never ends.
bool ReadableKind(const struct stat &st, std::string *error)
{
    if (S_ISDIR(st.st_mode))
        *error = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        *error = "not a regular file or a pipe";
    else
        return true;
    return false;
}

std::string TooLarge() { return "larger than " + std::to_string(kMaxBytes >> 20) + " MiB"; }

// A first signal (Ctrl-C) ends a read that waits for a pipe's writer or
// data.
bool Interrupted(std::string *error)
{
    if (!StopRequested())
        return false;
    *error = "interrupted";
    return true;
}

// Reads fd, opened without blocking, to its end. A pipe is waited for at most
// kStopPollMs at a time: until its writer opens it and writes, or closes it.
bool ReadAll(int fd, std::string *text, std::string *error)
{
    char buffer[1 << 14];
    for (;;) {
        if (Interrupted(error))
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, kStopPollMs);
        if (ready < 0 && errno != EINTR) {
            *error = std::strerror(errno);
            return false;
        }
        if (ready <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (text->size() + static_cast<size_t>(n) > kMaxBytes) {
            *error = TooLarge();
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
}

bool ReadText(const std::string &path, std::string *text, std::string *error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!ReadableKind(st, error))
        return false;
    // Without O_NONBLOCK the open of a pipe would wait for its writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Once more on what was opened: the name may have changed in between.
    bool ok = fstat(fd, &st) == 0 && ReadableKind(st, error);
    if (ok && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxBytes) {
        *error = TooLarge();
        ok = false;
    }
    ok = ok && ReadAll(fd, text, error);
    close(fd);
    return ok;
}

bool ParseNumber(const std::string &word, double *value)
{
    char *end = nullptr;
    errno = 0;
    *value = std::strtod(word.c_str(), &end);
    return !word.empty() && *end == '\0' && errno == 0 && std::isfinite(*value);
}

// The time of a keyframe line in seconds: libavutil's duration syntax, as
// -ss and -t take it.
bool ParseTime(const std::string &word, double *seconds)
{
    int64_t us = 0;
    if (av_parse_time(&us, word.c_str(), 1) < 0)
        return false;
    *seconds = static_cast<double>(us) / 1e6;
    return true;
}

// A line as a message shows it: at most 60 characters of it.
std::string Shown(const std::string &line)
{
    return line.size() <= 60 ? line : line.substr(0, 57) + "...";
}

std::string Number(double value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

} // namespace

bool Keyframes::Read(const std::string &path, Keyframes *keys, std::string *error)
{
    const std::string what = "-hook_keys: '" + path + "'";
    std::string text, why;
    if (!ReadText(path, &text, &why)) {
        *error = "-hook_keys: cannot read '" + path + "': " + why;
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        *error = what + " is not a text file (lines TIME X Y)";
        return false;
    }
    keys->keys_.clear();
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        line = line.substr(0, line.find('#'));
        std::replace(line.begin(), line.end(), '\t', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        const std::string where = what + ", line " + std::to_string(number) + ": ";
        Key key;
        if (w.size() != 3) {
            *error = where + "expected TIME X Y, found '" + Shown(line) + "'";
            return false;
        }
        if (!ParseTime(w[0], &key.t)) {
            *error = where + "invalid time '" + Shown(w[0]) + "' (seconds, or [HH:]MM:SS[.m...])";
            return false;
        }
        if (!ParseNumber(w[1], &key.x) || !ParseNumber(w[2], &key.y)) {
            *error =
                where + "invalid position '" + Shown(w[1] + " " + w[2]) + "' (two numbers, X Y)";
            return false;
        }
        if (!keys->keys_.empty() && key.t <= keys->keys_.back().t) {
            *error = where + "time " + Number(key.t) + " is not after the one before it (" +
                     Number(keys->keys_.back().t) + "); keyframes must be in increasing time";
            return false;
        }
        keys->keys_.push_back(key);
    }
    if (keys->keys_.empty()) {
        *error = what + " has no keyframes (lines TIME X Y)";
        return false;
    }
    return true;
}

Keyframes::Position Keyframes::At(double t) const
{
    const Key &first = keys_.front(), &last = keys_.back();
    if (!(t > first.t)) // also for a NaN time
        return {first.x, first.y};
    if (t >= last.t)
        return {last.x, last.y};
    // The first key after t, and the one before it.
    const auto after = std::upper_bound(keys_.begin(), keys_.end(), t,
                                        [](double time, const Key &k) { return time < k.t; });
    const Key &b = *after, &a = *(after - 1);
    const double f = (t - a.t) / (b.t - a.t);
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

bool Keyframes::Between(double after, double upto, Position *p) const
{
    const auto next = std::upper_bound(keys_.begin(), keys_.end(), upto,
                                       [](double time, const Key &k) { return time < k.t; });
    if (next == keys_.begin() || !((next - 1)->t > after))
        return false;
    *p = {(next - 1)->x, (next - 1)->y};
    return true;
}
