// The kernels between a frei0r host's BGRA pixels and the working picture's
// BGR24, for the plugin's effects that work on the working picture, and from
// the working picture to YUV samples: the plain ones in
// videoeffect_pack_reference.h, the vector ones in videoeffect_pack_x86.cpp.
#include "videoeffect_dsp.h"
#include "videoeffect_pack_reference.h"

void InitPackDsp(PackDsp *dsp, unsigned flags)
{
    dsp->bgra_to_bgr = pack::BgraToBgr;
    dsp->bgr_to_bgra = pack::BgrToBgra;
    dsp->bgr_to_samples = pack::BgrToSamples;
    dsp->bgr_pair_means = pack::BgrPairMeans;
    dsp->yuv_to_bgr = pack::YuvToBgr;
#if VE_ARCH_X86
    InitPackDspX86(dsp, flags);
#else
    (void)flags;
#endif
}
