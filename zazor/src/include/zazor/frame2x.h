// The enlarging node of the frame graph: a frame of twice the width and
// height from seven frames around its position. Luma comes from the
// multi-frame 2x super-resolution, optionally edge-sharpened; chroma from
// the centre frame or a per-pixel temporal median of three or five frames,
// enlarged by half-sample means.
#pragma once

#include "zazor/framep.h"

namespace zazor {

struct Zoom2XParams {
    float newPhaseStrength = 6.0f;   // the three phases between source pixels, 8-bit units
    float basePhaseStrength = 6.0f;  // the phase on the source pixels, 8-bit units
    float balance = 0.62f;           // spatial / temporal balance of all four phases
    float sharpenAmount = 1.0f;      // sharpening of every input luma before the candidates
    float enhanceAmount = 1.0f;      // edge sharpening of the enlarged luma; acts above 1.05
    int slotCount = 2;               // spatial and temporal candidates kept per pixel
    int reserved = 0;                // not read by the node
    int chromaMode = 0;              // 0 centre frame, 1 median of slots 2..4, 2 of slots 1..5
};

// Reads seven inputs (the schedule must give 7 positions, else 2060); slot
// 3 is the centre frame, whose size W x H every input must have. The node's
// planes are brought to 2W x 2H. A centre input at a negative position or
// without a luma plane leaves the frame invalid (result 0); another missing
// input (negative position, no luma plane, or another size) turns temporal
// candidates off, the centre's plane standing in for an unusable one. After
// a stop nothing but the luma tiles already made is written. Chroma is made
// when processChroma is set and both the node and the centre have three
// planes; an unknown chromaMode gives 2061 once the luma is complete.
template <class T>
class CFrame2XP : public CFrameP<T> {
public:
    using CFrameP<T>::CFrameP;
    int computeFrame() override;

protected:
    // One luma tile through the super-resolution driver (arguments in order).
    virtual void zoomTile(const ImageBuf<T>* const frames[7], int x0, int y0, int tileW, int tileH, float sharpenAmount,
                          ImageBuf<T>& out, const float strength[4], const float baseWeight[4],
                          const int slotCounts[2], const float balance[4]);
    // The edge enhancer's gains for an amount: 3 x amount and amount.
    virtual void enhanceLuma(ImageBuf<T>& luma, float gain, float gainOffset);
};

extern template class CFrame2XP<unsigned char>;
extern template class CFrame2XP<short>;

}  // namespace zazor
