// The detail band: features of a luminance plane whose area lies between
// two limits, bright ones minus dark ones, on the 8-bit scale of the
// flattening.
#include <algorithm>
#include <cmath>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/lut.h"
#include "prim/simd.h"
#include "prim/stats.h"
#include "qvenhlib/maxtree.h"
#include "qvenhlib/areaflood.h"
#include "qvutils/errors.h"
#include "qvenhlib/tessorafilter.h"

namespace qv {
namespace {

using Plane8 = GIMG<unsigned char>;

constexpr float kTo8Bit = 255.5f;
constexpr unsigned char kMid = 128;

void copy8(const Plane8& from, Plane8* to) {
    prim::copy(static_cast<const unsigned char*>(from.data), from.step, to->data, to->step, from.size());
}

// plane = 255 - plane, and atSmall the same, in one pass.
void invertInto(Plane8* plane, Plane8* atSmall) {
    for (int y = 0; y < plane->height; ++y) {
        unsigned char* __restrict p = plane->row(y);
        unsigned char* __restrict a = atSmall->row(y);
        PRIM_SIMD
        for (int x = 0; x < plane->width; ++x) a[x] = p[x] = static_cast<unsigned char>(255 - p[x]);
    }
}

// Removes weak band values and stretches the rest back: t in 0.01..1.
void thresholdWithGain(Plane8* band, float t) {
    const auto cut = static_cast<unsigned char>(static_cast<int>(128.0f * t));
    const auto gain = static_cast<unsigned char>(static_cast<int>(std::min(255.0f, 16.0f / (1.0001f - t))));
    prim::subC(cut, band->data, band->step, band->size());
    band->status = prim::mulC(gain, band->data, band->step, band->size(), 4);
}

// The band's magnitudes remapped by max * (|d| / max)^boost through a
// cubic table of 9 points, the sign kept; `largest` is the largest
// magnitude as maxValue finds it over the plane the values come from.
void reshapeMagnitudes(GIMG<float>* plane, Plane8* signMask, float boost, float largest) {
    const prim::Size size = plane->size();
    GIMG<float> magnitude(plane->width, plane->height);
    prim::copy(static_cast<const float*>(plane->data), plane->step, magnitude.data, magnitude.step, size);
    prim::compareC(static_cast<const float*>(plane->data), plane->step, 0.0f, signMask->data, signMask->step, size,
                   prim::Cmp::Less);
    prim::absInPlace(magnitude.data, magnitude.step, size);
    const float mx = largest < 1.0f ? largest : 1.0f;  // NaN takes 1
    float levels[9], values[9];
    for (int i = 0; i < 9; ++i) {
        levels[i] = static_cast<float>(i) * (mx * 0.125f);
        values[i] = static_cast<float>(mx * std::pow(i / 8.0, static_cast<double>(boost)));
    }
    // A table of zero width (all magnitudes 0) is refused and changes nothing.
    prim::lutCubicInPlace(magnitude.data, magnitude.step, size, levels, values, 9);
    prim::copy(static_cast<const float*>(magnitude.data), magnitude.step, plane->data, plane->step, size);
    prim::mulC(-1.0f, magnitude.data, magnitude.step, size);
    plane->status = prim::copyMasked(static_cast<const float*>(magnitude.data), magnitude.step, plane->data,
                                     plane->step, size, signMask->data, signMask->step);
    magnitude.release();
}

// The band's two openings of the plane (of 255 - plane when `inverted`,
// which the plane then holds): at `small` into `atSmall`, at `large` into the
// plane. They come from one flood, since the opening at large of the opening
// at small, which the band takes, is the opening at large (small < large).
// Areas of 1 or less filter nothing. Each opening is exact, as
// areaOpenPass_8u's.
void bandOpenings(Plane8* plane, bool inverted, int small, int large, Plane8* atSmall, MaxTreeWorkspace& memory) {
    if (inverted) invertInto(plane, atSmall);
    else copy8(*plane, atSmall);
    if (large <= 1) return;
    auto* levels = static_cast<std::uint8_t*>(plane->data);
    const AreaOpeningOutput atLarge{static_cast<std::uint64_t>(large), levels, plane->step};
    const AreaOpeningOutput both[2] = {atLarge,
                                       {static_cast<std::uint64_t>(small), static_cast<std::uint8_t*>(atSmall->data),
                                        atSmall->step}};
    // An opening at 1 or less is the plane itself, which atSmall holds.
    const int count = small > 1 ? 2 : 1;
    if (!areaOpening(levels, plane->step, plane->width, plane->height, false, true, both, count, memory))
        raiseCode(kErrAreaFilter);
}

}  // namespace

int TessoraFilter::Bandpass(GIMG<float>* luma, int small, int large, float threshold, float strength, float boost,
                            MaxTreeWorkspace* workspace) {
    const prim::Size size = luma->size();
    if (size.width <= 0 || size.height <= 0) return 0;
    if (small >= large) {
        luma->status = prim::set(0.0f, luma->data, luma->step, size);
        return 0;
    }
    Plane8 band(luma->width, luma->height);
    StageScratch scratch(workspace);
    prim::mulC(kTo8Bit, luma->data, luma->step, size);
    prim::convert(static_cast<const float*>(luma->data), luma->step, band.data, band.step, size);
    bandLevels(&band, small, large, threshold, scratch);

    // Every pixel's detail is a function of its band value alone.
    float table[256];
    detailTable(band, strength, boost, table);
    for (int y = 0; y < band.height; ++y) {
        const unsigned char* b = band.row(y);
        float* d = luma->row(y);
        for (int x = 0; x < band.width; ++x) d[x] = table[b[x]];
    }
    luma->status = prim::StsNoErr;
    scratch.release();
    band.release();
    return 0;
}

void TessoraFilter::bandLevels(GIMG<unsigned char>* levels, int small, int large, float threshold,
                               StageScratch& scratch) {
    const prim::Size size = levels->size();
    const float t = threshold < 1.0f ? threshold : 1.0f;  // NaN stays NaN and acts as no threshold
    Plane8& dark = scratch.plane(0, levels->width, levels->height);
    Plane8& band = scratch.plane(1, levels->width, levels->height);
    copy8(*levels, &dark);

    // Bright features: what the opening at `large` removes and the one at
    // `small` leaves.
    bandOpenings(levels, false, small, large, &band, scratch.areaFilter());
    prim::subInPlace(static_cast<const unsigned char*>(levels->data), levels->step, band.data, band.step, size);
    if (t > 0.01f) thresholdWithGain(&band, t);
    prim::addC(kMid, band.data, band.step, size);
    copy8(band, levels);

    // Dark features: the same on the inverted luminance.
    bandOpenings(&dark, true, small, large, &band, scratch.areaFilter());
    prim::subInPlace(static_cast<const unsigned char*>(dark.data), dark.step, band.data, band.step, size);
    if (t > 0.01f) thresholdWithGain(&band, t);

    // 128 + bright - dark.
    prim::subInPlace(static_cast<const unsigned char*>(band.data), band.step, levels->data, levels->step, size);
}

void TessoraFilter::detailTable(const GIMG<unsigned char>& band, float strength, float boost, float table[256]) {
    // The detail of every band value, by the same operations a plane of
    // them goes through: d = (v - 128) strength / 255.5, then the curve.
    GIMG<unsigned char> values(256, 1), signs(256, 1);
    GIMG<float> detail(256, 1);
    for (int v = 0; v < 256; ++v) values.row(0)[v] = static_cast<unsigned char>(v);
    const prim::Size size{256, 1};
    prim::convert(static_cast<const unsigned char*>(values.data), values.step, detail.data, detail.step, size);
    prim::subC(128.0f, detail.data, detail.step, size);
    prim::mulC(strength / kTo8Bit, detail.data, detail.step, size);
    if (std::fabs(boost - 1.0f) > 0.0001f) {
        // The values present matter only to a reshaping curve: looked for
        // only then.
        bool present[256] = {};
        for (int y = 0; y < band.height; ++y) {
            const unsigned char* row = band.row(y);
            for (int x = 0; x < band.width; ++x) present[row[x]] = true;
        }
        // The largest magnitude as a scan of the plane finds it: the first
        // pixel's, raised by any larger one (NaN beyond the first never is).
        const float* d = detail.row(0);
        float largest = std::fabs(d[band.row(0)[0]]);
        for (int v = 0; v < 256; ++v) {
            const float m = std::fabs(d[v]);
            if (present[v] && m > largest) largest = m;
        }
        reshapeMagnitudes(&detail, &signs, boost, largest);
    }
    std::copy_n(detail.row(0), 256, table);
    detail.release();
    signs.release();
    values.release();
}

}  // namespace qv
