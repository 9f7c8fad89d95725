// vhook-transcode's messages, through libavutil's log so that -loglevel
// applies to them; each line begins with "vhook-transcode: ".
#pragma once

#include <string>

// At the error level.
void Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// libavutil's text for an error code.
std::string AvError(int code);

// The name of a pixel format, or "unknown".
const char *PixFmtName(int fmt);
