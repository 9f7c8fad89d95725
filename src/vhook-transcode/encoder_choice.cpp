#include "encoder_choice.h"

#include "messages.h"

namespace {

// How the messages name a media type and its option.
struct MediaWords {
    const char *media;        // "audio"
    const char *option;       // "-c:a"
    const char *leave_it_out; // what else the user can do without a default encoder
};

MediaWords WordsFor(AVMediaType type)
{
    if (type == AVMEDIA_TYPE_AUDIO)
        return {"audio", "-c:a", ", or leave the audio out with -an"};
    return {"video", "-c:v", ""};
}

// The encoder of that name, or else the encoder of the codec of that name.
const AVCodec *EncoderNamed(const std::string &name)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec)
        return codec;
    const AVCodecDescriptor *desc = avcodec_descriptor_get_by_name(name.c_str());
    return desc ? avcodec_find_encoder(desc->id) : nullptr;
}

} // namespace

const AVCodec *ChooseEncoder(AVMediaType type, const std::string &codec_name,
                             const AVOutputFormat *format, const std::string &file_name)
{
    const MediaWords words = WordsFor(type);
    const AVCodec *codec = nullptr;
    if (!codec_name.empty()) {
        codec = EncoderNamed(codec_name);
        if (!codec || codec->type != type) {
            Error("unknown %s encoder '%s'", words.media, codec_name.c_str());
            return nullptr;
        }
    } else {
        const AVCodecID id = av_guess_codec(
            format, nullptr, file_name.empty() ? nullptr : file_name.c_str(), nullptr, type);
        codec = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(id) : nullptr;
        if (!codec) {
            Error("the output format %s has no default %s encoder; choose one with %s%s",
                  format->name, words.media, words.option, words.leave_it_out);
            return nullptr;
        }
    }
    if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
        Error("the output format %s cannot hold %s %s; choose another %s or format", format->name,
              avcodec_get_name(codec->id), words.media, words.option);
        return nullptr;
    }
    return codec;
}
