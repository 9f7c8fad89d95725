// A working picture for effect tests: an effect context of the given size
// whose BGR24 pixels the tests set and read directly.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu_levels.h"
#include "effect_registry.h"
#include "padded_picture.h"
#include "videoeffect.h"

class EffectPicture {
public:
    EffectPicture(int width, int height) : ctx_(engine_.CreateVideoEffect(width, height))
    {
        if (ctx_)
            std::memset(ctx_->rgb.data[0], 0, Bytes());
    }
    ~EffectPicture() { engine_.DestroyVideoEffect(ctx_); }
    EffectPicture(const EffectPicture &) = delete;
    EffectPicture &operator=(const EffectPicture &) = delete;

    CVideoEffect &engine() { return engine_; }
    qev_video_effect_t *ctx() { return ctx_; }
    int width() const { return ctx_->width; }
    int height() const { return ctx_->height; }
    size_t Bytes() const { return static_cast<size_t>(ctx_->width) * ctx_->height * 3; }

    uint8_t *Pixel(int y, int x)
    {
        return ctx_->rgb.data[0] + (static_cast<size_t>(y) * ctx_->width + x) * 3;
    }
    void Set(int y, int x, uint8_t b, uint8_t g, uint8_t r)
    {
        uint8_t *p = Pixel(y, x);
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
    std::vector<uint8_t> Bgr(int y, int x)
    {
        uint8_t *p = Pixel(y, x);
        return {p[0], p[1], p[2]};
    }
    std::vector<uint8_t> Snapshot() const
    {
        return std::vector<uint8_t>(ctx_->rgb.data[0], ctx_->rgb.data[0] + Bytes());
    }
    // Fills every pixel with a deterministic pseudo-random pattern.
    void FillNoise(unsigned seed)
    {
        uint32_t state = seed * 2654435761u + 1;
        uint8_t *p = ctx_->rgb.data[0];
        for (size_t i = 0; i < Bytes(); i++) {
            state = state * 1664525u + 1013904223u;
            p[i] = static_cast<uint8_t>(state >> 24);
        }
    }
    // Puts back pixels taken with Snapshot().
    void Load(const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(bytes.size(), Bytes());
        std::memcpy(ctx_->rgb.data[0], bytes.data(), bytes.size());
    }
    // True while the zeroed slack that follows the last row is still zero:
    // nothing has written past the end of the picture.
    bool SlackIsZero() const
    {
        const uint8_t *end = ctx_->rgb.data[0] + Bytes();
        for (int i = 0; i < kPictureSlack; i++)
            if (end[i] != 0)
                return false;
        return true;
    }
    // Runs an effect method on the picture.
    int Run(CVideoEffect::EffectMethod method) { return (engine_.*method)(ctx_, &ctx_->yuv, 0); }
    // Runs an effect of the registry on the picture, as an effect list does.
    int Run(const EffectInfo &effect) { return RunEffect(engine_, ctx_, effect); }
    // Runs an effect (a method or a registry row) on a copy of the picture
    // whose last byte ends a page, the next page unreadable, so that reading
    // or writing past the last pixel faults; then puts the result back.
    template <class Effect> int RunBeforeGuardPage(const Effect &effect)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (Bytes() + page - 1) / page;
        void *map = mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        if (map == MAP_FAILED)
            return -1;
        uint8_t *guard = static_cast<uint8_t *>(map) + pages * page;
        EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);
        uint8_t *own = ctx_->rgb.data[0];
        ctx_->rgb.data[0] = guard - Bytes();
        std::memcpy(ctx_->rgb.data[0], own, Bytes());
        const int result = Run(effect);
        std::memcpy(own, ctx_->rgb.data[0], Bytes());
        ctx_->rgb.data[0] = own;
        munmap(map, (pages + 1) * page);
        return result;
    }
    bool SetArea(int left, int top, int w, int h)
    {
        return engine_.SetEffectArea(ctx_, left, top, w, h) == 0;
    }

private:
    CVideoEffect engine_;
    qev_video_effect_t *ctx_;
};

// An effect area as SetEffectArea takes it.
struct Area {
    int left, top, width, height;
    bool Contains(int y, int x) const
    {
        return y >= top && y < top + height && x >= left && x < left + width;
    }
    int Pixels() const { return width * height; }
    std::string Text() const
    {
        return "area left " + std::to_string(left) + " top " + std::to_string(top) + " " +
               std::to_string(width) + "x" + std::to_string(height);
    }
};

// A picture held apart from the engine, for the references: packed BGR24
// rows, width * 3 bytes apart, as the working picture.
struct Frame {
    int width, height;
    std::vector<uint8_t> bytes;
    uint8_t *At(int y, int x) { return &bytes[(static_cast<size_t>(y) * width + x) * 3]; }
    int Sum(int y, int x)
    {
        const uint8_t *p = At(y, x);
        return p[0] + p[1] + p[2];
    }
    int Brightness(int y, int x) { return Sum(y, x) / 3; }
    void SetGray(int y, int x, int v)
    {
        uint8_t *p = At(y, x);
        p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
    }
};

inline Frame FrameOf(EffectPicture &picture)
{
    return {picture.width(), picture.height(), picture.Snapshot()};
}

// Effect areas that catch wrong bounds in a width x height picture: the whole
// picture, one pixel at each corner and in the middle, the first and last row
// and column, halves touching each edge, inner blocks, areas just large enough
// for each neighbourhood effect's visited rectangle, widths about one, two and
// three blocks of 16 pixels from an odd column, widths and heights of 12 k + 1
// (one past a blind stripe), and a few scattered ones. All lie inside the
// picture; none is listed twice.
inline std::vector<Area> TestAreas(int width, int height)
{
    const int w = width, h = height;
    std::vector<Area> all = {
        {0, 0, w, h},
        {0, 0, 1, 1},
        {w - 1, 0, 1, 1},
        {0, h - 1, 1, 1},
        {w - 1, h - 1, 1, 1},
        {w / 2, h / 2, 1, 1},
        {0, 0, w, 1},
        {0, h - 1, w, 1},
        {0, 0, 1, h},
        {w - 1, 0, 1, h},
        {0, h / 2, w, 1},
        {w / 2, 0, 1, h},
        {0, 0, (w + 1) / 2, h},
        {w / 2, 0, w - w / 2, h},
        {0, 0, w, (h + 1) / 2},
        {0, h / 2, w, h - h / 2},
        {0, 0, (w + 1) / 2, (h + 1) / 2},
        {w / 2, h / 2, w - w / 2, h - h / 2},
        {w / 4, h / 4, std::max(1, w / 2), std::max(1, h / 2)},
        {w / 3, 0, w - w / 3, h / 2 + 1},
        {0, h / 3, w / 2 + 1, h - h / 3},
        {1, 1, w - 2, h - 2},
        {1, 2, w - 3, h - 3},
        {2, 1, w - 4, h - 3},
        {0, 0, 2, 2},
        {w - 2, h - 2, 2, 2},
        {w - 3, h - 3, 3, 3},
        {1, 1, 3, 3},
        {0, 0, 5, 5},
        {w - 5, h - 5, 5, 5},
        {1, 2, 6, 5},
        {0, 0, w, 2},
        {0, h - 3, w, 3},
        {0, 0, w, 4},
        {0, 0, w, 5},
        {w - 2, 0, 2, h},
        {0, 0, 3, h},
        {0, 0, 4, h},
        {1, 0, w - 1, h},
        {3, 1, w - 4, h - 1},
    };
    for (int n : {16, 17, 18, 19, 32, 33, 34, 35, 48, 49}) {
        all.push_back({1, 0, n, h});
        all.push_back({w - n - 1, 1, n, h - 1});
    }
    for (int n = 13; n <= 25; n += 12) {
        all.push_back({w - n, 0, n, h});
        all.push_back({1, h / 3, n, std::max(1, h / 3)});
        all.push_back({0, h - n, w, n});
        all.push_back({w / 3, 1, std::max(1, w / 3), n});
    }
    uint32_t state = static_cast<uint32_t>(w * 7919 + h);
    auto next = [&state](int limit) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(limit));
    };
    for (int i = 0; i < 6; i++) {
        const int left = next(w), top = next(h);
        all.push_back({left, top, 1 + next(w - left), 1 + next(h - top)});
    }
    std::vector<Area> areas;
    for (const Area &a : all) {
        const bool inside = a.left >= 0 && a.top >= 0 && a.width >= 1 && a.height >= 1 &&
                            a.left + a.width <= w && a.top + a.height <= h;
        const bool listed = std::any_of(areas.begin(), areas.end(), [&a](const Area &b) {
            return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
        });
        if (inside && !listed)
            areas.push_back(a);
    }
    return areas;
}

// The harness of the effect tests: an effect and its reference, a plain loop
// written from the effect's definition that works on a Frame in the same
// scan order, in place. The effect is a method, or, given by name alone, the
// registry's row of that name, run as an effect list runs it.
struct EffectCase {
    using Reference = void (*)(Frame &frame, const Area &area);
    EffectCase(const char *name, CVideoEffect::EffectMethod method, Reference reference)
        : name(name), method(method), reference(reference)
    {
    }
    EffectCase(const char *name, Reference reference) : name(name), reference(reference) {}

    const char *name;
    CVideoEffect::EffectMethod method = nullptr;
    Reference reference;
};

// The case of a list by its name.
inline const EffectCase &CaseNamed(const std::vector<EffectCase> &cases, const std::string &name)
{
    for (const EffectCase &c : cases)
        if (c.name == name)
            return c;
    throw std::invalid_argument("no effect case named " + name);
}

struct Size {
    int width, height;
};

// Fills a picture for a test case from a seed.
using Fill = void (*)(EffectPicture &picture, unsigned seed);

inline void FillNoise(EffectPicture &picture, unsigned seed) { picture.FillNoise(seed); }

// The effect on a picture of the size, the area and the fill, on a copy that
// ends at an unreadable page, against the reference on a copy of the same
// pixels: every byte of the picture must agree, so that a wrong bound, a pixel
// changed outside the area or a kernel that differs from the plain one shows.
inline void ExpectAsReference(const EffectCase &effect, Size size, const Area &area, unsigned seed,
                              Fill fill = FillNoise)
{
    SCOPED_TRACE(std::string(effect.name) + ", " + std::to_string(size.width) + "x" +
                 std::to_string(size.height) + ", " + area.Text());
    EffectPicture picture(size.width, size.height);
    ASSERT_TRUE(picture.SetArea(area.left, area.top, area.width, area.height));
    fill(picture, seed);
    Frame expected = FrameOf(picture);
    effect.reference(expected, area);
    if (effect.method) {
        picture.RunBeforeGuardPage(effect.method);
    } else {
        const EffectInfo *row = EffectByName(effect.name);
        ASSERT_NE(row, nullptr) << "no effect named " << effect.name << " in the registry";
        picture.RunBeforeGuardPage(*row);
    }
    ASSERT_EQ(picture.Snapshot(), expected.bytes);
    EXPECT_TRUE(picture.SlackIsZero());
}

// ExpectAsReference for every effect, size and test area, at every level of
// kernels this processor has.
inline void ExpectAsReferencesOverSizesAndAreas(const std::vector<EffectCase> &effects,
                                                const std::vector<Size> &sizes,
                                                Fill fill = FillNoise)
{
    ForEachCpuLevel([&] {
        for (const Size &size : sizes)
            for (const Area &area : TestAreas(size.width, size.height))
                for (const EffectCase &effect : effects)
                    ExpectAsReference(effect, size, area,
                                      static_cast<unsigned>(size.width * 131 + size.height * 7 +
                                                            area.left * 3 + area.top),
                                      fill);
    });
}
