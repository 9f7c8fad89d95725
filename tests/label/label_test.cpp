// label.so through its three entry points, as a host calls them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "vhook.h"

namespace {

// Members are initialised in the order they are declared, so handle must stay first: the three
// dlsym calls read it. The function pointers are valid only until the destructor closes the
// module, so an instance has to be released while its LabelModule is still alive.
struct LabelModule {
    void *handle = dlopen(LABEL_MODULE, RTLD_NOW | RTLD_LOCAL);
    VhookConfigureFn configure = reinterpret_cast<VhookConfigureFn>(dlsym(handle, "Configure"));
    VhookProcessFn process = reinterpret_cast<VhookProcessFn>(dlsym(handle, "Process"));
    VhookReleaseFn release = reinterpret_cast<VhookReleaseFn>(dlsym(handle, "Release"));
    ~LabelModule() { dlclose(handle); }

    // Configure with words; returns the instance, or null when it failed
    // (after releasing what it made).
    void *Configure(std::vector<std::string> words)
    {
        // The module's name takes the place of argv[0], as in a program's main; words is a copy,
        // so the caller's list stays as it was.
        words.insert(words.begin(), "label.so");
        std::vector<char *> argv;
        // These pointers reach into the strings of words, which must not be changed or resized
        // until configure has returned.
        for (std::string &w : words)
            argv.push_back(&w[0]);
        // The closing null is not counted: argc comes from words.size(), one less than
        // argv.size().
        argv.push_back(nullptr);
        void *instance = nullptr;
        if (configure(&instance, static_cast<int>(words.size()), argv.data()) == 0)
            return instance;
        // instance starts as null, so release is handed either what configure stored before
        // failing or null.
        release(instance);
        return nullptr;
    }
};

// A YUV 4:2:0 frame of one colour, with padded rows.
struct Frame {
    // w and h must come before the planes, whose sizes are computed from them and from CW(). For
    // 33x17, luma rows are 41 bytes apart and the chroma planes have 9 rows, 25 bytes apart.
    int w, h;
    std::vector<uint8_t> y, u, v;
    AVPicture picture{};
    Frame(int width, int height)
        : w(width), h(height), y(static_cast<size_t>(w + 8) * h, 100),
          u(static_cast<size_t>(CW() + 8) * ((h + 1) / 2), 90), v(u.size(), 160)
    {
        // picture borrows the vectors' storage, so it is usable only as long as this Frame lives
        // and its planes are not resized.
        picture.data[0] = y.data();
        picture.data[1] = u.data();
        picture.data[2] = v.data();
        picture.linesize[0] = w + 8;
        picture.linesize[1] = picture.linesize[2] = CW() + 8;
    }
    uint8_t Y(int row, int col) const { return y[static_cast<size_t>(row) * (w + 8) + col]; }
    int CW() const { return (w + 1) / 2; }
    uint8_t U(int row, int col) const { return u[static_cast<size_t>(row) * (CW() + 8) + col]; }
};

TEST(LabelHook, DrawsItsTextInADarkBoxAndNothingElse)
{
    LabelModule m;
    ASSERT_NE(m.handle, nullptr) << dlerror();
    void *instance = m.Configure({"-x", "10", "-y", "20", "-scale", "2", "--", "7", "carve"});
    ASSERT_NE(instance, nullptr);
    Frame f(320, 240);
    m.process(instance, &f.picture, AV_PIX_FMT_YUV420P, f.w, f.h, 0);
    m.release(instance);

    // The box: from the even corner (10, 20), 2 font pixels of margin around
    // "7 CARVE" (7 glyphs of 6 columns less one, at scale 2).
    const int box_w = (7 * 6 * 2 - 2) + 2 * 4, box_h = 7 * 2 + 2 * 4;
    int white = 0;
    for (int row = 0; row < f.h; row++) {
        for (int col = 0; col < f.w; col++) {
            const bool inside = col >= 10 && col < 10 + box_w && row >= 20 && row < 20 + box_h;
            if (!inside)
                ASSERT_EQ(f.Y(row, col), 100) << row << "," << col;
            else
                ASSERT_TRUE(f.Y(row, col) == 16 || f.Y(row, col) == 235) << row << "," << col;
            // Counting the white samples catches a box left wholly dark, which the checks above
            // would accept.
            white += inside && f.Y(row, col) == 235;
        }
    }
    EXPECT_GT(white, 50);
    // Chroma sample (10, 6) covers luma rows 20-21 and columns 12-13, inside the box that spans
    // columns 10-99 and rows 20-41.
    EXPECT_EQ(f.U(10, 6), 128) << "the box is gray in chroma";
    EXPECT_EQ(f.U(0, 0), 90) << "chroma outside the box stays";
    EXPECT_EQ(f.U(100, 100), 90);
}

TEST(LabelHook, TextNearTheEdgesIsClippedToTheFrame)
{
    LabelModule m;
    void *instance = m.Configure({"-x", "30", "-y", "14", "--", "a", "long", "label"});
    ASSERT_NE(instance, nullptr);
    Frame f(33, 17); // odd sizes: the box is cut at the last column and row
    m.process(instance, &f.picture, AV_PIX_FMT_YUV420P, f.w, f.h, 0);
    m.release(instance);
    EXPECT_EQ(f.Y(16, 32), 16);
    // One row above and one column left of the box's corner at (30, 14).
    EXPECT_EQ(f.Y(13, 29), 100);
    // Column f.w is the first padding byte of each row, where a box drawn past the right edge
    // would show.
    for (int row = 0; row < f.h; row++)
        EXPECT_EQ(f.y[static_cast<size_t>(row) * (f.w + 8) + f.w], 100) << "row padding";
}

TEST(LabelHook, OtherFormatsPassAndBadWordsAreRefused)
{
    LabelModule m;
    void *instance = m.Configure({"--", "x"});
    ASSERT_NE(instance, nullptr);
    Frame f(64, 48);
    m.process(instance, &f.picture, AV_PIX_FMT_RGB24, f.w, f.h, 0);
    EXPECT_EQ(f.Y(0, 0), 100);
    m.release(instance);

    // In turn: no words, no text after "--", an option without its value, a value that is no
    // number, a zero scale and an unknown option.
    for (const std::vector<std::string> &words :
         std::vector<std::vector<std::string>>{{},
                                               {"--"},
                                               {"-x"},
                                               {"-x", "a", "--", "t"},
                                               {"-scale", "0", "--", "t"},
                                               {"-z", "1", "--", "t"}})
        EXPECT_EQ(m.Configure(words), nullptr) << words.size();
}

} // namespace
