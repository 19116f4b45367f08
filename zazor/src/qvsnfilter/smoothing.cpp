// SUSAN smoothing of one plane: the published whole-picture kernel, the
// region kernels of one plane and of stacked planes, their run functions
// and the directional medians.
#include <cmath>
#include <cstring>
#include <optional>

#include "susan_core.h"
#include "zazor/qvsnfilter.h"

namespace zazor {

using namespace susan;

namespace {

// A float-weighted sum as the stacked-plane kernel keeps it: the
// single-precision product truncated, held to +-2^40 (a NaN weight adds 0).
std::int64_t weighted(std::int64_t sum, float weight) {
    constexpr float kLimit = 1099511627776.0f;  // 2^40
    // The sum becomes a float first, so values above 2^24 may already be rounded before the
    // multiplication. The final conversion drops the fraction towards zero: 3 * 0.5 gives 1, and
    // -3 * 0.5 gives -1.
    const float product = static_cast<float>(sum) * weight;
    // Tested before the clamp, which would pass a NaN on to an integer conversion that is
    // undefined for it.
    if (std::isnan(product)) return 0;
    return static_cast<std::int64_t>(std::clamp(product, -kLimit, kLimit));
}

// Smooths roi in runs of n pixels. The nucleus is read from dst and the neighbours from src, so
// dst must already hold start values. The two must not share memory, or neighbours would be read
// after they had been smoothed.
void smoothPlane(const std::uint8_t* src, std::uint8_t* dst, int width, const Region& roi, const ChannelSetup& setup) {
    forEachRowBlock(roi, setup.taps.count(), [&](int y, int x, int n) {
        std::int64_t area[kBlock] = {};
        std::int64_t total[kBlock] = {};
        const std::ptrdiff_t i = at(y, x, width);
        accumulate(Contiguous{dst + i, src + i}, n, setup.taps, setup.range, area, total);
        // The value standing in dst goes along with the sums for pixels where no tap found a
        // similar sample and the area stays 0.
        for (int k = 0; k < n; ++k) dst[i + k] = meanOr(total[k], area[k], dst[i + k]);
    });
}

void smoothStacked(const std::uint8_t* planes, std::uint8_t* dst, int width, int height, int planeCount,
                   const Region& roi, const float* weight, const ChannelSetup& setup) {
    const std::int64_t planeBytes = static_cast<std::int64_t>(width) * height;
    forEachRowBlock(roi, static_cast<std::int64_t>(setup.taps.count()) * planeCount, [&](int y, int x, int n) {
        std::int64_t area[kBlock] = {};
        std::int64_t total[kBlock] = {};
        std::int64_t planeArea[kBlock];
        std::int64_t planeTotal[kBlock];
        const std::ptrdiff_t i = at(y, x, width);
        for (int k = 0; k < planeCount; ++k) {
            // accumulate adds to what the arrays hold, so the scratch sums are cleared for each
            // plane; otherwise earlier planes would count again under a later plane's weight.
            std::fill_n(planeArea, n, 0);
            std::fill_n(planeTotal, n, 0);
            accumulate(Contiguous{dst + i, planes + k * planeBytes + i}, n, setup.taps, setup.range, planeArea,
                       planeTotal);
            for (int j = 0; j < n; ++j) {
                area[j] += weighted(planeArea[j], weight[k]);
                total[j] += weighted(planeTotal[j], weight[k]);
            }
        }
        // dst is written only after the last plane, because it supplies the nucleus for all of
        // them.
        for (int j = 0; j < n; ++j) dst[i + j] = meanOr(total[j], area[j], dst[i + j]);
    });
}

}  // namespace

// ---- the published kernel -------------------------------------------------------

int susanSmoothingKernel(int threeByThree, std::uint8_t* picture, int width, int height, const std::uint8_t* table,
                         float dt) {
    if (!pictureOk(picture, width, height) || !table) return 0;
    // Phrased as !(dt > 0) so that NaN is refused as well. The check also applies to the 3x3 mask,
    // although that mask takes nothing from dt.
    if (!(dt > 0.0f) || dt > 15.0f) return 0;
    // Unlike susanMaskRadius this radius is not capped at 6: dt = 4 gives 7, and dt = 15 gives 23.
    const int m = threeByThree ? 1 : static_cast<int>(1.5 * static_cast<double>(dt)) + 1;
    // With both sides longer than 2 * m, the mirrored border of m pixels can be taken from inside
    // the picture.
    if (width <= 2 * m || height <= 2 * m) return 0;

    const int enlargedWidth = width + 2 * m;
    WorkArray<std::uint8_t> enlarged(static_cast<std::int64_t>(enlargedWidth) * (height + 2 * m));
    // The taps are offsets within the enlarged picture, so they are built with its row length and
    // not with width.
    TapList taps(m);
    if (threeByThree)
        taps.buildUniform(1, 1, enlargedWidth, 1);
    else
        taps.build(m, dt, enlargedWidth, 1);
    enlargeMirrored(picture, width, height, m, enlarged.data());

    // The nucleus adds weight(0, 0) * table[0] to the area and that times its
    // value to the total; the mean leaves it out.
    const std::int64_t nucleusArea = threeByThree ? 100 : 10000;
    const RangeTable range = readTable(table);
    forEachRowBlock(Region{0, 0, width, height}, taps.count(), [&](int y, int x, int n) {
        std::int64_t area[kBlock] = {};
        std::int64_t total[kBlock] = {};
        const std::uint8_t* nucleus = enlarged.data() + at(y + m, x + m, enlargedWidth);
        // Nucleus and neighbours both come from the enlarged copy, so results written to picture
        // do not influence later pixels.
        accumulate(Contiguous{nucleus, nucleus}, n, taps, range, area, total);
        std::uint8_t* out = picture + at(y, x, width);
        for (int k = 0; k < n; ++k) {
            // Relies on a table entry of 100 for difference 0, as fillBrightnessTable sets it: 1 *
            // 100 for the uniform mask, 100 * 100 for the other. With the latter, an area of
            // exactly 10000 leaves 0, and the neighbour median takes the place of a division by
            // zero.
            const std::int64_t others = area[k] - nucleusArea;
            out[k] =
                others == 0
                    ? static_cast<std::uint8_t>(susanNeighbourMedian(enlarged.data(), y + m, x + k + m, enlargedWidth))
                    : meanOr(total[k] - nucleusArea * nucleus[k], others, 0);
        }
    });
    return 1;
}

// ---- directional medians ------------------------------------------------------------

int directionalMedian3_8u_C1(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int x0, int y0,
                             int roiW, int roiH) {
    const Region roi{x0, y0, roiW, roiH};
    if (!pictureOk(src, width, height) || !pictureOk(dst, width, height)) return 0;
    if (!fitsWithMargin(roi, 1, width, height)) return 0;
    directionalMedianRegion(src, dst, 1, width, roi);
    return 1;
}

// Takes its neighbours from the rows above and below and from the planes before and after, at i +-
// width and i +- planeBytes. Nothing to the left or right is read, so x covers whole rows.
int directionalMedian3_8u_Pn(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int /*unused*/,
                             int firstRow, int firstPlane, int rowCount, int planeCount) {
    if (width < 0 || rowCount < 0 || planeCount < 0 || firstPlane < 1) return 0;
    // The row below the last one must exist: with height 10 and firstRow 1, rowCount may be at
    // most 8. The sum is 64-bit so that large arguments cannot overflow it.
    if (firstRow < 1 || static_cast<std::int64_t>(firstRow) + rowCount + 1 > height) return 0;
    // Planes firstPlane - 1 .. firstPlane + planeCount of both pictures.
    const std::int64_t planes = std::int64_t{firstPlane} + planeCount + 1;
    if (!pictureOk(src, width, height, planes) || !pictureOk(dst, width, height, planes)) return 0;
    const std::ptrdiff_t planeBytes = static_cast<std::ptrdiff_t>(width) * height;
    for (int p = firstPlane; p < firstPlane + planeCount; ++p)
        for (int y = firstRow; y < firstRow + rowCount; ++y)
            for (int x = 0; x < width; ++x) {
                const std::ptrdiff_t i = p * planeBytes + at(y, x, width);
                dst[i] =
                    directionalMedian(src[i - width], src[i], src[i + width], src[i - planeBytes], src[i + planeBytes]);
            }
    return 1;
}

// ---- one plane ------------------------------------------------------------------------

int susan_smoothing_8uC1(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int x0, int y0, float sigma,
                         int roiW, int roiH, int t) {
    if (!pictureOk(src, width, height) || !pictureOk(dst, width, height)) return 0;
    if (!validThreshold(t) || !validSigma(sigma)) return 0;
    const int r = susanMaskRadius(sigma);
    const Region roi{x0, y0, roiW, roiH};
    if (!acceptedRegion(roi, r, width, height)) return 0;

    const std::int64_t bytes = static_cast<std::int64_t>(width) * height;
    std::optional<PictureCopy> own;
    // Output pixels are still needed as neighbours of later ones, so shared memory forces a copy
    // of src. own keeps that copy alive until the return, while dst goes on supplying the nucleus.
    if (overlaps(src, bytes, dst, bytes)) src = own.emplace(src, bytes).data();
    ChannelSetup setup(r);
    setup.taps.build(r, sigma, width, 1);
    setup.setThreshold(t);
    smoothPlane(src, dst, width, roi, setup);
    return 1;
}

// Smooths picture in place over several passes. The neighbours come from the copy taken at the
// start in every pass; only the nucleus, read from picture, moves on from pass to pass while t is
// lowered.
int susanSmoothingRun_8uC1(std::uint8_t* picture, int width, int height, int x0, int y0, int roiW, float sigma,
                           int roiH, int t, int passes, int median) {
    if (!pictureOk(picture, width, height)) return 0;
    if (!validThreshold(t) || !validSigma(sigma)) return 0;
    const int r = susanMaskRadius(sigma);
    const Region roi{x0, y0, roiW, roiH};
    if (!fitsWithMargin(roi, r, width, height)) return 0;

    // Everything is allocated before the picture is first written.
    const PictureCopy copy(picture, static_cast<std::int64_t>(width) * height);
    ChannelSetup setup(r);
    setup.taps.build(r, sigma, width, 1);

    // The median changes only the start values of the nucleus, since the copy stays unfiltered.
    // susanMaskRadius returns at least 1, so the margin checked above covers the median's
    // neighbours too.
    if (median) directionalMedianRegion(copy.data(), picture, 1, width, roi);
    const double factor = passFactor(passes);
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
        // A pass refused here is skipped without an error: t is still lowered, and the function
        // returns 1.
        if (validThreshold(t) && acceptedRegion(roi, r, width, height)) {
            setup.setThreshold(t);
            smoothPlane(copy.data(), picture, width, roi, setup);
        }
        t = lowered(t, factor);
    }
    return 1;
}

// ---- stacked planes ---------------------------------------------------------------------

int susan_smoothing_8uPn(const std::uint8_t* planes, std::uint8_t* dst, int width, int height, int planeCount, int x0,
                         float sigma, int y0, int roiW, int roiH, int t, const float* weight) {
    if (planeCount < 1 || !validThreshold(t) || !validSigma(sigma)) return 0;
    if (!pictureOk(planes, width, height, planeCount) || !pictureOk(dst, width, height)) return 0;
    if (!detail::finiteValues(weight, planeCount)) return 0;
    const int r = susanMaskRadius(sigma);
    const Region roi{x0, y0, roiW, roiH};
    if (!acceptedRegion(roi, r, width, height)) return 0;

    const std::int64_t planeBytes = static_cast<std::int64_t>(width) * height;
    std::optional<PictureCopy> own;
    // The test spans the whole stack because dst may be one of its planes; an overlap with a
    // single plane copies them all.
    if (overlaps(planes, planeBytes * planeCount, dst, planeBytes))
        planes = own.emplace(planes, planeBytes * planeCount).data();
    ChannelSetup setup(r);
    setup.taps.build(r, sigma, width, 1);
    setup.setThreshold(t);
    smoothStacked(planes, dst, width, height, planeCount, roi, weight, setup);
    return 1;
}

// Smooths the plane numbered current against all planes. The passes write to work and leave planes
// unchanged until the end, so each pass compares its newer nucleus with the same neighbours.
int susanSmoothingRun_8uPn(std::uint8_t* planes, int width, int height, int planeCount, int current, int x0,
                           float sigma, int y0, int roiW, int roiH, int t, const float* weight, int passes,
                           int median) {
    if (planeCount < 1 || !pictureOk(planes, width, height, planeCount)) return 0;
    if (!detail::finiteValues(weight, planeCount)) return 0;
    if (!validThreshold(t) || !validSigma(sigma)) return 0;
    const int r = susanMaskRadius(sigma);
    const Region roi{x0, y0, roiW, roiH};
    if (!fitsWithMargin(roi, r, width, height) || current < 0 || current >= planeCount) return 0;

    const std::int64_t planeBytes = static_cast<std::int64_t>(width) * height;
    const std::uint8_t* currentPlane = planes + current * planeBytes;
    // Starts as a full copy of the current plane, so pixels outside roi keep that plane's values
    // and reach the first plane with the final copy.
    PictureCopy work(currentPlane, planeBytes);
    ChannelSetup setup(r);
    setup.taps.build(r, sigma, width, 1);

    if (median) directionalMedianRegion(currentPlane, work.data(), 1, width, roi);
    const double factor = passFactor(passes);
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
        if (validThreshold(t) && acceptedRegion(roi, r, width, height)) {
            setup.setThreshold(t);
            smoothStacked(planes, work.data(), width, height, planeCount, roi, weight, setup);
        }
        t = lowered(t, factor);
    }
    // The first plane receives the result, whichever plane was smoothed.
    std::memcpy(planes, work.data(), static_cast<std::size_t>(planeBytes));
    return 1;
}

}  // namespace zazor
