// Tone effects.
// Placeholder bodies: each effect is filled in with its own work.
#include "videoeffect.h"

int CVideoEffect::GrayEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::WoodcarvingEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::InvertEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::OldFilmEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::ShadeEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
