// effect-gallery: runs a generated picture through the effect engine and writes
// the results as PNG files that show what the engine does.
//
//   effect-gallery [OUTDIR]      (default: out)
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "png_writer.h"
#include "test_pattern.h"
#include "videoeffect.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

bool Write(const std::string &path, YuvFrame &frame)
{
    const uint8_t *planes[3] = {frame.data(0), frame.data(1), frame.data(2)};
    const std::string error = WritePngYuv420p(path, planes, frame.linesize, frame.width,
                                              frame.height);
    if (!error.empty()) {
        std::fprintf(stderr, "effect-gallery: %s\n", error.c_str());
        return false;
    }
    std::printf("  %s\n", path.c_str());
    return true;
}

// The test picture before and after a brightness, contrast and saturation
// change.
bool WriteColourAdjustment(const std::string &dir)
{
    YuvFrame frame(kWidth, kHeight);
    FillTestPattern(frame);
    if (!Write(dir + "/colour-before.png", frame))
        return false;

    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(kWidth, kHeight);
    if (!ctx) {
        std::fprintf(stderr, "effect-gallery: cannot create the effect context\n");
        return false;
    }
    engine.SetEffectParameter(ctx, 20, 40, 60);
    engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2), frame.linesize[0],
                        frame.linesize[1], 0);
    engine.DestroyVideoEffect(ctx);
    return Write(dir + "/colour-after.png", frame);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : "out";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "effect-gallery: cannot create %s\n", dir.c_str());
        return 1;
    }
    std::printf("effect-gallery: brightness +20, contrast +40, saturation +60 on a %dx%d "
                "test picture:\n",
                kWidth, kHeight);
    if (!WriteColourAdjustment(dir))
        return 1;
    return 0;
}
