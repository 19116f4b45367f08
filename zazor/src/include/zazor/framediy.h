// The deinterlacing node of the frame graph: one progressive frame from the
// interlaced frame at its position, keeping one field of it and building
// the other from five frames around it (motion-adaptive luma, line-averaged
// chroma). A stream of positions at twice the frame rate gives one
// progressive frame per field.
#pragma once

#include "zazor/framep.h"

namespace zazor {

struct DeinterlaceParams {
    int bottomFieldFirst = 0;  // nonzero: the odd rows are the earlier field
    int slotCount = 2;         // candidates kept per pixel (1..6)
    float strength = 6.0f;     // kernel strength, 8-bit units
    float baseWeight = 0.05f;  // weight of the line average in the merge
    float balance = 0.62f;     // 0 spatial only .. 1 temporal only
};

// Whether a position keeps the earlier field of its source frame: phases
// up to a quarter period from the frame's start or end, or always when
// forced. period > 0.
bool isFirstFieldPhase(std::int64_t position, int period, bool forceFirstField);

// Reads five inputs (the schedule must give 5 positions, else 2062): slot 2
// is the frame whose field is kept; planes are brought to its size. A centre
// input at a negative position, or without a luma plane, leaves the frame
// invalid (result 0, planes untouched). Another input that is missing (a
// negative position, no luma plane, or a plane of another size) turns the
// temporal candidates off for the whole frame and, when it has no usable
// plane, the centre's plane stands in for it. Chroma (planeCount >= 3) is
// the centre's with the other field's rows line-averaged; it is made also
// after a stop, and needs three planes in the centre (2055 otherwise).
template <class T>
class CFrameDIP : public CFrameP<T> {
public:
    using CFrameP<T>::CFrameP;
    int computeFrame() override;

protected:
    // One luma tile through the field deinterlacer (its arguments in order).
    virtual void deinterlaceTile(ImageBuf<T>* const frames[5], ImageBuf<T>& out, int x0, int y0, int tileW, int tileH,
                                 int currentIsTop, int topFieldFirst, int slotCount, float strength, float baseWeight,
                                 float balance);
};

extern template class CFrameDIP<unsigned char>;
extern template class CFrameDIP<short>;

}  // namespace zazor
