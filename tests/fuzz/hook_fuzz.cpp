// Fuzz target of the frame-hook module: the input becomes the module's
// argument words and one or two host frames, which run through Configure,
// Process and Release as a host would run them.
//
// Input layout:
//   byte 0     pixel format of the first frame (index into kFormats)
//   byte 1     bits 0-1: frame size mode (configured size, larger, smaller,
//              or bytes 2 and 3 alone); bits 2-3: row padding; bit 4: a second
//              frame; bits 5-7: the second frame's format
//   bytes 2, 3 frame width and height, or how far they differ from the
//              configured size
//   byte 4     seed of the frame samples
//   the rest   argument words, separated by newlines
//
// The parser ends the process on an unknown option or a missing value, which
// is its documented behaviour and no finding; words that would do so are
// dropped before Configure sees them. Frame sizes the words configure are
// kept to at most 256 x 256 so that a run stays short.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "avpicture.h"
#include "vhook_videoeffect_cmdutils.h"

extern "C" {
int Configure(void **slot, int argc, char *argv[]);
void Process(void *instance, AVPicture *picture, int pix_fmt, int width, int height, int64_t pts);
void Release(void *instance);
}

namespace {

constexpr int kMaxConfigured = 256;
constexpr int kMaxFrame = 300;
constexpr size_t kMaxWords = 64;

// Pixel format numbers, some of which name no format.
const int kFormats[] = {
    AV_PIX_FMT_YUV420P,  AV_PIX_FMT_RGB24,     AV_PIX_FMT_BGR24,
    AV_PIX_FMT_BGRA,     AV_PIX_FMT_RGBA,      AV_PIX_FMT_ARGB,
    AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,   AV_PIX_FMT_GRAY8,
    AV_PIX_FMT_NV12,     AV_PIX_FMT_NV21,      AV_PIX_FMT_YUYV422,
    AV_PIX_FMT_UYVY422,  AV_PIX_FMT_PAL8,      AV_PIX_FMT_RGB565LE,
    AV_PIX_FMT_RGB555LE, AV_PIX_FMT_YUVJ420P,  AV_PIX_FMT_YUV410P,
    AV_PIX_FMT_YUV411P,  AV_PIX_FMT_MONOWHITE, AV_PIX_FMT_GBRP,
    AV_PIX_FMT_YUVA420P, AV_PIX_FMT_RGB48LE,   AV_PIX_FMT_YUV420P10LE,
    AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_BGR0,      AV_PIX_FMT_VAAPI,
    AV_PIX_FMT_NONE,     AV_PIX_FMT_NB,        9999,
};
constexpr int kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

// What the module's settings hold at load time, restored before every run:
// they persist from one Configure to the next by design.
void ResetSettings(const char *initial_array)
{
    effect_width = effect_height = effect_type = effect_array_count = 0;
    effect_brightness = effect_contrast = effect_saturation = 0;
    effect_eleft = effect_etop = effect_ewidth = effect_eheight = effect_blocksize = 0;
    effect_array = initial_array;
}

const OptionDef *FindOption(const char *name)
{
    for (const OptionDef *po = options; po->name; po++)
        if (std::strcmp(po->name, name) == 0)
            return po;
    return nullptr;
}

// Keeps the words that the parser accepts without ending the process, and
// notes the configured frame size. Follows the parser's own walk: after "--"
// nothing is an option, and an option's value is the next word whatever it
// looks like. Only one -effectarray is kept, since every value leaves a copy
// that nothing frees.
std::vector<std::string> AcceptedWords(const std::vector<std::string> &words, int *width,
                                       int *height)
{
    std::vector<std::string> kept;
    bool handle_options = true;
    bool have_array = false;
    *width = *height = 0;
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &w = words[i];
        if (!handle_options || w.size() < 2 || w[0] != '-') {
            kept.push_back(w);
            continue;
        }
        if (w == "--") {
            handle_options = false;
            kept.push_back(w);
            continue;
        }
        const OptionDef *po = FindOption(w.c_str() + 1);
        if (!po || i + 1 >= words.size())
            continue;
        const std::string &value = words[++i];
        if (po->target.dst_ptr == &effect_array) {
            if (have_array)
                continue;
            have_array = true;
        }
        if (po->target.dst_ptr == &effect_width || po->target.dst_ptr == &effect_height) {
            const int v = std::atoi(value.c_str());
            if (v > kMaxConfigured)
                continue;
            *(po->target.dst_ptr == &effect_width ? width : height) = v;
        }
        kept.push_back(w);
        kept.push_back(value);
    }
    return kept;
}

// A host frame: every plane in its own mapping that ends at an unmapped page,
// so that any access past a plane faults even inside uninstrumented
// libraries. YUV420P frames, which the engine works on in place, keep 16
// bytes after each plane, as decoders do.
class Frame {
public:
    Frame(int pix_fmt_code, int width, int height, int extra, uint8_t seed)
    {
        int linesizes[4] = {};
        const bool known = pix_fmt_code >= 0 && pix_fmt_code < AV_PIX_FMT_NB;
        AVPixelFormat layout = known ? static_cast<AVPixelFormat>(pix_fmt_code) : AV_PIX_FMT_NONE;
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(layout);
        if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) ||
            av_image_fill_linesizes(linesizes, layout, width) < 0) {
            layout = AV_PIX_FMT_YUV420P; // formats without a layout get a dummy one
            desc = av_pix_fmt_desc_get(layout);
            av_image_fill_linesizes(linesizes, layout, width);
        }
        const int tail = layout == AV_PIX_FMT_YUV420P ? 16 : 0;
        int rows[4] = {};
        for (int p = 0; p < 4; p++)
            rows[p] = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        if (desc->flags & AV_PIX_FMT_FLAG_PAL) {
            linesizes[1] = 1024;
            rows[1] = 1;
        }
        uint32_t state = seed * 2654435761u + 1;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        for (int p = 0; p < 4 && linesizes[p] > 0; p++) {
            const int linesize = linesizes[p] + (rows[p] > 1 ? extra : 0);
            const size_t bytes =
                static_cast<size_t>(linesize) * (rows[p] - 1) + linesizes[p] + tail;
            size_[p] = (bytes + page - 1) / page * page + page;
            void *map =
                mmap(nullptr, size_[p], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (map == MAP_FAILED)
                std::abort();
            map_[p] = static_cast<uint8_t *>(map);
            mprotect(map_[p] + size_[p] - page, page, PROT_NONE);
            uint8_t *data = map_[p] + size_[p] - page - bytes;
            for (size_t i = 0; i < bytes; i++) {
                state = state * 1664525u + 1013904223u;
                data[i] = static_cast<uint8_t>(state >> 24);
            }
            picture_.data[p] = data;
            picture_.linesize[p] = linesize;
        }
    }
    ~Frame()
    {
        for (int p = 0; p < 4; p++)
            if (map_[p])
                munmap(map_[p], size_[p]);
    }
    AVPicture *picture() { return &picture_; }

private:
    AVPicture picture_{};
    uint8_t *map_[4] = {};
    size_t size_[4] = {};
};

void FrameSize(int mode, uint8_t a, uint8_t b, int configured_w, int configured_h, int *w, int *h)
{
    if (configured_w <= 0 || configured_h <= 0)
        mode = 3;
    switch (mode) {
    case 0:
        *w = configured_w, *h = configured_h;
        break;
    case 1: // larger
        *w = configured_w + a % 17, *h = configured_h + b % 17;
        break;
    case 2: // smaller
        *w = configured_w - a % 4, *h = configured_h - b % 4;
        break;
    default:
        *w = a % 80, *h = b % 80; // 0 included
        break;
    }
    if (*w > kMaxFrame)
        *w = kMaxFrame;
    if (*h > kMaxFrame)
        *h = kMaxFrame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const initial_array = effect_array;
    static bool initialised = false;
    if (!initialised) {
        av_log_set_level(AV_LOG_QUIET);
        initialised = true;
    }
    if (size < 5)
        return 0;

    std::vector<std::string> words{"videoeffect.so"};
    std::string word;
    for (size_t i = 5; i < size && words.size() < kMaxWords; i++) {
        if (data[i] == '\n') {
            words.push_back(word);
            word.clear();
        } else if (data[i] != '\0') {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 5 && words.size() < kMaxWords)
        words.push_back(word);

    int configured_w = 0, configured_h = 0;
    std::vector<std::string> args_words(1, words[0]);
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    for (const std::string &w : AcceptedWords(rest, &configured_w, &configured_h))
        args_words.push_back(w);
    std::vector<char *> argv;
    for (std::string &w : args_words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    ResetSettings(initial_array);
    void *instance = nullptr;
    Configure(&instance, static_cast<int>(argv.size()) - 1, argv.data());

    const int extras[] = {0, 8, 24, 64};
    const int frames = (data[1] & 0x10) ? 2 : 1;
    for (int f = 0; f < frames; f++) {
        const int pix_fmt =
            f == 0 ? kFormats[data[0] % kFormatCount] : kFormats[(data[1] >> 5) % kFormatCount];
        int w = 0, h = 0;
        FrameSize(data[1] & 3, data[2], data[3], configured_w, configured_h, &w, &h);
        Frame frame(pix_fmt, w > 0 ? w : 1, h > 0 ? h : 1, extras[(data[1] >> 2) & 3], data[4]);
        Process(instance, frame.picture(), pix_fmt, w, h, static_cast<int64_t>(data[4]) << 40);
    }
    Release(instance);

    // The one copy of an -effectarray value; nothing points at it any more.
    if (effect_array != initial_array)
        av_free(const_cast<char *>(effect_array));
    ResetSettings(initial_array);
    return 0;
}
