// The compatibility helpers' lists of what an encoder takes, against what
// the installed ffmpeg prints for the same encoder (-h encoder=NAME), which
// reads them as its own FFmpeg version has them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "ffmpeg_compat.h"
#include "process_util.h"

namespace {

// "Supported KIND: a b c", or nothing for an encoder that takes any value.
template <typename T, typename End, typename Name>
std::string Line(const char *kind, const T *list, End end, Name name)
{
    if (!list)
        return "";
    std::string line = std::string("Supported ") + kind + ":";
    for (const T *p = list; !end(*p); p++)
        line += " " + name(*p);
    return line + "\n";
}

std::string OurLists(const AVCodec *codec)
{
    using namespace ffcompat;
    return Line(
               "pixel formats", EncoderPixelFormats(codec),
               [](AVPixelFormat f) { return f == AV_PIX_FMT_NONE; },
               [](AVPixelFormat f) { return std::string(av_get_pix_fmt_name(f)); }) +
           Line(
               "framerates", EncoderFrameRates(codec),
               [](AVRational r) { return r.num == 0 && r.den == 0; },
               [](AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }) +
           Line(
               "sample rates", EncoderSampleRates(codec), [](int r) { return r == 0; },
               [](int r) { return std::to_string(r); }) +
           Line(
               "sample formats", EncoderSampleFormats(codec),
               [](AVSampleFormat f) { return f == AV_SAMPLE_FMT_NONE; },
               [](AVSampleFormat f) { return std::string(av_get_sample_fmt_name(f)); }) +
           Line(
               "channel layouts", EncoderChannelLayouts(codec),
               [](const AVChannelLayout &l) { return l.nb_channels == 0; },
               [](const AVChannelLayout &l) {
                   char text[128];
                   av_channel_layout_describe(&l, text, sizeof text);
                   return std::string(text);
               });
}

// ffmpeg's lines of the same five kinds, without their indent.
std::string FfmpegLists(const std::string &encoder, const TempDir &dir)
{
    const RunResult r =
        RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-h", "encoder=" + encoder}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string lists;
    for (const char *kind :
         {"pixel formats", "framerates", "sample rates", "sample formats", "channel layouts"}) {
        const std::string label = std::string("Supported ") + kind + ":";
        for (const std::string &line : Lines(r.out)) {
            const size_t at = line.find(label);
            if (at != std::string::npos)
                lists += line.substr(at) + "\n";
        }
    }
    return lists;
}

// Encoders with each kind of list: frame rates (mpeg2video), sample rates
// and formats (libopus, ac3), channel layouts (ac3), pixel formats (all the
// video ones), and one that takes any rate (ffv1).
TEST(FfmpegCompat, EncoderListsAsTheInstalledFfmpegPrintsThem)
{
    TempDir dir;
    for (const char *name :
         {"mpeg2video", "mjpeg", "libx264", "ffv1", "libopus", "ac3", "aac", "pcm_s16le"}) {
        SCOPED_TRACE(name);
        const AVCodec *codec = avcodec_find_encoder_by_name(name);
        ASSERT_NE(codec, nullptr);
        const std::string ours = OurLists(codec);
        EXPECT_NE(ours, "");
        EXPECT_EQ(ours, FfmpegLists(name, dir));
    }
}

} // namespace
