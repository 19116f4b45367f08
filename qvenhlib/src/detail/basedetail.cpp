/*
 * Separates planes into a smooth base that keeps edges and the detail left over, using cross
 * medians, a Gaussian blur and a bilateral grid. BilateralBaseDetail::split derives the grid's
 * sampling from a strength, prepares a smoothed guide, filters, and leaves the base in the plane
 * and the difference in the detail. splitBaseDetail3 runs it on three planes and adds the parts
 * together again. MedianBilateral smooths in place without producing a detail and keeps its
 * buffers and grid between calls. Its median, medianRoundTrip16, works on 16-bit integers in
 * images the caller supplies.
 */
#include "qvenhlib/detail/basedetail.h"

#include <algorithm>
#include <cmath>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/median.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"
#include "qvutils/gauss.h"

namespace qv {
namespace {

// A 5-wide mask reaches 2 samples to each side, so within this frame it would read outside the
// plane.
constexpr int kMedianFrame = 2;  // rows and columns the medians leave as they are

void copyPlane(const IMG<float, 1>& src, IMG<float, 1>& dst, prim::Size size) {
    prim::copy(static_cast<const float*>(src.data), src.step, dst.data, dst.step, size);
}

// dst := cross median of src inside the frame, src's frame outside it. A
// plane too small to have an inside is copied.
template <class T>
void crossMedianInside(IMG<T, 1>& src, IMG<T, 1>& dst, int maskSize) {
    const int w = src.width, h = src.height;
    // A side of 4 or less is all frame, and the inner size below would be 0 or negative.
    if (w <= 2 * kMedianFrame || h <= 2 * kMedianFrame) {
        prim::copy(static_cast<const T*>(src.data), src.step, dst.data, dst.step, src.size());
        return;
    }
    const int f = kMedianFrame;
    prim::filterMedianCross(static_cast<const T*>(prim::pixelAt(src.data, src.step, f, f)), src.step,
                            prim::pixelAt(dst.data, dst.step, f, f), dst.step, {w - 2 * f, h - 2 * f}, maskSize);
    copyBorder(&src, &dst, f, f);
}

// Decides both the subtraction and the later addition of rangeMin in split; the two have to agree,
// or the guide would end up shifted.
bool offsetMatters(float rangeMin) { return std::fabs(static_cast<double>(rangeMin)) > 1e-15; }

}  // namespace

void BilateralBaseDetail::samplingFor(float strength, float* rangeSampling, int* spatialSampling) {
    // The limits 0.005 and 0.2 hold the spatial cell between 20 and 176 pixels. Strengths from
    // about 0.28 upwards therefore all give the same sampling.
    float r = strength * 4.5f / 6.3f;
    r = r < 0.005f ? 0.005f : std::min(0.2f, r);  // NaN takes 0.2
    *rangeSampling = r;
    *spatialSampling = static_cast<int>(r * 800.0f + 16.0f);
}

int BilateralBaseDetail::split(IMG<float, 1>& plane, IMG<float, 1>& detail, float strength) {
    if (plane.roiWidth != detail.roiWidth || plane.roiHeight != detail.roiHeight || !usableWholeImage(plane) ||
        !usableImage(detail))
        return 2;
    if (!std::isfinite(strength)) return 4;
    const int w = plane.width, h = plane.height;
    float r;
    int s;
    samplingFor(strength, &r, &s);
    BilateralFilter grid;
    // Set up before anything is written, so a refusal leaves plane and detail as they were.
    if (const int refused = grid.setup(w, h, s, 0, rangeMin, rangeMax, r)) return refused;

    // The detail holds the untouched input until the base is subtracted from it at the end.
    copyPlane(plane, detail, detail.roiSize());
    GIMG<float> guide(w, h);
    copyPlane(plane, guide, plane.size());
    // The 16-bit working range: [rangeMin, rangeMax] onto 0..65535.
    const float k = 65535.0f / (rangeMax - rangeMin);
    if (offsetMatters(rangeMin)) prim::subC(rangeMin, guide.data, guide.step, guide.size());
    prim::mulC(k, guide.data, guide.step, guide.size());
    GIMG<unsigned short> quantised(w, h);
    GIMG<unsigned short> median(w, h);
    prim::convert(static_cast<const float*>(guide.data), guide.step, quantised.data, quantised.step, guide.size(), 1,
                  prim::Round::Near);
    crossMedianInside(quantised, median, 5);
    prim::convert(static_cast<const unsigned short*>(median.data), median.step, guide.data, guide.step, guide.size());
    prim::mulC(1.0f / k, guide.data, guide.step, guide.size());
    if (offsetMatters(rangeMin)) prim::addC(rangeMin, guide.data, guide.step, guide.size());
    quantised.release();
    median.release();

    // Blurs only after the median has removed isolated outliers, which the blur would otherwise
    // spread to their neighbours.
    guassFilter(&guide, 2.0f, 2.0f);
    // The smoothed values replace the plane's own before the grid runs, so the base is made from
    // them and the detail also carries what the median and the blur took away.
    copyPlane(guide, plane, plane.roiSize());
    grid.proc(plane, guide, 0.0f);
    prim::subInPlace(static_cast<const float*>(plane.data), plane.step, detail.data, detail.step, detail.roiSize());
    grid.release();
    guide.release();
    return 0;
}

int splitBaseDetail3(const float strengths[3], IMG<float, 1>& p0, IMG<float, 1>& p1, IMG<float, 1>& p2) {
    IMG<float, 1>* const planes[] = {&p0, &p1, &p2};
    if (!wholeImagesOfOneSize(planes, 3)) return 2;
    const prim::Size size = p0.roiSize();
    if (!allFinite(strengths, 3)) return 4;
    GIMG<float> d0(size.width, size.height), d1(size.width, size.height), d2(size.width, size.height);
    GIMG<float> c0(size.width, size.height);
    // The first plane is split in a copy and p0 itself is written only by the final sum, while p1
    // and p2 are split in place.
    copyPlane(p0, c0, size);
    BilateralBaseDetail splitter;
    IMG<float, 1>* bases[] = {&c0, &p1, &p2};
    IMG<float, 1>* details[] = {&d0, &d1, &d2};
    for (int i = 0; i < 3; ++i)
        if (const int refused = splitter.split(*bases[i], *details[i], strengths[i])) return refused;
    // Base plus its own detail: each plane comes back as it went in.
    prim::add(static_cast<const float*>(c0.data), c0.step, static_cast<const float*>(d0.data), d0.step, p0.data,
              p0.step, size);
    prim::addInPlace(static_cast<const float*>(d1.data), d1.step, p1.data, p1.step, size);
    prim::addInPlace(static_cast<const float*>(d2.data), d2.step, p2.data, p2.step, size);
    for (GIMG<float>* plane : {&d0, &d1, &d2, &c0}) plane->release();
    return 0;
}

void medianRoundTrip16(IMG<float, 1>& plane, int maskSize, IMG<short, 1>& in, IMG<short, 1>& out) {
    const prim::Size size = plane.roiSize();
    // A mismatch returns silently with the plane unchanged. Both scratch images must match the
    // plane's region exactly, not merely be large enough.
    if (!usableImage(plane) || !usableImage(in) || !usableImage(out) || !(in.size() == size) ||
        !(out.size() == size))
        return;
    // Maps 0..1 onto 0..32767, the positive range of a short. The whole plane makes the round
    // trip, so samples in the frame, which the median skips, are rounded to steps of 1/32767 too.
    prim::mulC(32767.0f, plane.data, plane.step, size);
    prim::convert(static_cast<const float*>(plane.data), plane.step, in.data, in.step, size, 1, prim::Round::Near);
    crossMedianInside(in, out, maskSize);
    prim::convert(static_cast<const short*>(out.data), out.step, plane.data, plane.step, size);
    prim::mulC(1.0f / 32767.0f, plane.data, plane.step, size);
}

void MedianBilateral::allocate(int width, int height) {
    // Buffers are kept while the size stays the same. Moving them out leaves both members null,
    // which makes the next block allocate new ones.
    if (medianIn && (medianIn->width != width || medianIn->height != height)) {
        // Guard rows are checked on the way out; both planes go even when
        // the first check raises.
        const std::unique_ptr<GIMG<short>> in = std::move(medianIn);
        const std::unique_ptr<GIMG<short>> out = std::move(medianOut);
        in->release();
        out->release();
    }
    if (!medianIn) {
        medianIn = std::make_unique<GIMG<short>>(width, height);
        medianOut = std::make_unique<GIMG<short>>(width, height);
    }
    // The grid object is created once; proc sets it up anew on each call.
    if (!grid) grid = std::make_unique<BilateralFilter>();
}

int MedianBilateral::proc(IMG<float, 1>& plane) {
    if (medianMode != 0 && medianMode != 3 && medianMode != 5) return 4;
    if (!usableWholeImage(plane)) return 2;
    if (!std::isfinite(rangeSampling)) return 4;
    const int w = plane.width, h = plane.height;
    allocate(w, h);
    // The mode doubles as the mask size, 3 or 5, and 0 skips the median.
    if (medianMode != 0) medianRoundTrip16(plane, medianMode, *medianIn, *medianOut);
    // By now the median has already been applied, so a return of 4 from here on can come with a
    // changed plane.
    if (!(rangeSampling > 0.004f) || spatialSampling <= 3) return 4;
    if (grid->setup(w, h, spatialSampling, 0, 0.0f, 1.0f, rangeSampling) != 0) return 4;
    // The plane serves as its own guide, as in a self-guided filter.
    grid->proc(plane, plane, 0.0f);
    return 0;
}

}  // namespace qv
