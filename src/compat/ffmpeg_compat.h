// The one place that knows which FFmpeg the code is built with. Everything
// that differs between the FFmpeg versions the project supports goes
// through a helper here, so that no other file names a version.
//
// The versions, by their libraries' numbers (LIBxxx_VERSION_INT):
//
//   FFmpeg  libavutil  libavcodec  libavformat  libswscale  libswresample
//   5.1     57.28.100  59.37.100   59.27.100    6.7.100     4.7.100
//   6.1     58.29.100  60.31.102   60.16.100    7.5.100     4.12.100
//   7.1     59.39.100  61.19.100   61.7.100     8.3.100     5.3.100
//   9.0.2   61.1.102   63.1.102    63.1.102     10.1.102    7.1.102
//
// (a point release raises the last number only.)
// Each threshold below is the version that brought the change, from
// FFmpeg's list of API changes (doc/APIchanges).
#pragma once

#include <cstdint> // before FFmpeg's headers, which need UINT64_C
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavdevice/version.h>
#include <libavformat/version.h>
#include <libavutil/avutil.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace ffcompat {

// libavcodec 61.13.100 (FFmpeg 7.1) asks an encoder for the values it takes
// through avcodec_get_supported_config and deprecates the AVCodec lists that
// said so before; FFmpeg 8 removes them.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
#define FFCOMPAT_SUPPORTED_CONFIG 1
#else
#define FFCOMPAT_SUPPORTED_CONFIG 0
#endif

#if FFCOMPAT_SUPPORTED_CONFIG
// The encoder's list for config at the default settings (normal standard
// compliance), ended as the old AVCodec list was; null: it takes any value
// (or cannot say).
template <typename T> const T *SupportedConfig(const AVCodec *codec, AVCodecConfig config)
{
    const void *list = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, config, 0, &list, nullptr) < 0)
        return nullptr;
    return static_cast<const T *>(list);
}
#endif

// The pixel formats the encoder takes, ended by AV_PIX_FMT_NONE; null: any.
inline const AVPixelFormat *EncoderPixelFormats(const AVCodec *codec)
{
#if FFCOMPAT_SUPPORTED_CONFIG
    return SupportedConfig<AVPixelFormat>(codec, AV_CODEC_CONFIG_PIX_FORMAT);
#else
    return codec->pix_fmts;
#endif
}

// The frame rates the encoder takes, ended by {0, 0}; null: any.
inline const AVRational *EncoderFrameRates(const AVCodec *codec)
{
#if FFCOMPAT_SUPPORTED_CONFIG
    return SupportedConfig<AVRational>(codec, AV_CODEC_CONFIG_FRAME_RATE);
#else
    return codec->supported_framerates;
#endif
}

// The sample rates the encoder takes, ended by 0; null: any.
inline const int *EncoderSampleRates(const AVCodec *codec)
{
#if FFCOMPAT_SUPPORTED_CONFIG
    return SupportedConfig<int>(codec, AV_CODEC_CONFIG_SAMPLE_RATE);
#else
    return codec->supported_samplerates;
#endif
}

// The sample formats the encoder takes, ended by AV_SAMPLE_FMT_NONE; null: any.
inline const AVSampleFormat *EncoderSampleFormats(const AVCodec *codec)
{
#if FFCOMPAT_SUPPORTED_CONFIG
    return SupportedConfig<AVSampleFormat>(codec, AV_CODEC_CONFIG_SAMPLE_FORMAT);
#else
    return codec->sample_fmts;
#endif
}

// The channel layouts the encoder takes, ended by one of no channels; null: any.
inline const AVChannelLayout *EncoderChannelLayouts(const AVCodec *codec)
{
#if FFCOMPAT_SUPPORTED_CONFIG
    return SupportedConfig<AVChannelLayout>(codec, AV_CODEC_CONFIG_CHANNEL_LAYOUT);
#else
    return codec->ch_layouts;
#endif
}

// How ffmpeg times the video of an output given its own rate (-r) and no
// -fps_mode. From FFmpeg 6 (libavformat 60) on, -r makes the output
// constant-rate, with frames duplicated and dropped, whatever the muxer.
// Before, only muxers without variable-rate support were: AVI and the
// variable-rate ones kept their gaps, and those that store no timestamps
// passed the frames through.
constexpr bool kOutputRateAlwaysConstant = LIBAVFORMAT_VERSION_MAJOR >= 60;

// The versions the code is built with, as LIBxxx_VERSION_INT, to set beside
// those of the libraries it runs with.
struct BuiltVersions {
    unsigned avutil = LIBAVUTIL_VERSION_INT;
    unsigned avcodec = LIBAVCODEC_VERSION_INT;
    unsigned avformat = LIBAVFORMAT_VERSION_INT;
    unsigned avdevice = LIBAVDEVICE_VERSION_INT;
    unsigned swscale = LIBSWSCALE_VERSION_INT;
    unsigned swresample = LIBSWRESAMPLE_VERSION_INT;
};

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
