// Geometric and pattern effects.
// Placeholder bodies: each effect is filled in with its own work.
#include "videoeffect.h"

int CVideoEffect::MosaicEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::HMirrorTransEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::VMirrorTransEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::VBlindEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::HBlindEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
