// One instance of the frei0r filter: its parameters, its own engine and effect
// context, its random generator and the buffers of its conversions.
// Instances share nothing, so a host may run several of them on different
// threads. The oil painting, snow and fog draw from the instance's own
// generator, seeded for every frame from the frame's time and the seed
// parameter: the same frame with the same parameters comes out the same on
// every render, after any seek, on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effect_view.h"
#include "packed_conversion.h"
#include "random_source.h"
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
    kParamBlockSize,
    kParamSeed,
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

// The mosaic block in pixels for the block size parameter: 256 * value
// rounded, 1 to 256; 0 (and anything not above 0) the module's block for a
// width x height frame, the longer side over 70, at least 5.
int BlockSizeToPixels(double value, int width, int height);

// The seed parameter as the seed of the random effects' generator. Many hosts
// hold every frei0r number between 0 and 1 (GStreamer refuses others), so a
// value from 0 to 1 stands for the whole seed kSeedScale times it, rounded:
// 0.00007 is seed 7, 1 is seed 100000. Any other value is the seed itself.
constexpr double kSeedScale = 100000;
double SeedOf(double value);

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

    // One frame at time (the host's time of the frame, which seeds the random
    // effects): in and out are width x height packed BGRA pixels; they may be
    // the same buffer.
    void Update(double time, const uint8_t *in, uint8_t *out);

private:
    SpecialEffectFilter(int width, int height);
    bool Init();
    void ApplySettings();
    void ApplyArea();
    // The colour adjustment's difference for the host's frame in; Before(y)
    // and After(y) are its BGR24 rows, MoveWorkingPicture applies it to the
    // working picture.
    bool ColourDifference(const uint8_t *in);
    const uint8_t *Before(int y) const;
    const uint8_t *After(int y) const;
    void MoveWorkingPicture();
    // Runs the effect list on the working picture, view.
    void RunEffects(const EffectView &view);

    const int width_;
    const int height_;

    // Parameters as the host set them (colour values after clamping).
    std::string effects_text_;
    double values_[kParamCount] = {};
    bool dirty_ = true;
    bool area_refused_ = false;

    std::vector<int> effect_ids_;
    // True when every effect of the list has a confined form, which runs on
    // the host's BGRA frame.
    bool on_host_frame_ = true;
    int mosaic_block_ = 0;
    FrameRandom random_;

    CVideoEffect engine_;
    qev_video_effect_t *ctx_ = nullptr;

    // The colour adjustment's YUV 4:2:0 picture and the BGR24 pictures, with
    // rows padded to a multiple of 16 pixels, that it is converted back into
    // before and after the adjustment; made on the first frame that needs
    // them, with slack after the last row.
    uint8_t *yuv_buffer_ = nullptr;
    AVPicture yuv_ = {};
    uint8_t *base_buffer_ = nullptr;
    AVPicture base_ = {};
    uint8_t *adjusted_buffer_ = nullptr;
    AVPicture adjusted_ = {};
    SwsContext *to_bgr_ = nullptr;
    OddRowEnds to_bgr_ends_ = {}; // the last pixels of odd-width rows, see packed_conversion.h
    bool colour_failed_ = false;
};
