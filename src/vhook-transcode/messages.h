// vhook-transcode's messages, through libavutil's log so that -loglevel
// applies to them; each line begins with "vhook-transcode: ".
#pragma once

#include <cstdint>
#include <string>

// At the error level.
void Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// libavutil's text for an error code.
std::string AvError(int code);

// The name of a pixel format, or "unknown".
const char *PixFmtName(int fmt);

// A time of us microseconds as HH:MM:SS.cc (0 for a negative one).
std::string TimeText(int64_t us);

// "1 frame", "2 frames": count and noun, with an s where count is not 1.
std::string Plural(int64_t count, const std::string &noun);
