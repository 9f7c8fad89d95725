// Neighbourhood effects.
// Placeholder bodies: each effect is filled in with its own work.
#include "videoeffect.h"

int CVideoEffect::LinedrawingEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::EmbossmentEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::CarveEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::SideGrandEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
int CVideoEffect::SoftnessEffect(qev_video_effect_t *, AVPicture *, int) { return 0; }
