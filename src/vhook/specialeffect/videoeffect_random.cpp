// Random effects: their pixels move or change by draws from the process-wide
// rand() generator. Only the oil painting seeds it (with the time in seconds,
// on every call); snow and fog continue its sequence from wherever it stands.
// The order of the draws is part of the result.
#include "videoeffect.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <ctime>

namespace {

uint8_t *PixelAt(const qev_video_effect_t *ctx, int y, int x)
{
    return ctx->rgb.data[0] + (static_cast<ptrdiff_t>(y) * ctx->width + x) * 3;
}

// The source may be the destination itself: all three bytes are read first.
inline void CopyPixel(uint8_t *dst, const uint8_t *src)
{
    const uint8_t b = src[0];
    const uint8_t g = src[1];
    const uint8_t r = src[2];
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
}

// How many pixels ahead the fog asks for its source lines.
constexpr int kFogLookahead = 48;

} // namespace

int CVideoEffect::Oil_PaintingEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    srand(static_cast<unsigned>(time(nullptr)));
    // Every pixel of the area less a two-pixel frame takes a neighbour up to
    // two rows and two columns away, so the source stays inside the area. In
    // place: sources above or to the left already hold their new values.
    const int y1 = ctx->etop + ctx->eheight - 2;
    const int x0 = ctx->eleft + 2;
    const int x1 = ctx->eleft + ctx->ewidth - 2;
    for (int y = ctx->etop + 2; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            // Distance then direction, horizontal then vertical: right wins
            // one remainder of three, down one.
            const int dx_size = rand() % 3;
            const int dx = rand() % 3 == 2 ? dx_size : -dx_size;
            const int dy_size = rand() % 3;
            const int dy = rand() % 3 == 1 ? dy_size : -dy_size;
            CopyPixel(PixelAt(ctx, y, x), PixelAt(ctx, y + dy, x + dx));
        }
    }
    return 0;
}

int CVideoEffect::SnowEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    // One draw per pixel of the area, painted or not; one in twenty turns white.
    const int y1 = ctx->etop + ctx->eheight;
    const int x1 = ctx->eleft + ctx->ewidth;
    for (int y = ctx->etop; y < y1; y++) {
        for (int x = ctx->eleft; x < x1; x++) {
            if (rand() % 20 == 9) {
                uint8_t *p = PixelAt(ctx, y, x);
                p[0] = 255;
                p[1] = 255;
                p[2] = 255;
            }
        }
    }
    return 0;
}

int CVideoEffect::FogEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    // Every pixel of the area takes the pixel d rows down and d columns right,
    // d = 0..14, limited to the last row and column of the whole picture. The
    // source never precedes the pixel in the scan, so it still holds its old
    // value. The picture's fields are read once: rand() is opaque to the
    // compiler, which would otherwise reload them for every pixel.
    uint8_t *const base = ctx->rgb.data[0];
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(ctx->width) * 3;
    const ptrdiff_t diagonal = pitch + 3; // one row down and one column right
    const int last_row = ctx->height - 1;
    const int last_column = ctx->width - 1;
    const int y1 = ctx->etop + ctx->eheight;
    const int x0 = ctx->eleft;
    const int x1 = ctx->eleft + ctx->ewidth;
    for (int y = ctx->etop; y < y1; y++) {
        uint8_t *row = base + y * pitch;
        // At least 14 rows above the last and 14 columns left of the last, no
        // source needs limiting: it lies d diagonal steps on. The draws keep
        // their order; only the arithmetic differs between the two loops.
        int x_free = x0;
        if (y + 14 <= last_row)
            x_free = std::min(x1, std::max(x0, last_column - 13 - kFogLookahead));
        int x = x0;
        for (; x < x_free; x++) {
            // The sources of the coming pixels lie on 15 rows, more than the
            // first-level cache holds for a wide picture, and every rand()
            // call waits for the loads before it (the generator takes a
            // lock): ask for those lines ahead of time.
            if (x % 16 == 0)
                for (int d = 0; d < 15; d++)
                    __builtin_prefetch(row + 3 * (x + kFogLookahead) + d * diagonal);
            const unsigned d = static_cast<unsigned>(rand()) % 15u;
            uint8_t *p = row + 3 * x;
            CopyPixel(p, p + d * diagonal);
        }
        for (; x < x1; x++) {
            const int d = static_cast<int>(static_cast<unsigned>(rand()) % 15u);
            const int sy = std::min(y + d, last_row);
            const int sx = std::min(x + d, last_column);
            CopyPixel(row + 3 * x, base + sy * pitch + 3 * sx);
        }
    }
    return 0;
}
