// One instance of the frei0r filter: its parameters, its own engine and effect
// context, and the buffers of its conversions. Instances share nothing, so a
// host may run several of them on different threads; the one process-wide
// thing they touch is the C library's rand()/srand(), which the oil painting,
// snow and fog effects draw from (and the oil painting reseeds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "videoeffect.h"

struct SwsContext;

// Parameter indices, in the order the host lists them.
enum SpecialEffectParam {
    kParamEffects = 0,
    kParamBrightness,
    kParamContrast,
    kParamSaturation,
    kParamLeft,
    kParamTop,
    kParamWidth,
    kParamHeight,
    kParamCount
};

// A frei0r colour value (0 to 1, 0.5 no change) as the engine's brightness,
// contrast or saturation: 2 * round(100 * (v - 0.5)), -100 to 100. These are the
// values the hook hands the engine for its settings -50 to 50, which it
// doubles. Values outside 0 to 1 are clamped; NaN means no change.
int ColourToEngine(double value);

// One edge of the effect area: fraction * size rounded to the nearest pixel,
// kept far inside int. NaN and infinities give a value no area accepts.
int64_t FractionToPixel(double fraction, int size);

class SpecialEffectFilter {
public:
    // Returns null when the size is not usable or memory runs out.
    static SpecialEffectFilter *Create(unsigned width, unsigned height);
    ~SpecialEffectFilter();
    SpecialEffectFilter(const SpecialEffectFilter &) = delete;
    SpecialEffectFilter &operator=(const SpecialEffectFilter &) = delete;

    // Parameter values take effect with the next Update.
    void SetEffects(const char *text);
    void SetDouble(int index, double value);
    const char *effects() const { return effects_text_.c_str(); }
    double GetDouble(int index) const;

    // One frame: in and out are width x height packed BGRA pixels; they may be
    // the same buffer.
    void Update(const uint8_t *in, uint8_t *out);

private:
    SpecialEffectFilter(int width, int height);
    bool Init();
    void ApplySettings();
    void ApplyArea();
    bool AdjustColours();

    const int width_;
    const int height_;

    // Parameters as the host set them (colour values after clamping).
    std::string effects_text_;
    double values_[kParamCount] = {};
    bool dirty_ = true;
    bool area_refused_ = false;

    std::vector<int> effect_ids_;

    CVideoEffect engine_;
    qev_video_effect_t *ctx_ = nullptr;

    // The colour adjustment's YUV 4:2:0 picture and the BGR24 picture with rows
    // padded to a multiple of 16 pixels that it is converted back into; both
    // made on the first frame that needs them, with slack after the last row.
    uint8_t *yuv_buffer_ = nullptr;
    AVPicture yuv_ = {};
    uint8_t *padded_buffer_ = nullptr;
    AVPicture padded_ = {};
    SwsContext *to_yuv_ = nullptr;
    SwsContext *to_bgr_ = nullptr;
    bool colour_failed_ = false;
};
