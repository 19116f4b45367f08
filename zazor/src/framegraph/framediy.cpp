/*
 * Makes a full frame from one field of the centre of five inputs. computeFrame() derives the field
 * from the phase of the position within the schedule's period, copies the centre's luma border and
 * lets tiles deinterlace the luma. Chroma gets plainer treatment: the centre's planes are copied,
 * then most rows of the other field are replaced by the mean of the kept rows above and below. The
 * inputs must already stand at the scheduled positions, which Frame::update() sees to.
 */
#include "zazor/framediy.h"

#include <algorithm>
#include <cstdlib>

#include "prim/arith.h"
#include "qvutils/parallel.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

void copyBorder(const ImageBuf<unsigned char>& s, ImageBuf<unsigned char>& d) { copyBorder_8u_C1(s, d, 2, 2); }
void copyBorder(const ImageBuf<short>& s, ImageBuf<short>& d) { copyBorder_16s_C1(s, d, 2, 2); }
void copyPlane(const ImageBuf<unsigned char>& s, ImageBuf<unsigned char>& d) { copyImage_8u_C1(s, d); }
void copyPlane(const ImageBuf<short>& s, ImageBuf<short>& d) { copyImage_16s_C1(s, d); }

// Strengths are given in 8-bit units; 16-bit samples are 128 times larger.
template <class T>
constexpr float kStrengthScale = sizeof(T) == 1 ? 1.0f : 128.0f;

template <class T>
const T* rowOf(const ImageBuf<T>& b, int y) {
    return prim::rowAt(static_cast<const T*>(b.data), b.step, y);
}

// The rows of the field not kept, each the mean of the kept rows around it:
// K = H / 2 - 2 rows, the first at row 1 (even rows kept) or row 2.
template <class T>
void averageOtherField(const ImageBuf<T>& kept, ImageBuf<T>& out, bool currentIsTop) {
    // For a height of 8 this is 2 rows. With even rows kept, row 1 becomes the mean of rows 0 and
    // 2, and row 3 that of rows 2 and 4; with odd rows kept, rows 2 and 4 are written. Other rows
    // near the bottom keep what out held before. Heights below 6 leave nothing to do.
    const int rows = out.size.height / 2 - 2;
    if (rows <= 0 || kept.size.width <= 0) return;
    const int first = currentIsTop ? 0 : 1;
    prim::add(rowOf(kept, first), 2 * kept.step, rowOf(kept, first + 2), 2 * kept.step,
              prim::rowAt(out.data, out.step, first + 1), 2 * out.step, {kept.size.width, rows}, 1);
}

}  // namespace

bool isFirstFieldPhase(std::int64_t position, int period, bool forceFirstField) {
    // With a period of 40, remainders 0 to 10 and 30 to 39 belong to the first field and 11 to 29
    // to the second. A negative position has a remainder of zero or less and so counts as first
    // field. The period must not be zero; computeFrame() checks this before the call.
    const std::int64_t rem = position % period;
    return forceFirstField || rem <= period / 4 || rem >= (3 * period) / 4;
}

template <class T>
void CFrameDIP<T>::deinterlaceTile(ImageBuf<T>* const frames[5], ImageBuf<T>& out, int x0, int y0, int tileW,
                                   int tileH, int currentIsTop, int topFieldFirst, int slotCount, float strength,
                                   float baseWeight, float balance) {
    if constexpr (sizeof(T) == 1)
        deinterlaceFrame_8u(frames, 5, &out, x0, y0, tileW, tileH, currentIsTop, topFieldFirst, slotCount, strength,
                            baseWeight, balance);
    else
        deinterlaceFrame_16s(frames, 5, &out, x0, y0, tileW, tileH, currentIsTop, topFieldFirst, slotCount, strength,
                             baseWeight, balance);
}

template <class T>
int CFrameDIP<T>::computeFrame() {
    const FrameSchedule* plan = this->schedule;
    if (!plan || plan->count != 5 || !this->inputsSet(5)) return kFrameDIBadCount;
    // Nor can it run without its parameters or a period to find the field by.
    if (!this->params || plan->period <= 0) return kFrameDIBadCount;
    const bool firstField = isFirstFieldPhase(this->position, plan->period, plan->forceFirstField != 0);
    const auto& p = *static_cast<const DeinterlaceParams*>(this->params);

    // The inputs of a node on T samples are frames with T planes.
    auto input = [&](int i) -> CFrameP<T>& { return static_cast<CFrameP<T>&>(*this->inputs->frame[i]); };
    const CFrameP<T>& centre = input(2);
    // No picture at the centre yields 0 with an invalid position, so a later update() tries again.
    if (centre.position < 0 || centre.planeCount < 1 || !centre.planes[0].data) {
        this->position = kInvalidPosition;
        return 0;
    }
    const ImageSize size = centre.planes[0].size;
    float balance = p.balance;
    ImageBuf<T>* frames[5];
    for (int i = 0; i < 5; ++i) {
        CFrameP<T>& f = input(i);
        const bool usable = f.planeCount >= 1 && f.planes[0].data && f.planes[0].size == size;
        // A single missing or mismatched input turns the balance off for every tile. Its slot gets
        // the centre's plane when its own cannot be used, which keeps all five planes the same
        // size.
        if (f.position < 0 || !usable) balance = 0.0f;
        frames[i] = usable ? &f.planes[0] : const_cast<ImageBuf<T>*>(&centre.planes[0]);
    }
    if (this->planeCount < 1) return kFrameTooFewPlanes;
    ImageBuf<T>& luma = this->planes[0];
    luma.ensureSize(size.width, size.height);

    // Tile heights are multiples of 4, so every tile starts on an even row and the parity of a row
    // inside a tile equals its parity in the frame.
    const FrameTiling t = frameTiling(size.width, size.height, 2, 4);
    const int topFieldFirst = p.bottomFieldFirst == 0;
    // The kept field is the top one when exactly one of "second field" and "bottom field first"
    // holds, or neither does...
    const int currentIsTop = firstField ? (p.bottomFieldFirst == 0) : (p.bottomFieldFirst != 0);
    // The border is laid down before the tiles run, so anything a tile writes there remains.
    copyBorder(centre.planes[0], luma);
    const int stop = runFrameTiles(*this, t, size.width, size.height, [&](int x0, int y0) {
        deinterlaceTile(frames, luma, x0, y0, t.tileW, t.tileH, currentIsTop, topFieldFirst, p.slotCount,
                        p.strength * kStrengthScale<T>, p.baseWeight, balance);
    });

    // The tiles' answer is held back until the chroma is done, so a stop skips luma tiles but not
    // this part.
    if (this->planeCount >= 3) {
        if (centre.planeCount < 3 || centre.planes[1].size != size || centre.planes[2].size != size)
            return kFrameTooFewPlanes;
        // The full copy has to come first: averageOtherField() writes only some rows and relies on
        // the rest being there. It reads from the centre and each k has its own output plane, so
        // the two planes can run in parallel.
        for (int k = 1; k < 3; ++k) copyPlane(centre.planes[k], this->planes[k]);
        qv::parallelFor(1, 3, [&](int k) { averageOtherField(centre.planes[k], this->planes[k], currentIsTop); });
    }
    return stop;
}

template class CFrameDIP<unsigned char>;
template class CFrameDIP<short>;

}  // namespace zazor
