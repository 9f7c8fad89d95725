// label.so: a small frame-hook module that writes a line of text into the top
// left corner of every YUV 4:2:0 frame, white on a dark box. The demo uses it
// to name the effect that is on screen; it is also the shortest example of a
// module written against vhook.h.
//
//   -vhook 'label.so [-x X] [-y Y] [-scale S] -- TEXT WORDS...'
//
// X and Y place the box's top-left corner (default 16, 16), S is the size of
// a font pixel (default: the frame height / 180, at least 2). The words after
// "--" are the text, joined by single spaces. Frames in other pixel formats
// pass unchanged, with one message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include "bitmap_font.h"
#include "vhook.h"

namespace {

struct Label {
    std::string text;
    int x = 16, y = 16;
    int scale = 0; // 0: from the frame height
    bool other_format_reported = false;
};

bool ParseInt(const char *word, int min, int *value)
{
    char *end = nullptr;
    const long v = std::strtol(word, &end, 10);
    if (end == word || *end != '\0' || v < min || v > 100000)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// Reads the words; returns an empty text after writing the message.
bool ParseWords(int argc, char *argv[], Label *label)
{
    int i = 1;
    while (i < argc) {
        const std::string word = argv[i++];
        if (word == "--")
            break;
        int *target = word == "-x"       ? &label->x
                      : word == "-y"     ? &label->y
                      : word == "-scale" ? &label->scale
                                         : nullptr;
        const int min = word == "-scale" ? 1 : 0;
        if (!target || i >= argc || !ParseInt(argv[i], min, target)) {
            av_log(nullptr, AV_LOG_ERROR,
                   "label: bad word '%s' (use [-x X] [-y Y] [-scale S] -- TEXT)\n", word.c_str());
            return false;
        }
        i++;
    }
    for (; i < argc; i++)
        label->text += (label->text.empty() ? "" : " ") + std::string(argv[i]);
    if (label->text.empty()) {
        av_log(nullptr, AV_LOG_ERROR, "label: no text given (put it after --)\n");
        return false;
    }
    return true;
}

// Fills a rectangle of a plane, clipped to width x height.
void FillRect(uint8_t *plane, int linesize, int width, int height, int x, int y, int w, int h,
              uint8_t value)
{
    for (int row = std::max(y, 0); row < std::min(y + h, height); row++)
        for (int col = std::max(x, 0); col < std::min(x + w, width); col++)
            plane[static_cast<ptrdiff_t>(row) * linesize + col] = value;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int Configure(void **slot, int argc, char *argv[])
{
    auto *label = new (std::nothrow) Label;
    *slot = label;
    if (!label)
        return -1;
    return ParseWords(argc, argv, label) ? 0 : -1;
}

__attribute__((visibility("default"))) void Process(void *instance, AVPicture *picture, int pix_fmt,
                                                    int width, int height, int64_t)
{
    auto *label = static_cast<Label *>(instance);
    if (pix_fmt != AV_PIX_FMT_YUV420P) {
        if (!label->other_format_reported)
            av_log(nullptr, AV_LOG_WARNING, "label: frames in pixel format %d pass unlabelled\n",
                   pix_fmt);
        label->other_format_reported = true;
        return;
    }
    const int scale = label->scale > 0 ? label->scale : std::max(2, height / 180);
    const int margin = 2 * scale;
    // Even corners and sizes keep the box on whole chroma samples.
    const int x = label->x & ~1, y = label->y & ~1;
    const int w = (TextWidth(label->text, scale) + 2 * margin + 1) & ~1;
    const int h = (kGlyphHeight * scale + 2 * margin + 1) & ~1;
    FillRect(picture->data[0], picture->linesize[0], width, height, x, y, w, h, 16);
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    FillRect(picture->data[1], picture->linesize[1], cw, ch, x / 2, y / 2, w / 2, h / 2, 128);
    FillRect(picture->data[2], picture->linesize[2], cw, ch, x / 2, y / 2, w / 2, h / 2, 128);
    const uint8_t white = 235;
    DrawText(picture->data[0], picture->linesize[0], width, height, x + margin, y + margin,
             label->text, scale, &white, 1);
}

__attribute__((visibility("default"))) void Release(void *instance)
{
    delete static_cast<Label *>(instance);
}

} // extern "C"
