// Brightness, contrast and saturation, adjusted in place in the planes of a
// YUV 4:2:0 frame. Luma is scaled about 16 in single precision, chroma about
// 128 in integer arithmetic.
//
// The loops are plain so that GCC vectorises them at -O3; each is built for
// AVX2 and for the baseline, and the processor picks one at load time. Both
// give the very bytes of the formulas: there is no fused multiply-add
// (-ffp-contract=off) and every operation is the one the formula names.
#include "videoeffect.h"

#include <algorithm>
#include <cstddef>

namespace {

// Contrast and saturation value -> factor, at most 200, no lower limit.
// Computed in 64 bits so that out-of-range settings cannot overflow.
int Factor(int value)
{
    return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(value) + 100, 200));
}

__attribute__((target_clones("avx2", "default"))) void LumaRows(uint8_t *plane, int width,
                                                                int height, int linesize,
                                                                float brightness, float k)
{
    for (int y = 0; y < height; y++) {
        uint8_t *row = plane + static_cast<ptrdiff_t>(linesize) * y;
        for (int x = 0; x < width; x++) {
            float t = static_cast<float>(row[x] - 16) * k;
            t = t + brightness;
            t = t + 16.0f;
            // Clamping before the truncation gives the same byte as clamping
            // the truncated value, and keeps the conversion in range.
            t = std::min(std::max(t, 0.0f), 255.0f);
            row[x] = static_cast<uint8_t>(static_cast<int>(t));
        }
    }
}

// One chroma sample: e = ((P * d) / 100 + 50) / 100 with d = s - 128, both
// divisions truncating toward zero, then limited to a byte about 128. Int is
// the type the products are formed in.
template <typename Int> inline uint8_t AdjustChroma(uint8_t s, Int product)
{
    const Int d = s - 128;
    const Int q = (product * d) / 100;
    const Int e = (q + 50) / 100;
    return static_cast<uint8_t>(std::min<Int>(std::max<Int>(e + 128, 0), 255));
}

template <typename Int>
inline void ChromaRowsOf(uint8_t *u, uint8_t *v, int width, int height, int linesize, Int product)
{
    for (int y = 0; y < height; y++) {
        uint8_t *urow = u + static_cast<ptrdiff_t>(linesize) * y;
        uint8_t *vrow = v + static_cast<ptrdiff_t>(linesize) * y;
        for (int x = 0; x < width; x++)
            urow[x] = AdjustChroma<Int>(urow[x], product);
        for (int x = 0; x < width; x++)
            vrow[x] = AdjustChroma<Int>(vrow[x], product);
    }
}

// Products of the factors up to 2^24 in magnitude keep P * d inside 32 bits
// (every setting in range gives at most 40000); larger ones, which have no
// meaningful result, are formed in 64 bits so that nothing overflows.
__attribute__((target_clones("avx2", "default"))) void ChromaRows(uint8_t *u, uint8_t *v,
                                                                  int width, int height,
                                                                  int linesize, int product)
{
    if (product >= -(1 << 24) && product <= (1 << 24))
        ChromaRowsOf<int32_t>(u, v, width, height, linesize, product);
    else
        ChromaRowsOf<int64_t>(u, v, width, height, linesize, product);
}

} // namespace

void CVideoEffect::ConvertY(uint8_t *plane, int width, int height, int linesize, int brightness,
                            int factor)
{
    if (linesize <= 0)
        return;
    const float k = static_cast<float>(factor) / 100.0f;
    LumaRows(plane, width, height, linesize, static_cast<float>(brightness), k);
}

void CVideoEffect::ConvertUV(uint8_t *u, uint8_t *v, int width, int height, int linesize,
                             int factor1, int factor2)
{
    if (linesize <= 0)
        return;
    // The product wraps as a 32-bit int would; only its value matters here.
    const int product = static_cast<int>(static_cast<uint32_t>(factor1) *
                                          static_cast<uint32_t>(factor2));
    ChromaRows(u, v, width, height, linesize, product);
}

int CVideoEffect::YUVColorAdjust(qev_video_effect_t *ctx, AVPicture *picture)
{
    if (!ctx || !picture || !picture->data[0] || !picture->data[1] || !picture->data[2])
        return -1;
    if (ctx->width < 0 || ctx->height < 0)
        return -1;
    const int contrast = Factor(ctx->contrast);
    const int saturation = Factor(ctx->saturation);
    if (ctx->brightness != 0 || contrast != 100)
        ConvertY(picture->data[0], ctx->width, ctx->height, picture->linesize[0], ctx->brightness,
                 contrast);
    if (contrast != 100 || saturation != 100)
        ConvertUV(picture->data[1], picture->data[2], ctx->width / 2, ctx->height / 2,
                  picture->linesize[1], contrast, saturation);
    return 0;
}
