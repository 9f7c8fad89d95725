// Choosing an output stream's encoder, the same way for audio and video.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// The encoder of media type type (audio or video) for format: codec_name (an
// encoder's or a codec's name, from -c:a or -c:v), or, if it is empty, the
// one ffmpeg chooses for the format and file name (av_guess_codec). It must
// be of that type and the format must be able to hold it. Returns null
// after writing the message.
const AVCodec *ChooseEncoder(AVMediaType type, const std::string &codec_name,
                             const AVOutputFormat *format, const std::string &file_name);
