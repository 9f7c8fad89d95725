/*
 * Turns a frame count and an output position into a rate-limited progress line and a closing line
 * on standard error. Update drops calls that come too soon after the last line it wrote, while
 * Finish ignores the interval. Both measure elapsed time from the clock reading taken at
 * construction, and they share the length of the last terminal line so that either can overwrite
 * it completely.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

#include "messages.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

// How often the line is written, in microseconds.
constexpr int64_t kTerminalInterval = 500000;
constexpr int64_t kPipeInterval = 5000000;

} // namespace

// last_us_ starts at the construction time, so the first line waits for a full interval instead of
// appearing with the first frame.
Progress::Progress(bool stats, bool summary, int64_t duration_us)
    : enabled_(stats), summary_(summary), terminal_(isatty(STDERR_FILENO) == 1),
      duration_us_(duration_us), start_us_(av_gettime_relative()), last_us_(start_us_)
{
}

std::string Progress::Line(int64_t frames, int64_t position_us, double elapsed) const
{
    const double fps = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0;
    // 10 s of output after 4 s of running gives 2.50x; a zero elapsed time gives 0 instead of a
    // division by zero.
    const double speed = elapsed > 0 ? static_cast<double>(position_us) / 1e6 / elapsed : 0.0;
    char text[160];
    // The strings from TimeText live until the end of this statement, so their c_str pointers stay
    // valid through the call.
    std::snprintf(text, sizeof text, "frame=%6lld fps=%5.1f time=%s/%s speed=%5.2fx",
                  static_cast<long long>(frames), fps, TimeText(position_us).c_str(),
                  duration_us_ >= 0 ? TimeText(duration_us_).c_str() : "N/A", speed);
    return text;
}

void Progress::Update(int64_t frames, int64_t position_us)
{
    if (!enabled_)
        return;
    const int64_t now = av_gettime_relative();
    if (now - last_us_ < (terminal_ ? kTerminalInterval : kPipeInterval))
        return;
    last_us_ = now;
    const std::string line = Line(frames, position_us, static_cast<double>(now - start_us_) / 1e6);
    if (terminal_) {
        // Spaces clear what a longer previous line left.
        const size_t pad = last_length_ > line.size() ? last_length_ - line.size() : 0;
        std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
        last_length_ = line.size();
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void Progress::Finish(int64_t frames, int64_t position_us, const std::string &what,
                      const std::string &notes)
{
    const double elapsed = static_cast<double>(av_gettime_relative() - start_us_) / 1e6;
    if (enabled_ && !summary_) {
        // No summary follows (a log quieter than info): the progress line
        // itself ends the run, with the final count and how the job ended,
        // so that a log never ends on a count from seconds before the end.
        const std::string line = Line(frames, position_us, elapsed) + ", " + what;
        // A 50-character line after one of 53 gets 3 spaces. Off a terminal last_length_ stays 0,
        // so nothing is padded.
        const size_t pad = last_length_ > line.size() ? last_length_ - line.size() : 0;
        std::fprintf(stderr, "%s%s%*s\n", terminal_ ? "\r" : "", line.c_str(),
                     static_cast<int>(pad), "");
        std::fflush(stderr);
        return;
    }
    // Blanks the progress line and returns to the first column, so that no tail of it shows behind
    // the summary.
    if (enabled_ && terminal_ && last_length_ > 0)
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(last_length_), "");
    if (!summary_)
        return;
    const double fps = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0;
    const double speed = elapsed > 0 ? static_cast<double>(position_us) / 1e6 / elapsed : 0.0;
    std::fprintf(stderr, "%s: %lld frames, %s, in %.2f s (%.1f fps, %.2fx)%s%s\n", what.c_str(),
                 static_cast<long long>(frames), TimeText(position_us).c_str(), elapsed, fps, speed,
                 notes.empty() ? "" : "; ", notes.c_str());
    std::fflush(stderr);
}
