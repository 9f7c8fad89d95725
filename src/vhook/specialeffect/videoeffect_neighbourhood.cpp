// Neighbourhood effects: each pixel is computed from itself and one or more of
// its neighbours, in place on the working picture. The scan order of each
// effect decides which neighbours already hold new values; each visits only
// the part of the effect area whose neighbours lie inside the area too.
//
// The row loops take their row pointers as restrict arguments: the rows they
// read and write are distinct rows of the picture, and saying so lets the
// compiler vectorise them.
#include "videoeffect.h"

#include <cstddef>

namespace {

// First byte of row y of the working picture; rows are width * 3 bytes apart.
uint8_t *RowAt(const qev_video_effect_t *ctx, int y)
{
    return ctx->rgb.data[0] + static_cast<ptrdiff_t>(y) * ctx->width * 3;
}

inline uint8_t Min8(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t Max8(uint8_t a, uint8_t b) { return a > b ? a : b; }

// The relief mapping of embossment and carve for a channel value a against
// the neighbour's b: the magnitude of d + 140 for d = a - b, limited to
// 64..255. Worked out in bytes so that the loop vectorises 16 channels wide:
//   a >= b: d + 140 = (a - b) + 140, limited to 255;
//   a < b:  |d + 140| = |140 - (b - a)|, raised to 64.
// Only one of the two differences is non-zero, and the other case then gives
// 140, so their sum less 140 is the value of the case that holds.
inline uint8_t Relief(uint8_t a, uint8_t b)
{
    const uint8_t low = Min8(a, b);
    const uint8_t up = a - low;   // d when d >= 0, else 0
    const uint8_t down = b - low; // -d when d < 0, else 0
    const uint8_t brighter = Min8(up, 115) + 140;
    const uint8_t darker = Max8(Max8(down, 140) - Min8(down, 140), 64);
    return static_cast<uint8_t>(brighter + darker - 140);
}

// True when two brightnesses differ by at most 15: a - b lies in -15..15.
inline bool Near(unsigned a, unsigned b) { return a - b + 15u <= 30u; }

// Line drawing of the pixels [x0, x1) of one row: a pixel whose brightness
// differs by more than 15 from its right or its lower-right neighbour turns
// black, any other white. The right neighbour is read before it is rewritten,
// and its brightness is carried over as the next pixel's own.
void LinedrawingRow(uint8_t *__restrict row, const uint8_t *__restrict below, int x0, int x1)
{
    if (x0 >= x1)
        return;
    unsigned a = (row[3 * x0] + row[3 * x0 + 1] + row[3 * x0 + 2]) / 3u;
    for (int x = x0; x < x1; x++) {
        uint8_t *p = row + 3 * x;
        const uint8_t *q = below + 3 * x + 3;
        const unsigned right = (p[3] + p[4] + p[5]) / 3u;
        const unsigned diagonal = (q[0] + q[1] + q[2]) / 3u;
        const uint8_t v = Near(a, right) & Near(a, diagonal) ? 255 : 0;
        p[0] = v;
        p[1] = v;
        p[2] = v;
        a = right;
    }
}

// Relief of n bytes of one row against the bytes of another row: a channel
// sits at the same byte offset in both, so the rows are plain byte runs here.
void ReliefRow(uint8_t *__restrict row, const uint8_t *__restrict neighbour, int n)
{
    for (int i = 0; i < n; i++)
        row[i] = Relief(row[i], neighbour[i]);
}

// Side relief of the pixels [x0, x1) of one row: v = 2 S - S(right) -
// S(below) from old values, limited to 0..255. The right neighbour's sum is
// carried over as the next pixel's own.
void SideGrandRow(uint8_t *__restrict row, const uint8_t *__restrict below, int x0, int x1)
{
    if (x0 >= x1)
        return;
    int s = row[3 * x0] + row[3 * x0 + 1] + row[3 * x0 + 2];
    for (int x = x0; x < x1; x++) {
        uint8_t *p = row + 3 * x;
        const uint8_t *q = below + 3 * x;
        const int right = p[3] + p[4] + p[5];
        const int lower = q[0] + q[1] + q[2];
        int v = 2 * s - right - lower;
        if (v < 0)
            v = 0;
        if (v > 255)
            v = 255;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v);
        p[2] = static_cast<uint8_t>(v);
        s = right;
    }
}

// Softness of the pixels [x0, x1) of one row. The row above already holds new
// values; each channel's new value of the left neighbour is carried in `left`,
// and the sums of the pixels above and below each column slide along with x.
// The three channels are independent chains and run side by side.
void SoftnessRow(const uint8_t *__restrict up, uint8_t *__restrict row,
                 const uint8_t *__restrict down, int x0, int x1)
{
    int left[3], column_left[3], column[3], current[3];
    for (int c = 0; c < 3; c++) {
        left[c] = row[3 * (x0 - 1) + c];
        column_left[c] = up[3 * (x0 - 1) + c] + down[3 * (x0 - 1) + c];
        column[c] = up[3 * x0 + c] + down[3 * x0 + c];
        current[c] = row[3 * x0 + c];
    }
    for (int x = x0; x < x1; x++) {
        for (int c = 0; c < 3; c++) {
            const int i = 3 * (x + 1) + c;
            const int column_right = up[i] + down[i];
            const int right = row[i];
            const int sum =
                column_left[c] + column[c] + column_right + left[c] + current[c] + right;
            const int v = sum / 9;
            row[3 * x + c] = static_cast<uint8_t>(v);
            left[c] = v;
            column_left[c] = column[c];
            column[c] = column_right;
            current[c] = right;
        }
    }
}

} // namespace

int CVideoEffect::LinedrawingEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const int x0 = ctx->eleft;
    const int x1 = ctx->eleft + ctx->ewidth - 1;
    const int y1 = ctx->etop + ctx->eheight - 1;
    for (int y = ctx->etop; y < y1; y++)
        LinedrawingRow(RowAt(ctx, y), RowAt(ctx, y + 1), x0, x1);
    return 0;
}

int CVideoEffect::EmbossmentEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    // Each pixel against its lower-right neighbour, which the top-down scan has
    // not reached yet; the last row and column of the area stay.
    const int n = (ctx->ewidth - 1) * 3;
    const int y1 = ctx->etop + ctx->eheight - 1;
    for (int y = ctx->etop; y < y1; y++)
        ReliefRow(RowAt(ctx, y) + 3 * ctx->eleft, RowAt(ctx, y + 1) + 3 * (ctx->eleft + 1), n);
    return 0;
}

int CVideoEffect::CarveEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    // Each pixel against its upper-left neighbour, rows from the bottom up so
    // that the row above still holds old values. Within a row no pixel reads
    // another of the same row, so its bytes can go in either direction. The top
    // two rows and left two columns of the area stay.
    const int n = (ctx->ewidth - 2) * 3;
    for (int y = ctx->etop + ctx->eheight - 1; y >= ctx->etop + 2; y--)
        ReliefRow(RowAt(ctx, y) + 3 * (ctx->eleft + 2), RowAt(ctx, y - 1) + 3 * (ctx->eleft + 1),
                  n);
    return 0;
}

int CVideoEffect::SideGrandEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    // v = 2 S(y, x) - S(y, x+1) - S(y+1, x) from old values, limited to
    // 0..255: a pixel darker than the mean of its two neighbours turns black.
    const int x0 = ctx->eleft;
    const int x1 = ctx->eleft + ctx->ewidth - 1;
    const int y1 = ctx->etop + ctx->eheight - 1;
    for (int y = ctx->etop; y < y1; y++)
        SideGrandRow(RowAt(ctx, y), RowAt(ctx, y + 1), x0, x1);
    return 0;
}

int CVideoEffect::SoftnessEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    // 3 x 3 mean in place, rows top to bottom and each row left to right: the
    // row above and the left neighbour already hold their new values. A frame
    // one pixel wide around the area stays.
    const int x0 = ctx->eleft + 1;
    const int x1 = ctx->eleft + ctx->ewidth - 1;
    const int y1 = ctx->etop + ctx->eheight - 1;
    if (x0 >= x1)
        return 0;
    for (int y = ctx->etop + 1; y < y1; y++)
        SoftnessRow(RowAt(ctx, y - 1), RowAt(ctx, y), RowAt(ctx, y + 1), x0, x1);
    return 0;
}
