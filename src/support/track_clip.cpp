/*
 * Renders a synthetic video whose object position is known exactly, and reads and writes the list
 * of those positions. MakeTrackClip checks the options, loads three photographs, then for each
 * frame composes an RGB picture, passes it to ClipWriter for encoding and muxing, and records the
 * box. Drawing and recorded truth both come from TrackClipTruth, a pure function of options and
 * time, so they cannot drift apart. Noise is the one thing that carries state from frame to frame,
 * so frames must be rendered in order. Errors travel as strings, empty meaning success.
 */
#include "track_clip.h"

#include "padded_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// The astronaut's head in astronaut.png (512 x 512), and the part of
// chelsea.png that covers it during the occlusion.
constexpr int kFaceX = 150, kFaceY = 10, kFaceW = 160, kFaceH = 190;
constexpr int kOccluderX = 100, kOccluderY = 40, kOccluderW = 120, kOccluderH = 240;
// Sub-frames averaged into one frame for motion blur.
constexpr int kBlurSamples = 5;
// Standard deviation of the noise, in 8-bit levels.
constexpr int kNoiseSigma = 6;

// Packed RGB24 without row padding: pixel (x, y) starts at byte (y * width + x) * 3.
struct Image {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
};

std::string AvError(const std::string &what, int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof(buf));
    return what + ": " + buf;
}

// Rounds halves towards positive infinity for negative values too: -2.5 becomes -2, where
// std::lround gives -3. Boxes left of or above the frame therefore round the same way as those
// inside it.
int RoundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Eases from 0 at a to 1 at b with zero slope at both ends, and stays flat outside; a must be less
// than b. SmoothStep(0.15, 0.4, 0.275) has x = 0.5 and gives 0.5.
double SmoothStep(double a, double b, double u)
{
    const double x = std::clamp((u - a) / (b - a), 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

// Bilinear sample of channel c at (x, y) of the sub-image (ox, oy, w, h) of
// img, positions clamped to the sub-image.
double Sample(const Image &img, int ox, int oy, int w, int h, double x, double y, int c)
{
    x = std::clamp(x, 0.0, w - 1.0);
    y = std::clamp(y, 0.0, h - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // On the last column or row the neighbour is the pixel itself, so reads never leave the
    // sub-image and pick up the photograph around the patch.
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) {
        return img.rgb[(static_cast<size_t>(oy + py) * img.width + ox + px) * 3 + c];
    };
    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// Draws the sub-image (ox, oy, w, h) of src scaled to the box (bx, by, bw, bh)
// into dst (a frame of width x height), times gain, clipped to the frame.
void DrawScaled(const Image &src, int ox, int oy, int w, int h, int bx, int by, int bw, int bh,
                double gain, Image *dst)
{
    const double sx = static_cast<double>(w) / bw, sy = static_cast<double>(h) / bh;
    // The loops cover only the overlap of box and frame, so a box wholly outside draws nothing.
    for (int y = std::max(by, 0); y < std::min(by + bh, dst->height); y++) {
        // Maps pixel centres to pixel centres. Shrinking 160 source pixels to 80 puts the first
        // output pixel at 0.5 * 2 - 0.5 = 0.5, midway between source pixels 0 and 1; without the
        // half-pixel terms the patch would shift against its true box.
        const double v = (y - by + 0.5) * sy - 0.5;
        for (int x = std::max(bx, 0); x < std::min(bx + bw, dst->width); x++) {
            const double u = (x - bx + 0.5) * sx - 0.5;
            unsigned char *out = &dst->rgb[(static_cast<size_t>(y) * dst->width + x) * 3];
            for (int c = 0; c < 3; c++) {
                const double value = Sample(src, ox, oy, w, h, u, v, c) * gain;
                out[c] = static_cast<unsigned char>(std::clamp(RoundHalfUp(value), 0, 255));
            }
        }
    }
}

std::string CheckSize(const Image &img, const std::string &name, int min_w, int min_h)
{
    if (img.width < min_w || img.height < min_h)
        return name + " is " + std::to_string(img.width) + "x" + std::to_string(img.height) +
               ", smaller than expected (" + std::to_string(min_w) + "x" + std::to_string(min_h) +
               ")";
    return "";
}

struct Photos {
    Image face_source, background, occluder_source;
};

// The face and occluder photographs are checked against their crop rectangles, because Sample
// indexes the pixels without a bounds check of its own. An empty photo_dir means the current
// directory.
std::string LoadPhotos(const TrackClipOptions &o, Photos *p)
{
    const std::string dir = o.photo_dir.empty() ? "." : o.photo_dir;
    Image raw;
    std::string error;
    if (!(error = ReadPngRgb24(dir + "/astronaut.png", &p->face_source.rgb, &p->face_source.width,
                               &p->face_source.height))
             .empty() ||
        !(error = CheckSize(p->face_source, "astronaut.png", kFaceX + kFaceW, kFaceY + kFaceH))
             .empty())
        return error;
    if (!(error = ReadPngRgb24(dir + "/chelsea.png", &p->occluder_source.rgb,
                               &p->occluder_source.width, &p->occluder_source.height))
             .empty() ||
        !(error = CheckSize(p->occluder_source, "chelsea.png", kOccluderX + kOccluderW,
                            kOccluderY + kOccluderH))
             .empty())
        return error;
    // This photograph needs no size check: the whole of it is stretched to the frame, once, so
    // that RenderFrame can simply copy the result.
    if (!(error = ReadPngRgb24(dir + "/coffee.png", &raw.rgb, &raw.width, &raw.height)).empty())
        return error;
    p->background.width = o.width;
    p->background.height = o.height;
    p->background.rgb.assign(static_cast<size_t>(o.width) * o.height * 3, 0);
    DrawScaled(raw, 0, 0, raw.width, raw.height, 0, 0, o.width, o.height, 1.0, &p->background);
    return "";
}

// Deterministic noise, the same on every platform: the sum of four uniform
// bytes (nearly normal), scaled to kNoiseSigma.
struct Noise {
    // State of a xorshift generator. It must start nonzero, since zero maps to itself and would
    // give the same value for ever.
    uint32_t state;
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Four bytes average 4 * 127.5 = 510, which is subtracted to centre the noise on zero. The
    // largest sum, 1020, gives 510 * 6 / 148 = 20, so results lie within -20 to 20.
    int Sample()
    {
        const uint32_t r = Next();
        const int sum =
            static_cast<int>((r & 255) + ((r >> 8) & 255) + ((r >> 16) & 255) + ((r >> 24) & 255));
        // The sum's standard deviation is 147.8.
        return (sum - 510) * kNoiseSigma / 148;
    }
};

// A sine with a period of 3 seconds that swings between 0.7 and 1.3; it is applied to the patch
// alone.
double Gain(const TrackClipOptions &o, double t)
{
    return o.brightness ? 1.0 + 0.3 * std::sin(2 * kPi * t / 3.0) : 1.0;
}

// The window is half open and centred at 60 % of the clip: for 3 seconds it runs from about 1.6 s
// to 2.0 s.
bool Occluded(const TrackClipOptions &o, double t)
{
    const double middle = 0.6 * o.seconds;
    return o.occlusion && t >= middle - 0.2 && t < middle + 0.2;
}

// The order of the steps matters: the moving patch is averaged first, then the occluder is drawn
// sharp on top, and noise goes last so that it covers patch, occluder and background alike. sum
// and frame are scratch storage reused between calls; sum must have one entry per background byte.
void RenderFrame(const TrackClipOptions &o, const Photos &p, double t, Noise *noise,
                 std::vector<uint16_t> *sum, Image *frame)
{
    const int samples = o.blur ? kBlurSamples : 1;
    std::fill(sum->begin(), sum->end(), 0);
    for (int i = 0; i < samples; i++) {
        // Spreads the samples evenly over one frame interval centred on t: five samples lie at
        // -0.5, -0.25, 0, 0.25 and 0.5 intervals. The recorded box at t is thus the middle of the
        // blur. A single sample is handled apart because samples - 1 would be a zero divisor.
        const double ts = samples == 1 ? t : t + (i / (samples - 1.0) - 0.5) / o.fps;
        const TruthBox box = TrackClipTruth(o, ts);
        *frame = p.background;
        DrawScaled(p.face_source, kFaceX, kFaceY, kFaceW, kFaceH, box.x, box.y, box.w, box.h,
                   Gain(o, ts), frame);
        // Five samples of at most 255 add up to 1275, well within 16 bits.
        for (size_t k = 0; k < sum->size(); k++)
            (*sum)[k] += frame->rgb[k];
    }
    // Adding half the divisor rounds to nearest: a sum of 1003 over 5 samples gives 1005 / 5 =
    // 201.
    for (size_t k = 0; k < sum->size(); k++)
        frame->rgb[k] = static_cast<unsigned char>(((*sum)[k] + samples / 2) / samples);
    if (Occluded(o, t)) {
        const TruthBox box = TrackClipTruth(o, t);
        // Covers the left two fifths of the patch and sticks out by a tenth of its height above
        // and below: a box 190 high gets an occluder 228 high that starts 19 pixels above it.
        DrawScaled(p.occluder_source, kOccluderX, kOccluderY, kOccluderW, kOccluderH, box.x,
                   box.y - box.h / 10, box.w * 2 / 5, box.h * 6 / 5, 1.0, frame);
    }
    // One noise value is drawn per colour byte, so the generator's state after a frame depends on
    // the frame size.
    if (o.noise)
        for (unsigned char &v : frame->rgb)
            v = static_cast<unsigned char>(std::clamp(v + noise->Sample(), 0, 255));
}

// The encoder and the muxer of the clip.
class ClipWriter {
public:
    // Also cleans up after an Open that stopped half way: members not reached are still null,
    // which these free functions accept. The output file is closed first because freeing the muxer
    // does not close it.
    ~ClipWriter()
    {
        if (muxer_ && !(muxer_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&muxer_->pb);
        avformat_free_context(muxer_);
        avcodec_free_context(&enc_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        sws_freeContext(sws_);
        av_free(rgb_buffer_);
    }

    std::string Open(const TrackClipOptions &o, const std::string &path)
    {
        const AVCodec *codec = nullptr;
        // An encoder asked for by name has no fallback; only an empty name tries libx264 and then
        // MPEG-4.
        if (!o.codec.empty() && !(codec = avcodec_find_encoder_by_name(o.codec.c_str())))
            return "this libavcodec has no encoder " + o.codec;
        if (!codec && !(codec = avcodec_find_encoder_by_name("libx264")))
            codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!codec)
            return "this libavcodec has neither libx264 nor an MPEG-4 encoder";
        int ret = avformat_alloc_output_context2(&muxer_, nullptr, nullptr, path.c_str());
        if (ret < 0)
            return AvError("cannot make a container for " + path, ret);
        enc_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        AVStream *stream = avformat_new_stream(muxer_, nullptr);
        if (!enc_ || !frame_ || !packet_ || !stream)
            return "out of memory";
        enc_->width = o.width;
        enc_->height = o.height;
        enc_->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one frame, which lets Write use the frame number as the timestamp.
        enc_->time_base = AVRational{1, o.fps};
        enc_->framerate = AVRational{o.fps, 1};
        enc_->gop_size = o.fps;
        // One thread: the clips are also made inside the sanitizer builds'
        // tests, where an encoder's own threads are not instrumented.
        enc_->thread_count = 1;
        // Some containers keep the codec headers once in the file header instead of in the stream.
        // The encoder must know this before it is opened.
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER)
            enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Both branches ask for constant quality rather than a bit rate. The preset and crf
        // options are private to libx264, while the other encoders take a fixed quantiser of 2,
        // expressed in lambda units.
        if (std::string(codec->name) == "libx264") {
            av_opt_set(enc_->priv_data, "preset", "veryfast", 0);
            av_opt_set(enc_->priv_data, "crf", "16", 0);
        } else {
            enc_->flags |= AV_CODEC_FLAG_QSCALE;
            enc_->global_quality = FF_QP2LAMBDA * 2;
        }
        if ((ret = avcodec_open2(enc_, codec, nullptr)) < 0)
            return AvError(std::string("cannot open the encoder ") + codec->name, ret);
        // Copied only after opening, because the encoder fills in its extradata then and the muxer
        // needs it for the header.
        if ((ret = avcodec_parameters_from_context(stream->codecpar, enc_)) < 0)
            return AvError("cannot describe the stream", ret);
        // Only a request: writing the header may replace it with the container's own time base, so
        // Send converts timestamps.
        stream->time_base = enc_->time_base;
        if (!(muxer_->oformat->flags & AVFMT_NOFILE) &&
            (ret = avio_open(&muxer_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
            return AvError("cannot create " + path, ret);
        if ((ret = avformat_write_header(muxer_, nullptr)) < 0)
            return AvError("cannot write the header of " + path, ret);
        // Format and size must be set before av_frame_get_buffer, which works out the planes from
        // them.
        frame_->format = enc_->pix_fmt;
        frame_->width = o.width;
        frame_->height = o.height;
        if ((ret = av_frame_get_buffer(frame_, 0)) < 0)
            return AvError("cannot allocate a frame", ret);
        rgb_buffer_ = AllocPaddedPicture(AV_PIX_FMT_RGB24, o.width, o.height, rgb_, rgb_linesize_);
        sws_ = sws_getContext(o.width, o.height, AV_PIX_FMT_RGB24, o.width, o.height, enc_->pix_fmt,
                              SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!rgb_buffer_ || !sws_)
            return "cannot make an RGB to YUV conversion";
        return "";
    }

    // The picture must have the size given to Open, since the conversion and both buffers were
    // made for it. pts counts frames and must increase from call to call.
    std::string Write(const Image &picture, int64_t pts)
    {
        // Copied row by row because the padded picture's rows may be longer than width * 3 bytes.
        for (int y = 0; y < picture.height; y++)
            std::copy_n(&picture.rgb[static_cast<size_t>(y) * picture.width * 3], picture.width * 3,
                        rgb_[0] + static_cast<size_t>(y) * rgb_linesize_[0]);
        // The encoder may still hold a reference to the previous picture's buffer; this gives the
        // frame a new one in that case, so that the conversion does not overwrite a picture still
        // being encoded.
        int ret = av_frame_make_writable(frame_);
        if (ret < 0)
            return AvError("cannot write a frame", ret);
        sws_scale(sws_, rgb_, rgb_linesize_, 0, picture.height, frame_->data, frame_->linesize);
        frame_->pts = pts;
        return Send(frame_);
    }

    // Call once, after the last Write: the null frame drains the packets the encoder holds back,
    // and they must reach the muxer before the trailer.
    std::string Finish()
    {
        std::string error = Send(nullptr);
        if (!error.empty())
            return error;
        const int ret = av_write_trailer(muxer_);
        return ret < 0 ? AvError("cannot finish the clip", ret) : "";
    }

private:
    std::string Send(AVFrame *frame)
    {
        int ret = avcodec_send_frame(enc_, frame);
        if (ret < 0)
            return AvError("encoding failed", ret);
        // A frame may yield no packet or several, so the loop runs until the encoder has none
        // left. The muxer takes over each packet's data and leaves packet_ blank for the next
        // round.
        while ((ret = avcodec_receive_packet(enc_, packet_)) >= 0) {
            // Frame 3 at 25 fps becomes 120 in a container that counts milliseconds.
            av_packet_rescale_ts(packet_, enc_->time_base, muxer_->streams[0]->time_base);
            packet_->stream_index = 0;
            if ((ret = av_interleaved_write_frame(muxer_, packet_)) < 0)
                return AvError("cannot write the clip", ret);
        }
        // EAGAIN means that the encoder wants another frame and EOF that it is drained; both are
        // normal ends of the loop.
        return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? "" : AvError("encoding failed", ret);
    }

    AVFormatContext *muxer_ = nullptr;
    AVCodecContext *enc_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *sws_ = nullptr;
    // The allocation to free; rgb_ and rgb_linesize_ describe the picture inside it.
    uint8_t *rgb_buffer_ = nullptr;
    uint8_t *rgb_[4] = {};
    int rgb_linesize_[4] = {};
};

std::string CheckOptions(const TrackClipOptions &o)
{
    // Even sizes let every 4:2:0 chroma sample cover a full 2x2 block of pixels.
    if (o.width < 320 || o.height < 240 || o.width % 2 || o.height % 2 || o.width > 4096 ||
        o.height > 4096)
        return "the frame size must be even, from 320x240 to 4096x4096";
    if (o.fps < 1 || o.fps > 120)
        return "the frame rate must be from 1 to 120";
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(o.seconds > 0 && o.seconds <= 600))
        return "the length must be more than 0 and at most 600 seconds";
    return "";
}

} // namespace

// For 1280x720 with the default options, t = 0 gives a 160x190 box centred at (640, 441.3), so x =
// 560 and y = 346. The time may be slightly negative, as it is for the first blur samples.
TruthBox TrackClipTruth(const TrackClipOptions &o, double t)
{
    // The patch has its native size in a frame 1280 wide and scales with the width: at 320 it is
    // 40 pixels wide before the scale change.
    const double base_w = o.width * kFaceW / 1280.0;
    const double base_h = base_w * kFaceH / kFaceW;
    const double s = o.scale ? 1.0 + 0.25 * std::sin(2 * kPi * t / 2.5) : 1.0;
    double cx, cy;
    if (o.leave) {
        // Out to the right until the patch is wholly outside, a while
        // there, and back.
        const double u = t / o.seconds;
        // Rises from 0 to 1 between 15 % and 40 % of the clip, stays at 1 until 60 % and is back
        // at 0 by 85 %.
        const double out = SmoothStep(0.15, 0.4, u) - SmoothStep(0.6, 0.85, u);
        // Fully out, the centre lies 1.5 patch widths beyond the right edge. Even at the largest
        // scale half the patch is only 0.625 widths, so nothing remains visible.
        cx = o.width / 2.0 + (o.width / 2.0 + 1.5 * base_w) * out;
        cy = o.height / 2.0 + 0.1 * o.height * std::sin(2 * kPi * t / 4.0);
    } else {
        cx = o.width / 2.0 + 0.28 * o.width * std::sin(2 * kPi * t / 6.0);
        cy = o.height / 2.0 + 0.2 * o.height * std::sin(2 * kPi * t / 4.5 + 0.6);
    }
    TruthBox box;
    box.time = t;
    box.w = RoundHalfUp(base_w * s);
    box.h = RoundHalfUp(base_h * s);
    // The corner is taken from the rounded size, which keeps the integer box within half a pixel
    // of the true centre.
    box.x = RoundHalfUp(cx - box.w / 2.0);
    box.y = RoundHalfUp(cy - box.h / 2.0);
    return box;
}

std::string MakeTrackClip(const TrackClipOptions &o, const std::string &path,
                          std::vector<TruthBox> *truth)
{
    std::string error = CheckOptions(o);
    Photos photos;
    if (!error.empty() || !(error = LoadPhotos(o, &photos)).empty())
        return error;
    ClipWriter writer;
    if (!(error = writer.Open(o, path)).empty()) {
        std::remove(path.c_str());
        return error;
    }
    // At least one frame is made: 0.01 s at 25 fps would round to none.
    const int frames = std::max(1, static_cast<int>(std::lround(o.seconds * o.fps)));
    // A seed of 0 is replaced by 1 because the generator cannot leave a zero state.
    Noise noise{o.seed ? o.seed : 1};
    std::vector<uint16_t> sum(photos.background.rgb.size());
    Image frame;
    // Cleared only once the writer is open, so earlier failures leave the caller's list as it was.
    // A failure while writing leaves the boxes up to and including the failed frame.
    if (truth)
        truth->clear();
    for (int n = 0; n < frames && error.empty(); n++) {
        // Computed from the frame number rather than summed up, so rounding errors do not build up
        // over a long clip.
        const double t = static_cast<double>(n) / o.fps;
        RenderFrame(o, photos, t, &noise, &sum, &frame);
        error = writer.Write(frame, n);
        if (truth)
            truth->push_back(TrackClipTruth(o, t));
    }
    if (error.empty())
        error = writer.Finish();
    if (!error.empty())
        std::remove(path.c_str());
    return error;
}

std::string WriteTruthFile(const std::string &path, const TrackClipOptions &o,
                           const std::vector<TruthBox> &truth)
{
    std::ofstream out(path);
    if (!out)
        return "cannot create " + path;
    out << "# make-track-clip " << o.width << "x" << o.height << " " << o.fps << " fps "
        << o.seconds << " s:" << (o.scale ? " scale" : "") << (o.brightness ? " brightness" : "")
        << (o.blur ? " blur" : "") << (o.noise ? " noise" : "") << (o.occlusion ? " occlusion" : "")
        << (o.leave ? " leave" : "") << "\n"
        << "# the true box of every frame: TIME X Y W H (may lie outside the frame)\n";
    char line[96];
    for (const TruthBox &b : truth) {
        std::snprintf(line, sizeof(line), "%.6f %d %d %d %d\n", b.time, b.x, b.y, b.w, b.h);
        out << line;
    }
    // Closing flushes the buffer, so the check after it also catches write errors that appear only
    // then.
    out.close();
    if (!out) {
        std::remove(path.c_str());
        return "cannot write " + path;
    }
    return "";
}

// Stops at the first malformed line and leaves the boxes read so far in truth. Text after the
// fifth number on a line is ignored.
std::string ReadTruthFile(const std::string &path, std::vector<TruthBox> *truth)
{
    std::ifstream in(path);
    if (!in)
        return "cannot open " + path;
    truth->clear();
    std::string line;
    // Counts comment and blank lines as well, so the number in the message is the line's place in
    // the file.
    for (int number = 1; std::getline(in, line); number++) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        TruthBox b;
        if (!(fields >> b.time >> b.x >> b.y >> b.w >> b.h))
            return path + ":" + std::to_string(number) + ": expected TIME X Y W H";
        truth->push_back(b);
    }
    return "";
}

std::string ReadPngRgb24(const std::string &path, std::vector<unsigned char> *rgb, int *width,
                         int *height)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open " + path;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (!codec)
        return "this libavcodec has no PNG decoder";
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::string error;
    int ret = 0;
    // This and the variables below are declared before the first goto, since a jump to done may
    // not skip an initialisation. The null values make the cleanup harmless when it is reached
    // early.
    SwsContext *sws = nullptr;
    uint8_t *dst[4];
    int dst_linesize[4];
    uint8_t *buffer = nullptr;
    if (!dec || !packet || !frame || av_new_packet(packet, static_cast<int>(bytes.size())) < 0) {
        error = "out of memory";
        goto done;
    }
    // The packet's own buffer has the zeroed padding after the data that libavcodec's decoders may
    // read into; the vector has none.
    std::copy(bytes.begin(), bytes.end(), packet->data);
    if ((ret = avcodec_open2(dec, codec, nullptr)) < 0 ||
        (ret = avcodec_send_packet(dec, packet)) < 0 ||
        (ret = avcodec_receive_frame(dec, frame)) < 0) {
        error = AvError(path + " is not a PNG picture that libavcodec reads", ret);
        goto done;
    }
    // The size stays the same, so only the pixel format changes, for example from palette, grey or
    // RGBA.
    sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                         frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                         nullptr);
    buffer = AllocPaddedPicture(AV_PIX_FMT_RGB24, frame->width, frame->height, dst, dst_linesize);
    if (!sws || !buffer) {
        error = "cannot convert " + path + " to RGB";
        goto done;
    }
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_linesize);
    *width = frame->width;
    *height = frame->height;
    // Drops the row padding, giving the packed layout that Image relies on. The outputs are set
    // only on this path, so a failure leaves them untouched.
    rgb->resize(static_cast<size_t>(frame->width) * frame->height * 3);
    for (int y = 0; y < frame->height; y++)
        std::copy_n(dst[0] + static_cast<size_t>(y) * dst_linesize[0], frame->width * 3,
                    rgb->data() + static_cast<size_t>(y) * frame->width * 3);
done:
    av_free(buffer);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    return error;
}
