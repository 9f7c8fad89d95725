/*
 * Formats printf-style messages into one string and passes it to libavutil's log. Error and Log
 * only gather their arguments for Write, which does the work; the other functions turn codes,
 * times and counts into text and keep no state.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The whole message, however long: a reason at the end of a long path or
// module line must not be cut off.
void Write(int level, const char *format, va_list args)
{
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    // The text goes in as an argument, so a % in it is not read as a conversion.
    av_log(nullptr, level, "vhook-transcode: %s\n", text.c_str());
}

} // namespace

void Error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Write(AV_LOG_ERROR, format, args);
    va_end(args);
}

void Log(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Write(level, format, args);
    va_end(args);
}

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

const char *PixFmtName(int fmt)
{
    const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(fmt));
    return name ? name : "unknown";
}

std::string TimeText(int64_t us)
{
    if (us < 0)
        us = 0;
    // Cut, not rounded: 3723456789 us gives 372345 hundredths, shown as 01:02:03.45. Hours are not
    // wrapped at 24.
    const int64_t centis = us / 10000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld",
                  static_cast<long long>(centis / 360000),
                  static_cast<long long>(centis / 6000 % 60),
                  static_cast<long long>(centis / 100 % 60), static_cast<long long>(centis % 100));
    return text;
}

std::string Plural(int64_t count, const std::string &noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
