// What the frei0r plugin tests share: the plugin loaded with dlopen as a host
// loads it, YUV 4:2:0 frames with slack, the engine driven directly as the
// reference, and PSNR.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "videoeffect.h"

extern "C" {
#include <libswscale/swscale.h>
}

// The plugin's entry points, resolved by name from the built specialeffect.so.
class Frei0rPlugin {
public:
    Frei0rPlugin()
    {
        handle_ = dlopen(SPECIALEFFECT_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            error_ = dlerror();
            return;
        }
        ok_ = Resolve(init, "f0r_init") && Resolve(deinit, "f0r_deinit") &&
              Resolve(get_plugin_info, "f0r_get_plugin_info") &&
              Resolve(get_param_info, "f0r_get_param_info") &&
              Resolve(construct, "f0r_construct") && Resolve(destruct, "f0r_destruct") &&
              Resolve(set_param_value, "f0r_set_param_value") &&
              Resolve(get_param_value, "f0r_get_param_value") && Resolve(update, "f0r_update");
        if (ok_)
            init();
    }
    ~Frei0rPlugin()
    {
        if (ok_)
            deinit();
        if (handle_)
            dlclose(handle_);
    }
    Frei0rPlugin(const Frei0rPlugin &) = delete;
    Frei0rPlugin &operator=(const Frei0rPlugin &) = delete;

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    void *handle() const { return handle_; }

    void SetString(f0r_instance_t instance, int index, const char *text)
    {
        f0r_param_string value = const_cast<char *>(text);
        set_param_value(instance, &value, index);
    }
    void SetDouble(f0r_instance_t instance, int index, double value)
    {
        set_param_value(instance, &value, index);
    }
    std::string GetString(f0r_instance_t instance, int index)
    {
        f0r_param_string value = nullptr;
        get_param_value(instance, &value, index);
        return value ? value : "(null)";
    }
    double GetDouble(f0r_instance_t instance, int index)
    {
        double value = -1;
        get_param_value(instance, &value, index);
        return value;
    }

    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*get_plugin_info)(f0r_plugin_info_t *) = nullptr;
    void (*get_param_info)(f0r_param_info_t *, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set_param_value)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get_param_value)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *) = nullptr;

private:
    template <typename F> bool Resolve(F &fn, const char *name)
    {
        fn = reinterpret_cast<F>(dlsym(handle_, name));
        if (!fn)
            error_ = std::string("missing ") + name;
        return fn != nullptr;
    }

    void *handle_ = nullptr;
    bool ok_ = false;
    std::string error_;
};

// Settings of one run, as the plugin's parameters take them.
struct Settings {
    std::string effects;
    double brightness = 0.5, contrast = 0.5, saturation = 0.5;
    double left = 0, top = 0, width = 1, height = 1;
    double block_size = 0, seed = 0;
};

inline void ApplySettings(Frei0rPlugin &plugin, f0r_instance_t instance, const Settings &s)
{
    plugin.SetString(instance, 0, s.effects.c_str());
    const double values[9] = {s.brightness, s.contrast, s.saturation, s.left, s.top,
                              s.width,      s.height,   s.block_size, s.seed};
    for (int i = 0; i < 9; i++)
        plugin.SetDouble(instance, i + 1, values[i]);
}

// A YUV 4:2:0 frame with packed planes and zeroed slack after each, so that it
// can be handed to libswscale.
struct Yuv420 {
    int width, height;
    std::vector<uint8_t> y, u, v;
    Yuv420(int w, int h)
        : width(w), height(h), y(PlaneBytes(w, h) + 64), u(PlaneBytes(CW(w), CW(h)) + 64),
          v(PlaneBytes(CW(w), CW(h)) + 64)
    {
    }
    static int CW(int n) { return (n + 1) / 2; }
    static size_t PlaneBytes(int w, int h) { return static_cast<size_t>(w) * h; }
    size_t LumaBytes() const { return PlaneBytes(width, height); }
    size_t ChromaBytes() const { return PlaneBytes(CW(width), CW(height)); }
    // A moving picture of gradients and stripes, made in RGB and converted as
    // a host would, so that its colours lie inside the RGB cube as those of
    // real video do.
    void FillPattern(int t)
    {
        const size_t row_bytes = static_cast<size_t>(width) * 3;
        std::vector<uint8_t> bgr(row_bytes * height + 64);
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++) {
                uint8_t *p = &bgr[row_bytes * r + 3 * static_cast<size_t>(c)];
                const int stripe = (c + t) / 8 % 2 ? 40 : 0;
                p[0] = static_cast<uint8_t>(30 + stripe + c * 180 / width);
                p[1] = static_cast<uint8_t>(20 + (r * 200 + t * 7) / height % 200);
                p[2] = static_cast<uint8_t>(127 + 100 * std::sin((c + r + t) * 0.05));
            }
        SwsContext *sws =
            sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
                           SWS_BICUBIC, nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        const uint8_t *src[1] = {bgr.data()};
        const int src_stride[1] = {static_cast<int>(row_bytes)};
        uint8_t *dst[3] = {y.data(), u.data(), v.data()};
        const int dst_stride[3] = {width, CW(width), CW(width)};
        sws_scale(sws, src, src_stride, 0, height, dst, dst_stride);
        sws_freeContext(sws);
    }
};

// Effect ids 1 to 17 as a plain vector, for the reference.
inline std::vector<int> IdsOf(const std::string &text)
{
    std::vector<int> ids;
    std::string word;
    for (const char c : text + ",") {
        if (c >= '0' && c <= '9') {
            word += c;
        } else if (!word.empty()) {
            ids.push_back(std::stoi(word));
            word.clear();
        }
    }
    return ids;
}

// The engine driven directly, as the hook drives it: one engine and context for
// a stream of frames of one size, ProcessFrame in place on YUV 4:2:0 planes.
class EngineReference {
public:
    EngineReference(int width, int height) : ctx_(engine_.CreateVideoEffect(width, height)) {}
    ~EngineReference() { engine_.DestroyVideoEffect(ctx_); }
    EngineReference(const EngineReference &) = delete;
    EngineReference &operator=(const EngineReference &) = delete;

    // The settings as the plugin documents its mapping: colour values
    // 2 * round(100 * (v - 0.5)), the area in whole pixels.
    void Configure(const std::vector<int> &ids, int brightness, int contrast, int saturation,
                   int left, int top, int area_width, int area_height)
    {
        engine_.SetEffectParameter(ctx_, brightness, contrast, saturation);
        engine_.SetSpecialEffectArray(ctx_, ids.data(), static_cast<int>(ids.size()));
        if (engine_.SetEffectArea(ctx_, left, top, area_width, area_height) != 0)
            engine_.SetEffectArea(ctx_, 0, 0, ctx_->width, ctx_->height);
    }
    void Process(Yuv420 &frame)
    {
        engine_.ProcessFrame(ctx_, frame.y.data(), frame.u.data(), frame.v.data(), frame.width,
                             Yuv420::CW(frame.width), 0);
    }
    // The working picture as the last ProcessFrame with a non-empty effect list
    // left it: packed BGR24 after the effects.
    const uint8_t *WorkingPicture() const { return ctx_->rgb.data[0]; }
    qev_video_effect_t *ctx() { return ctx_; }

private:
    CVideoEffect engine_;
    qev_video_effect_t *ctx_;
};

// PSNR of two byte sequences of equal length, peak 255; 99 for identical ones.
inline double Psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}
