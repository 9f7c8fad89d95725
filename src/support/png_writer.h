// Writes pictures as PNG files through libavcodec's PNG encoder.
#pragma once

#include <cstdint>
#include <string>

// Writes a packed RGB24 picture (rows linesize bytes apart) to path. Returns
// an empty string on success, otherwise a message saying what failed.
std::string WritePngRgb24(const std::string &path, const uint8_t *rgb, int linesize, int width,
                          int height);

// Converts a YUV 4:2:0 frame to RGB24 and writes it as a PNG file.
std::string WritePngYuv420p(const std::string &path, const uint8_t *const planes[3],
                            const int linesizes[3], int width, int height);
