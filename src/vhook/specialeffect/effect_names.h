// Short English names of the effect ids, for listings, labels and help texts.
#pragma once

// Name of effect id 1 to 17 ("gray", "oil painting", ...), or null for any
// other id.
inline const char *EffectName(int id)
{
    static const char *const kNames[] = {
        nullptr,
        "gray",
        "oil painting",
        "line drawing",
        "wood carving",
        "invert",
        "embossment",
        "carve",
        "old film",
        "snow",
        "shade",
        "fog",
        "mosaic",
        "horizontal mirror",
        "vertical mirror",
        "vertical blinds",
        "horizontal blinds",
        "side relief",
    };
    return id >= 1 && id <= 17 ? kNames[id] : nullptr;
}
