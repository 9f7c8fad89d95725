#include "videoeffect_conversion.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "videoeffect_dsp.h"

namespace {

constexpr SampleWeights kY = {kBt601Weights.by, kBt601Weights.gy, kBt601Weights.ry, 16};
constexpr SampleWeights kU = {kBt601Weights.bu, kBt601Weights.gu, kBt601Weights.ru, 128};
constexpr SampleWeights kV = {kBt601Weights.bv, kBt601Weights.gv, kBt601Weights.rv, 128};

// The sample of the rows converted one pixel at a time: the weighed sum
// shifted down 15 bits (toward minus infinity) plus the offset, modulo 256.
inline uint8_t EdgeSample(const uint8_t *p, const SampleWeights &w)
{
    return static_cast<uint8_t>(((p[0] * w.b + p[1] * w.g + p[2] * w.r) >> 15) + w.offset);
}

// Rows y and (when there) y + 1, the edge way: U and V from the first pixel
// of each pair of row y.
void EdgeRows(const uint8_t *bgr, int bgr_linesize, int width, int height, int y,
              uint8_t *const dst[3], const int dst_linesize[3])
{
    const uint8_t *row = bgr + static_cast<ptrdiff_t>(y) * bgr_linesize;
    uint8_t *u = dst[1] + static_cast<ptrdiff_t>(y / 2) * dst_linesize[1];
    uint8_t *v = dst[2] + static_cast<ptrdiff_t>(y / 2) * dst_linesize[2];
    for (int i = 0; i < width / 2; i++) {
        u[i] = EdgeSample(row + 6 * i, kU);
        v[i] = EdgeSample(row + 6 * i, kV);
    }
    for (int r = y; r < y + 2 && r < height; r++) {
        const uint8_t *p = bgr + static_cast<ptrdiff_t>(r) * bgr_linesize;
        uint8_t *out = dst[0] + static_cast<ptrdiff_t>(r) * dst_linesize[0];
        for (int x = 0; x < width; x++)
            out[x] = EdgeSample(p + 3 * x, kY);
    }
}

} // namespace

void BgrToYuv420(const uint8_t *bgr, int bgr_linesize, int width, int height, uint8_t *const dst[3],
                 const int dst_linesize[3])
{
    BgrToYuv420Rows(bgr, bgr_linesize, width, height, 0, height, dst, dst_linesize);
}

void BgrToYuv420Rows(const uint8_t *bgr, int bgr_linesize, int width, int height, int first,
                     int last, uint8_t *const dst[3], const int dst_linesize[3])
{
    const PackDsp &dsp = PackDspTable();
    // The means of a run of pairs at a time, on the stack: called band by
    // band, the conversion allocates nothing.
    constexpr int kPairsAtOnce = 1024;
    uint8_t means[3 * kPairsAtOnce];
    for (int y = first; y < last; y += 2) {
        if (y < 2 || y + 2 >= height) {
            EdgeRows(bgr, bgr_linesize, width, height, y, dst, dst_linesize);
            continue;
        }
        const uint8_t *top = bgr + static_cast<ptrdiff_t>(y) * bgr_linesize;
        const uint8_t *bottom = top + bgr_linesize;
        uint8_t *luma = dst[0] + static_cast<ptrdiff_t>(y) * dst_linesize[0];
        dsp.bgr_to_samples(top, luma, width, kY);
        dsp.bgr_to_samples(bottom, luma + dst_linesize[0], width, kY);
        uint8_t *u = dst[1] + static_cast<ptrdiff_t>(y / 2) * dst_linesize[1];
        uint8_t *v = dst[2] + static_cast<ptrdiff_t>(y / 2) * dst_linesize[2];
        for (int i = 0; i < width / 2; i += kPairsAtOnce) {
            const int pairs = std::min(kPairsAtOnce, width / 2 - i);
            dsp.bgr_pair_means(top + 6 * i, bottom + 6 * i, means, pairs);
            dsp.bgr_to_samples(means, u + i, pairs, kU);
            dsp.bgr_to_samples(means, v + i, pairs, kV);
        }
    }
}

namespace {

// The rows the checks compare: all of a short picture, else 60 to 63, as
// many as keep the height's remainder by 4, so that the last rows fall as
// the picture's do.
int CheckedRows(int height) { return height <= 63 ? height : 60 + height % 4; }

// libswscale's x86 converters read and write whole blocks of pixels, past
// the end of a row for some widths: this slack after each buffer keeps
// those bytes inside it.
constexpr size_t kSlack = 128;

// Random bytes without rand(), whose sequence the random effects own.
std::vector<uint8_t> RandomBytes(size_t n)
{
    std::vector<uint8_t> bytes(n + kSlack);
    uint32_t state = 2463534242u;
    for (uint8_t &b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// One conversion of a whole picture through libswscale; false when it gives
// none or converts fewer rows.
bool Swscale(int width, int rows, AVPixelFormat from, const uint8_t *const src[3],
             const int src_linesize[3], AVPixelFormat to, uint8_t *const dst[3],
             const int dst_linesize[3], int flags)
{
    SwsContext *sws =
        sws_getContext(width, rows, from, width, rows, to, flags, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    const uint8_t *in[4] = {src[0], src[1], src[2], nullptr};
    const int in_linesize[4] = {src_linesize[0], src_linesize[1], src_linesize[2], 0};
    uint8_t *out[4] = {dst[0], dst[1], dst[2], nullptr};
    const int out_linesize[4] = {dst_linesize[0], dst_linesize[1], dst_linesize[2], 0};
    const int written = sws_scale(sws, in, in_linesize, 0, rows, out, out_linesize);
    sws_freeContext(sws);
    return written == rows;
}

} // namespace

void YuvToBgrRows(const uint8_t *const planes[3], const int linesize[3], int width, int first,
                  int last, uint8_t *bgr, int bgr_linesize)
{
    const PackDsp &dsp = PackDspTable();
    for (int y = first; y < last; y++)
        dsp.yuv_to_bgr(planes[0] + static_cast<ptrdiff_t>(y) * linesize[0],
                       planes[1] + static_cast<ptrdiff_t>(y / 2) * linesize[1],
                       planes[2] + static_cast<ptrdiff_t>(y / 2) * linesize[2],
                       bgr + static_cast<ptrdiff_t>(y) * bgr_linesize, width, kBt601RgbWeights);
}

bool OwnWayInMatches(int width, int height, int flags)
{
    if (width <= 0 || width % 8 != 0 || height <= 0)
        return false;
    const int rows = CheckedRows(height);
    const int linesize[3] = {width, width / 2, width / 2};
    const size_t luma = static_cast<size_t>(width) * rows;
    const size_t chroma = static_cast<size_t>(width / 2) * ((rows + 1) / 2);
    const std::vector<uint8_t> yuv = RandomBytes(luma + 2 * chroma);
    const uint8_t *planes[3] = {yuv.data(), yuv.data() + luma, yuv.data() + luma + chroma};
    const int bgr_linesize = width * 3;
    const size_t bgr = static_cast<size_t>(bgr_linesize) * rows;
    std::vector<uint8_t> theirs(bgr + kSlack), ours(bgr + kSlack);
    uint8_t *their_picture[3] = {theirs.data(), nullptr, nullptr};
    const int their_linesize[3] = {bgr_linesize, 0, 0};
    if (!Swscale(width, rows, AV_PIX_FMT_YUV420P, planes, linesize, AV_PIX_FMT_BGR24, their_picture,
                 their_linesize, flags))
        return false;
    YuvToBgrRows(planes, linesize, width, 0, rows, ours.data(), bgr_linesize);
    return std::equal(ours.begin(), ours.begin() + static_cast<ptrdiff_t>(bgr), theirs.begin());
}

bool OwnConversionMatches(int width, int height, int flags)
{
    if (width <= 0 || width % 2 != 0 || height <= 0)
        return false;
    const int rows = CheckedRows(height);
    const int bgr_linesize = width * 3;
    const int linesize[3] = {width, width / 2, width / 2};
    const size_t luma = static_cast<size_t>(width) * rows;
    const size_t chroma = static_cast<size_t>(width / 2) * ((rows + 1) / 2);
    const size_t planes = luma + 2 * chroma;
    const std::vector<uint8_t> bgr = RandomBytes(static_cast<size_t>(bgr_linesize) * rows);
    std::vector<uint8_t> theirs(planes + kSlack), ours(planes + kSlack);
    const uint8_t *picture[3] = {bgr.data(), nullptr, nullptr};
    const int picture_linesize[3] = {bgr_linesize, 0, 0};
    uint8_t *their_planes[3] = {theirs.data(), theirs.data() + luma, theirs.data() + luma + chroma};
    if (!Swscale(width, rows, AV_PIX_FMT_BGR24, picture, picture_linesize, AV_PIX_FMT_YUV420P,
                 their_planes, linesize, flags))
        return false;
    uint8_t *our_planes[3] = {ours.data(), ours.data() + luma, ours.data() + luma + chroma};
    BgrToYuv420(bgr.data(), bgr_linesize, width, rows, our_planes, linesize);
    return std::equal(ours.begin(), ours.begin() + static_cast<ptrdiff_t>(planes), theirs.begin());
}
