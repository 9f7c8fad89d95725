// The frei0r entry points of specialeffect.so: the engine's picture effects, the
// effect area and the colour adjustment of the engine as one filter. These are
// the only symbols the plugin exports (see exports.map).
// frei0r.h declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <string>

#include "effect_registry.h"
#include "specialeffect_filter.h"

namespace {

// Built on the first call and kept as a static, because f0r_get_param_info hands the host a bare
// pointer into it. The ids and names come from the registry, so the text follows any change there.
const std::string &EffectsExplanation()
{
    static const std::string text = [] {
        std::string s = "Effect ids applied in this order, separated by commas, '+' or spaces "
                        "(e.g. 5+13), at most " +
                        std::to_string(kMaxEffectListLength) + "; empty: no effect. ";
        for (int id = 1; id <= kEffectIdCount; id++) {
            s += std::to_string(id) + " " + EffectName(id);
            s += id < kEffectIdCount ? ", " : ".";
        }
        return s;
    }();
    return text;
}

const std::string &PluginExplanation()
{
    // Static for the same reason: info->explanation holds only the c_str() pointer, which must
    // outlive the call.
    static const std::string text =
        std::to_string(kEffectIdCount) +
        " picture effects (gray, oil painting, mosaic, mirrors, blinds, ...) in a chosen order, "
        "each limited to an area, with brightness, contrast and saturation";
    return text;
}

struct ParamInfo {
    const char *name;
    int type;
    const char *explanation;
};

// Indexed by the host's param_index, so the rows must stay in the order of the kParam indices. A
// row's type must also agree with the casts in f0r_set_param_value and f0r_get_param_value, which
// treat kParamEffects as a string and every other index as a double. The effects row has a null
// explanation because its text is put together at run time; f0r_get_param_info supplies it.
const ParamInfo kParams[kParamCount] = {
    {"effects", F0R_PARAM_STRING, nullptr},
    {"brightness", F0R_PARAM_DOUBLE,
     "Brightness, 0 to 1, 0.5 = no change: adds 200*(v-0.5) to the luma levels, -100 to +100 "
     "(the hook's -brightness 100*(v-0.5))"},
    {"contrast", F0R_PARAM_DOUBLE,
     "Contrast, 0 to 1, 0.5 = no change: scales luma and colour by 2*v, from flat gray at 0 to "
     "double at 1 (the hook's -contrast 100*(v-0.5))"},
    {"saturation", F0R_PARAM_DOUBLE,
     "Saturation, 0 to 1, 0.5 = no change: scales colour by 2*v, from gray at 0 to double at 1 "
     "(the hook's -saturation 100*(v-0.5))"},
    {"left", F0R_PARAM_DOUBLE,
     "Effect area: left edge as a fraction of the frame width, 0 to 1 (default 0); left + "
     "width must not pass 1"},
    {"top", F0R_PARAM_DOUBLE,
     "Effect area: top edge as a fraction of the frame height, 0 to 1 (default 0); top + "
     "height must not pass 1"},
    {"area width", F0R_PARAM_DOUBLE,
     "Effect area: width as a fraction of the frame width (default 1; 0 = the whole width). An "
     "area that does not fit inside the frame gives the whole frame"},
    {"area height", F0R_PARAM_DOUBLE,
     "Effect area: height as a fraction of the frame height (default 1; 0 = the whole height). "
     "An area that does not fit inside the frame gives the whole frame"},
    {"block size", F0R_PARAM_DOUBLE,
     "Mosaic block: 256*v pixels, 1 to 256 (0.0625 = 16 pixels); 0 (default) = the frame's "
     "longer side / 70, at least 5 pixels. The blocks start at the area's top-left corner"},
    {"seed", F0R_PARAM_DOUBLE,
     "Seed of oil painting, snow and fog (default 0). With the frame's time it fixes their "
     "pattern, so a frame comes out the same on every render; another seed, another pattern. "
     "0 to 1 is the seed / 100000 (0.00007 = seed 7), for hosts whose values end at 1; "
     "any other number is the seed itself"},
};

} // namespace

extern "C" {

int f0r_init()
{
    // Called only to build the two static texts now; later info calls just read them.
    EffectsExplanation();
    PluginExplanation();
    return 1;
}

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t *info)
{
    info->name = "specialeffect";
    info->author = "specialeffect developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    // Four bytes a pixel, blue first, which is the order in which the colour path's kernels read a
    // frame.
    info->color_model = F0R_COLOR_MODEL_BGRA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 1;
    // Parameter indices run from 0 to one below this, the same range that the functions taking a
    // param_index check.
    info->num_params = kParamCount;
    info->explanation = PluginExplanation().c_str();
}

void f0r_get_param_info(f0r_param_info_t *info, int param_index)
{
    // An index outside the table leaves *info as the host passed it.
    if (param_index < 0 || param_index >= kParamCount)
        return;
    info->name = kParams[param_index].name;
    info->type = kParams[param_index].type;
    info->explanation = param_index == kParamEffects ? EffectsExplanation().c_str()
                                                     : kParams[param_index].explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    // The filter object itself is the host's opaque handle. The calls below cast it back, and it
    // lives until f0r_destruct deletes it.
    return SpecialEffectFilter::Create(width, height);
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<SpecialEffectFilter *>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index)
{
    auto *filter = static_cast<SpecialEffectFilter *>(instance);
    // A null instance, a null value or an index outside the table changes nothing.
    if (!filter || !param || param_index < 0 || param_index >= kParamCount)
        return;
    // What param points to depends on the index: a char pointer for the effects, a double for the
    // rest. The wrong cast would misread the host's value.
    if (param_index == kParamEffects)
        filter->SetEffects(*static_cast<f0r_param_string *>(param));
    else
        filter->SetDouble(param_index, *static_cast<f0r_param_double *>(param));
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index)
{
    auto *filter = static_cast<SpecialEffectFilter *>(instance);
    if (!filter || !param || param_index < 0 || param_index >= kParamCount)
        return;
    // The host gets a pointer to the plugin's own copy of the text, valid until
    // the parameter is set again.
    if (param_index == kParamEffects)
        *static_cast<f0r_param_string *>(param) = const_cast<char *>(filter->effects());
    else
        *static_cast<f0r_param_double *>(param) = filter->GetDouble(param_index);
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t *inframe, uint32_t *outframe)
{
    auto *filter = static_cast<SpecialEffectFilter *>(instance);
    // With a null argument nothing is written, so the output frame keeps whatever it held.
    if (!filter || !inframe || !outframe)
        return;
    // The frames are passed on as bytes, so a pixel is blue, green, red, alpha in memory order
    // whatever the machine's byte order.
    filter->Update(time, reinterpret_cast<const uint8_t *>(inframe),
                   reinterpret_cast<uint8_t *>(outframe));
}

} // extern "C"
