// A program of a user of the engine library, built against an installed
// prefix with nothing of the source tree: with pkg-config specialeffect, or
// with the CMake package (cmake_user/). It inverts a working picture byte for
// byte, then runs a black frame through ProcessFrame with the invert effect.
#include <specialeffect/videoeffect.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int Fail(const char *what)
{
    std::fprintf(stderr, "engine_user: %s\n", what);
    return 1;
}

} // namespace

int main()
{
    // Odd sizes, so that the chroma planes round up.
    const int width = 33, height = 17;
    const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;

    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(width, height);
    if (!ctx)
        return Fail("CreateVideoEffect failed");

    // The working picture: packed BGR24, rows width * 3 bytes apart.
    uint8_t *rgb = ctx->rgb.data[0];
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    for (size_t i = 0; i < bytes; i++)
        rgb[i] = static_cast<uint8_t>(i * 7);
    engine.InvertEffect(ctx, &ctx->yuv, 0);
    for (size_t i = 0; i < bytes; i++)
        if (rgb[i] != static_cast<uint8_t>(255 - static_cast<uint8_t>(i * 7)))
            return Fail("InvertEffect did not turn every byte b into 255 - b");

    // Black in, white out (limited range: luma 16 becomes about 235).
    std::vector<uint8_t> y(static_cast<size_t>(width) * height, 16);
    std::vector<uint8_t> u(static_cast<size_t>(chroma_width) * chroma_height, 128);
    std::vector<uint8_t> v(u);
    const int invert[] = {5};
    if (engine.SetSpecialEffectArray(ctx, invert, 1) != 1)
        return Fail("SetSpecialEffectArray refused the list {5}");
    if (engine.ProcessFrame(ctx, y.data(), u.data(), v.data(), width, chroma_width, 0) != 0)
        return Fail("ProcessFrame refused the frame");
    for (uint8_t luma : y)
        if (luma < 230)
            return Fail("ProcessFrame with the invert effect did not turn black into white");

    engine.DestroyVideoEffect(ctx);
    std::printf("engine_user: ok\n");
    return 0;
}
