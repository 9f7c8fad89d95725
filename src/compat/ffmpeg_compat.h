// The one place that knows which FFmpeg the code is built with. Everything
// that differs between the FFmpeg versions the project supports goes
// through a helper here, so that no other file names a version.
#pragma once

#include <cstdint> // before FFmpeg's headers, which need UINT64_C
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace ffcompat {

// libavformat 60.15.100 (FFmpeg 6.1) moves a stream's side data into its
// codec parameters (coded_side_data) and deprecates AVStream's own; FFmpeg
// 7 removes it.
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
#define FFCOMPAT_CODECPAR_SIDE_DATA 1
#else
#define FFCOMPAT_CODECPAR_SIDE_DATA 0
#endif

// The stream's display matrix (nine int32_t, as av_display_rotation_get
// reads them), or null where it has none.
inline const int32_t *StreamDisplayMatrix(const AVStream *st)
{
#if FFCOMPAT_CODECPAR_SIDE_DATA
    const AVPacketSideData *sd = av_packet_side_data_get(
        st->codecpar->coded_side_data, st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    if (!sd || sd->size < 9 * sizeof(int32_t))
        return nullptr;
    return reinterpret_cast<const int32_t *>(sd->data);
#else
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return nullptr;
    return reinterpret_cast<const int32_t *>(data);
#endif
}

// Gives an output stream the display matrix, for the muxer to write; after
// its codec parameters are filled from the encoder, which resets them.
// Returns false when memory runs out.
inline bool SetStreamDisplayMatrix(AVStream *st, const int32_t *matrix)
{
    const size_t size = 9 * sizeof(int32_t);
#if FFCOMPAT_CODECPAR_SIDE_DATA
    AVPacketSideData *sd =
        av_packet_side_data_new(&st->codecpar->coded_side_data, &st->codecpar->nb_coded_side_data,
                                AV_PKT_DATA_DISPLAYMATRIX, size, 0);
    uint8_t *data = sd ? sd->data : nullptr;
#else
    uint8_t *data = av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, size);
#endif
    if (!data)
        return false;
    memcpy(data, matrix, size);
    return true;
}

} // namespace ffcompat
