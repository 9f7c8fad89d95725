// The throw-away effect of extra_effect.h, added by its pixel rule and its
// registry row alone, through the frame-hook module (its id in
// -effectarray) and the frei0r plugin (its id in the effect list), each
// built with it. Its rule gives invert's bytes, so each consumer must give
// for its id exactly what it gives for id 5, and something else than the
// frame it was handed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include "effect_registry.h"
#include "vhook.h"

#ifdef SPECIALEFFECT_FREI0R_PLUGIN
#include "frei0r_support.h"
#endif

namespace {

constexpr int kExtraId = SPECIALEFFECT_EXTRA_EFFECT_ID;
constexpr int kInvertId = 5;

TEST(ExtraEffect, TakesTheIdAfterTheRegistrysLast)
{
    ASSERT_EQ(kEffectIdCount, kExtraId);
    EXPECT_STREQ(EffectName(kExtraId), "negative");
    EXPECT_EQ(EffectById(kExtraId)->method, nullptr);
    EXPECT_NE(EffectById(kExtraId)->confined, nullptr);
}

// A YUV 4:2:0 frame of w x h with a pattern that covers many colours.
struct YuvFrame {
    int width, height;
    std::vector<uint8_t> y, u, v;
    YuvFrame(int w, int h)
        : width(w), height(h), y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)), v(u.size())
    {
        for (size_t i = 0; i < y.size(); i++)
            y[i] = static_cast<uint8_t>(16 + (i * 7) % 220);
        for (size_t i = 0; i < u.size(); i++) {
            u[i] = static_cast<uint8_t>(64 + (i * 5) % 128);
            v[i] = static_cast<uint8_t>(192 - (i * 3) % 128);
        }
    }
    bool operator==(const YuvFrame &o) const { return y == o.y && u == o.u && v == o.v; }
};

// The frame through the module configured with the words, loaded as a host
// loads it.
YuvFrame ThroughModule(const std::vector<std::string> &words)
{
    YuvFrame frame(66, 38);
    void *handle = dlopen(EXTRA_EFFECT_MODULE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (!handle)
        return frame;
    const auto configure = reinterpret_cast<VhookConfigureFn>(dlsym(handle, "Configure"));
    const auto process = reinterpret_cast<VhookProcessFn>(dlsym(handle, "Process"));
    const auto release = reinterpret_cast<VhookReleaseFn>(dlsym(handle, "Release"));
    // The parse keeps a copy of the -effectarray value there, which the host
    // frees.
    const auto effect_array = static_cast<const char **>(dlsym(handle, "effect_array"));
    EXPECT_TRUE(configure && process && release && effect_array);
    const char *initial_effect_array = effect_array ? *effect_array : nullptr;
    std::vector<std::string> all{EXTRA_EFFECT_MODULE, "-width", std::to_string(frame.width),
                                 "-height", std::to_string(frame.height)};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : all)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    void *instance = nullptr;
    if (configure && process && release &&
        configure(&instance, static_cast<int>(all.size()), argv.data()) == 0) {
        AVPicture picture = {{frame.y.data(), frame.u.data(), frame.v.data(), nullptr},
                             {frame.width, (frame.width + 1) / 2, (frame.width + 1) / 2, 0}};
        process(instance, &picture, AV_PIX_FMT_YUV420P, frame.width, frame.height, 0);
        release(instance);
    } else {
        ADD_FAILURE() << "the module refused its words";
    }
    if (effect_array && *effect_array != initial_effect_array)
        av_free(const_cast<char *>(*effect_array));
    dlclose(handle);
    return frame;
}

TEST(ExtraEffect, TheModuleRunsItByItsId)
{
    const YuvFrame extra =
        ThroughModule({"-effectarray", std::to_string(kExtraId), "-effectcount", "1"});
    EXPECT_TRUE(extra ==
                ThroughModule({"-effectarray", std::to_string(kInvertId), "-effectcount", "1"}));
    EXPECT_FALSE(extra == YuvFrame(66, 38));
    // Inside an area, after another effect, as any effect runs.
    const std::vector<std::string> area = {"-eleft",  "9",  "-etop",    "5",
                                           "-ewidth", "31", "-eheight", "17"};
    std::vector<std::string> with_extra = area, with_invert = area;
    with_extra.insert(with_extra.end(),
                      {"-effectarray", "13," + std::to_string(kExtraId), "-effectcount", "2"});
    with_invert.insert(with_invert.end(),
                       {"-effectarray", "13," + std::to_string(kInvertId), "-effectcount", "2"});
    EXPECT_TRUE(ThroughModule(with_extra) == ThroughModule(with_invert));
}

#ifdef SPECIALEFFECT_FREI0R_PLUGIN
// A BGRA frame through the plugin with the effect list, on the host's frame
// (the effect's confined form) and, with a colour change, on the working
// picture.
std::vector<uint32_t> ThroughPlugin(const std::string &effects, double brightness)
{
    constexpr int kWidth = 50, kHeight = 30;
    std::vector<uint32_t> in(kWidth * kHeight), out(in.size());
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<uint32_t>(i * 2654435761u);
    Frei0rPlugin plugin;
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    if (!plugin.ok())
        return out;
    f0r_instance_t instance = plugin.construct(kWidth, kHeight);
    Settings s;
    s.effects = effects;
    s.brightness = brightness;
    s.left = 0.1;
    s.width = 0.7;
    ApplySettings(plugin, instance, s);
    plugin.update(instance, 0, in.data(), out.data());
    plugin.destruct(instance);
    EXPECT_NE(out, in);
    return out;
}

TEST(ExtraEffect, ThePluginRunsItByItsIdAndNamesIt)
{
    for (double brightness : {0.5, 0.6}) {
        SCOPED_TRACE("brightness " + std::to_string(brightness));
        EXPECT_EQ(ThroughPlugin(std::to_string(kExtraId), brightness),
                  ThroughPlugin(std::to_string(kInvertId), brightness));
        EXPECT_EQ(ThroughPlugin("12+" + std::to_string(kExtraId), brightness),
                  ThroughPlugin("12+" + std::to_string(kInvertId), brightness));
    }
    Frei0rPlugin plugin;
    ASSERT_TRUE(plugin.ok()) << plugin.error();
    f0r_param_info_t info{};
    plugin.get_param_info(&info, 0);
    const std::string listed = std::to_string(kExtraId) + " negative.";
    EXPECT_NE(std::string(info.explanation).find(listed), std::string::npos) << info.explanation;
}
#endif

} // namespace
