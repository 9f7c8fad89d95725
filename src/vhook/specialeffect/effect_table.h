// The dispatch table of the effect ids: entry id is the effect method that
// id names, entry 0 none. ProcessFrame runs the effect list through it, and
// so do other users of the working picture (the frei0r plugin).
#pragma once

#include "videoeffect.h"

inline constexpr CVideoEffect::EffectMethod processArray[kMaxEffects + 1] = {
    nullptr,
    &CVideoEffect::GrayEffect,
    &CVideoEffect::Oil_PaintingEffect,
    &CVideoEffect::LinedrawingEffect,
    &CVideoEffect::WoodcarvingEffect,
    &CVideoEffect::InvertEffect,
    &CVideoEffect::EmbossmentEffect,
    &CVideoEffect::CarveEffect,
    &CVideoEffect::OldFilmEffect,
    &CVideoEffect::SnowEffect,
    &CVideoEffect::ShadeEffect,
    &CVideoEffect::FogEffect,
    &CVideoEffect::MosaicEffect,
    &CVideoEffect::HMirrorTransEffect,
    &CVideoEffect::VMirrorTransEffect,
    &CVideoEffect::VBlindEffect,
    &CVideoEffect::HBlindEffect,
    &CVideoEffect::SideGrandEffect,
};
