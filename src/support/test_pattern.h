// A synthetic YUV 4:2:0 test picture: colour bars over the top half, a luma
// ramp and a colour wheel of chroma below, so that every colour change and
// every effect shows.
#pragma once

#include <cstdint>
#include <vector>

struct YuvFrame {
    int width = 0;
    int height = 0;
    int linesize[3] = {0, 0, 0};
    std::vector<uint8_t> plane[3];

    YuvFrame(int w, int h);
    uint8_t *data(int i) { return plane[i].data(); }
};

// Fills frame with the pattern; t shifts it, for moving sequences.
void FillTestPattern(YuvFrame &frame, int t = 0);
