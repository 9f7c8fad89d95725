// Random effects.
// Placeholder bodies: each effect is filled in with its own work.
#include "videoeffect.h"

int CVideoEffect::Oil_PaintingEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::SnowEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::FogEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
