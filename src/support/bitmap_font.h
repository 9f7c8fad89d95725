// A small bitmap font for labels drawn into packed pictures and planes: 5 x 7 glyphs for
// the capital letters, the digits and a few signs (- . : , _ ( ) + / =). Lower-case letters are
// drawn as capitals.
#pragma once

#include <cstdint>
#include <string>

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Width in pixels of text drawn at the given scale, one blank column between
// glyphs.
int TextWidth(const std::string &text, int scale);

// Draws text with its top-left corner at (x, y) of a packed RGB24 picture of
// width x height pixels, rows linesize bytes apart; each glyph pixel becomes a
// scale x scale square of the colour. Pixels outside the picture are skipped.
// Characters without a glyph leave a blank of a glyph's width.
void DrawText(uint8_t *rgb, int linesize, int width, int height, int x, int y,
              const std::string &text, int scale, const uint8_t colour[3]);

// The same for a picture of pixel_bytes bytes per pixel, each glyph pixel
// taking the pixel_bytes bytes of colour (1 for a luma plane).
void DrawText(uint8_t *data, int linesize, int width, int height, int x, int y,
              const std::string &text, int scale, const uint8_t *colour, int pixel_bytes);
