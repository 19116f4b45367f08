/*
 * Doubles a frame in width and height from seven inputs, the fourth of which is the centre.
 * computeFrame() expects its inputs already brought to the schedule, as Frame::update() does
 * before calling it. It chooses a luma plane for each input, lets the tiles fill the doubled luma,
 * replicates the border and then, for larger amounts, enhances the whole plane. Chroma takes a
 * simpler path: a median over one, three or five inputs, then half-sample means interleaved with
 * the originals. A nonzero result makes update() drop the position, so a partly written frame is
 * not taken for a finished one.
 */
#include "zazor/frame2x.h"

#include <algorithm>

#include "prim/arith.h"
#include "prim/copy.h"
#include "zazor/enhedge.h"
#include "zazor/framedrivers.h"
#include "zazor/phaseinterleave.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

// Brings strengths given in 8-bit units to the sample range: 2.0 stays 2.0 for 8-bit samples and
// becomes 256.0 for 16-bit ones.
template <class T>
constexpr float kStrengthScale = sizeof(T) == 1 ? 1.0f : 128.0f;
// Float work data is scaled to 0..1: by 1/255, or 1/32767 for 16-bit.
template <class T>
constexpr float kToUnit = sizeof(T) == 1 ? 1.0f / 255.0f : 3.0518509e-05f;
// Undoes kToUnit: 0.5 in work units becomes 127.5 for 8-bit samples and 16383.5 for 16-bit ones.
template <class T>
constexpr float kFromUnit = sizeof(T) == 1 ? 255.0f : 32767.0f;
// Start value of the chroma median's stack. For 16-bit samples it is the top of the positive
// range.
template <class T>
constexpr T kHighest = sizeof(T) == 1 ? T(255) : T(32767);

void copyPlane(const ImageBuf<unsigned char>& s, ImageBuf<unsigned char>& d) { copyImage_8u_C1(s, d); }
void copyPlane(const ImageBuf<short>& s, ImageBuf<short>& d) { copyImage_16s_C1(s, d); }
void replicateLast(ImageBuf<unsigned char>& b) { replicateBorder_8u_C1(b, 0, 1, 0, 1); }
void replicateLast(ImageBuf<short>& b) { replicateBorder_16s_C1(b, 0, 1, 0, 1); }
void fillPlane(ImageBuf<unsigned char>& b, unsigned char v) { setImage_8u_C1(v, b); }
void fillPlane(ImageBuf<short>& b, short v) { setImage_16s_C1(v, b); }
void insertSorted(const ImageBuf<unsigned char>& x, ImageBuf<unsigned char>* stack, int n,
                  ImageBuf<unsigned char>& mask) {
    insertSorted_8u_C1(x, stack, n, mask);
}
void insertSorted(const ImageBuf<short>& x, ImageBuf<short>* stack, int n, ImageBuf<unsigned char>& mask) {
    insertSorted_16s_C1(x, stack, n, mask);
}
void interleave(const ImageBuf<unsigned char>* phases[4], ImageBuf<unsigned char>& out) {
    interleave2xPhases_8u_C1(*phases[0], *phases[1], *phases[2], *phases[3], out);
}
void interleave(const ImageBuf<short>* phases[4], ImageBuf<short>& out) {
    interleave2xPhases_16s_C1(*phases[0], *phases[1], *phases[2], *phases[3], out);
}

void toFloat(const ImageBuf<unsigned char>& s, ImageBuf<float>& d) { convertImage_8u32f_C1(s, d); }
void toFloat(const ImageBuf<short>& s, ImageBuf<float>& d) { convertImage_16s32f_C1(s, d); }
void fromFloat(const ImageBuf<float>& s, ImageBuf<unsigned char>& d) { convertImage_32f8u_C1(s, d); }
void fromFloat(const ImageBuf<float>& s, ImageBuf<short>& d) { convertImage_32f16s_C1(s, d); }

template <class T>
const T* rowOf(const ImageBuf<T>& b, int y) {
    return prim::rowAt(static_cast<const T*>(b.data), b.step, y);
}
template <class T>
T* rowOf(ImageBuf<T>& b, int y) {
    return prim::rowAt(b.data, b.step, y);
}

// The half-sample means of a W x H plane: right neighbours (the last column
// copied), lower neighbours (the last row copied) and the mean of the two.
template <class T>
void halfSamples(const ImageBuf<T>& t0, ImageBuf<T>& right, ImageBuf<T>& below, ImageBuf<T>& diagonal) {
    const int w = t0.size.width, h = t0.size.height;
    copyPlane(t0, right);
    copyPlane(t0, below);
    // The closing 1 halves the sum. Take a sample 10 with 30 to its right and 50 below: right gets
    // 20, below gets 30 and diagonal (30 + 20) / 2 = 25, so the lower right neighbour has no part
    // in it. A plane one column wide skips this step and keeps the copy.
    if (w > 1) prim::add(t0.data, t0.step, t0.data + 1, t0.step, right.data, right.step, {w - 1, h}, 1);
    if (h > 1) prim::add(t0.data, t0.step, rowOf(t0, 1), t0.step, below.data, below.step, {w, h - 1}, 1);
    diagonal.ensureSize(w, h);
    prim::add(below.data, below.step, right.data, right.step, diagonal.data, diagonal.step, {w, h}, 1);
}

}  // namespace

template <class T>
void CFrame2XP<T>::zoomTile(const ImageBuf<T>* const frames[7], int x0, int y0, int tileW, int tileH, float sharpenAmount,
                            ImageBuf<T>& out, const float strength[4], const float baseWeight[4],
                            const int slotCounts[2], const float balance[4]) {
    if constexpr (sizeof(T) == 1)
        zoom2XRing_8u(frames, 7, x0, y0, tileW, tileH, sharpenAmount, &out, strength, baseWeight, slotCounts, balance);
    else
        zoom2XRing_16s(frames, 7, x0, y0, tileW, tileH, sharpenAmount, &out, strength, baseWeight, slotCounts,
                       balance);
}

template <class T>
void CFrame2XP<T>::enhanceLuma(ImageBuf<T>& luma, float gain, float gainOffset) {
    ImageBuf<float> a, b;
    toFloat(luma, a);
    prim::mulC(kToUnit<T>, a.data, a.step, {a.size.width, a.size.height});
    EnhEdge enhancer(1.25f, 1.25f, 0.0001f, 1.0, 1.0);
    enhancer.gain = gain;
    enhancer.gainOffset = gainOffset;
    // When the enhancer fails, luma keeps its samples, because up to here only the float copies
    // have been written.
    if (!enhancer.enhance(a, b)) return;
    prim::mulC(kFromUnit<T>, b.data, b.step, {b.size.width, b.size.height});
    fromFloat(b, luma);
}

template <class T>
int CFrame2XP<T>::computeFrame() {
    const FrameSchedule* plan = this->schedule;
    // The code below indexes seven inputs and casts params without further checks, so all of that
    // is settled here.
    if (!plan || plan->count != 7 || !this->inputsSet(7) || !this->params)
        return kFrame2XBadCount;
    const auto& p = *static_cast<const Zoom2XParams*>(this->params);
    auto input = [&](int i) -> CFrameP<T>& { return static_cast<CFrameP<T>&>(*this->inputs->frame[i]); };
    const CFrameP<T>& centre = input(3);
    // A centre without a picture is no error: the result is 0, but the position is invalid, so the
    // next update() computes again instead of taking this frame as present.
    if (centre.position < 0 || centre.planeCount < 1 || !centre.planes[0].data) {
        this->position = kInvalidPosition;
        return 0;
    }
    const ImageSize size = centre.planes[0].size;
    const int w = size.width, h = size.height;
    float balance[4] = {p.balance, p.balance, p.balance, p.balance};
    const ImageBuf<T>* frames[7];
    for (int i = 0; i < 7; ++i) {
        CFrameP<T>& f = input(i);
        const bool usable = f.planeCount >= 1 && f.planes[0].data && f.planes[0].size == size;
        // One input without a valid position or a plane of the centre's size sets all four balance
        // values to zero for the whole frame. An unusable plane is also replaced by the centre's,
        // so the tiles always get seven planes of equal size. An input with only its position
        // invalid still supplies its own plane.
        if (f.position < 0 || !usable) std::fill(balance, balance + 4, 0.0f);
        frames[i] = usable ? &f.planes[0] : &centre.planes[0];
    }
    if (this->planeCount < 1) return kFrameTooFewPlanes;
    ImageBuf<T>& luma = this->planes[0];
    luma.ensureSize(2 * w, 2 * h);

    // Tiles are laid out in samples of the input, not of the doubled output: at least four each
    // way, with an even number of rows.
    const FrameTiling t = frameTiling(w, h, 4, 2);
    const float s = kStrengthScale<T>;
    const float strength[4] = {p.basePhaseStrength * s, p.newPhaseStrength * s, p.newPhaseStrength * s,
                               p.newPhaseStrength * s};
    const float unit = 1.0f / 255.0f;
    const float baseWeight[4] = {unit, unit, unit, unit};
    const int slotCounts[2] = {p.slotCount, p.slotCount};
    const int stop = runFrameTiles(*this, t, w, h, [&](int x0, int y0) {
        zoomTile(frames, x0, y0, t.tileW, t.tileH, p.sharpenAmount, luma, strength, baseWeight, slotCounts, balance);
    });
    if (stop) return stop;

    // Needs all tiles done, which runFrameTiles() ensures by returning only after its parallel
    // loop. It precedes the enhancement so that the enhancer reads the completed border.
    replicateLast(luma);
    // An amount of 2 gives a gain of 6 and an offset of 2; amounts up to 1.05 leave the luma as
    // the tiles made it.
    if (static_cast<double>(p.enhanceAmount) > 1.05) enhanceLuma(luma, 3.0f * p.enhanceAmount, p.enhanceAmount);

    // Without chroma processing, or with fewer than three planes on either side, the frame counts
    // as done and its planes 1 and 2 are not touched.
    if (!this->processChroma || centre.planeCount < 3 || this->planeCount < 3) return 0;
    if (p.chromaMode < 0 || p.chromaMode > 2) return kFrame2XBadChroma;
    for (int k = 1; k < 3; ++k)
        if (centre.planes[k].size != size) return kFrameTooFewPlanes;
    // Slots of the chroma median, and each one's plane k: the centre's
    // stands in for an input without a usable one.
    const int lo = 3 - p.chromaMode, hi = 3 + p.chromaMode;
    auto chromaOf = [&](int i, int k) -> const ImageBuf<T>& {
        const CFrameP<T>& f = input(i);
        return f.planeCount >= 3 && f.planes[k].data && f.planes[k].size == size ? f.planes[k] : centre.planes[k];
    };
    ImageBuf<T> t0, t1, t2, t3;
    for (int k = 1; k < 3; ++k) {
        if (p.chromaMode == 0) {
            copyPlane(centre.planes[k], t0);
        } else {
            // Mode 1 takes inputs 2 to 4, so n is 3; mode 2 takes inputs 1 to 5, so n is 5. The
            // check of chromaMode above keeps n within sorted.
            const int n = hi - lo + 1;
            ImageBuf<T> sorted[5];
            ImageBuf<unsigned char> mask;
            mask.alloc(w, h);
            for (int j = 0; j < n; ++j) {
                sorted[j].alloc(w, h);
                // The stack starts at the highest sample value, so the fill sorts behind the real
                // samples. After n insertions the middle plane, sorted[1] of three or sorted[2] of
                // five, is the median.
                fillPlane(sorted[j], kHighest<T>);
            }
            for (int i = lo; i <= hi; ++i) insertSorted(chromaOf(i, k), sorted, n, mask);
            copyPlane(sorted[n / 2], t0);
        }
        // Mind the order: t2 receives the right neighbours and t1 the lower ones. The phases are
        // then listed as original, right, below, diagonal.
        halfSamples(t0, t2, t1, t3);
        const ImageBuf<T>* phases[4] = {&t0, &t2, &t1, &t3};
        this->planes[k].ensureSize(2 * w, 2 * h);
        interleave(phases, this->planes[k]);
        replicateLast(this->planes[k]);
    }
    return 0;
}

// The member templates are defined in this source file, so other sources can link only against the
// sample types instantiated here.
template class CFrame2XP<unsigned char>;
template class CFrame2XP<short>;

}  // namespace zazor
