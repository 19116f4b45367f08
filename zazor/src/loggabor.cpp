/*
 * Denoises an 8-bit image by shrinking the responses of a bank of oriented log-Gabor filters. The
 * image is padded and split into a low-pass and a high-pass plane; the high-pass plane is cut into
 * overlapping tiles, each tile is filtered in the frequency domain, and the low-pass plane is
 * added back to the joined blocks. Thresholds are either set by the caller or derived from
 * amplitude histograms gathered over the same high-pass plane. Both filtering and statistics
 * therefore need a prepared image, and filtering recomputes the thresholds whenever tiles have
 * been counted. Threads share the filters and the transform, but each has its own work planes and
 * histograms.
 */
#include "zazor/loggabor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "prim/cpuclones.h"
#include "prim/median.h"
#include "prim/simd.h"
#include "qvutils/errors.h"
#include "qvutils/parallel.h"
#include "zazor/spectrum.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

// The input sits this far inside the padded planes.
constexpr int kPad = 16;
// Filtering tiles: output blocks of (side - 60) pixels, cut from the middle
// of their tile (30 pixels in); the outer 16 pixels of a tile are tapered.
constexpr int kTileOverlap = 60;
constexpr int kBlockOffset = 30;
// Must stay below kBlockOffset: the tapered rim then ends 14 pixels outside the block that is
// kept, so no faded pixel reaches the output.
constexpr int kTaper = 16;

template <class T>
std::unique_ptr<ImageBuf<T>> newPlane(int width, int height) {
    auto plane = std::make_unique<ImageBuf<T>>();
    plane->alloc(width, height);
    return plane;
}

using detail::pixelOf;
using detail::roiOf;

// dst (its whole size) = the block of src whose top-left is (x0, y0), with
// every coordinate limited to columns 0 .. lastX and rows 0 .. lastY: the
// part outside repeats the nearest column or row of the block.
void cutReplicated(const ImageBuf<float>& src, int x0, int y0, int lastX, int lastY, ImageBuf<float>& dst) {
    const int w = dst.size.width;
    // For the first tile of a row x0 is 16 - 30 = -14, so the first 14 columns of dst repeat
    // column 0.
    const int inFirst = std::clamp(-x0, 0, w);                 // columns left of column 0
    // The lower limit inFirst keeps the range from turning negative when the block lies wholly
    // beside the source; the memcpy is then skipped and the two loops fill the row.
    const int inEnd = std::clamp(lastX + 1 - x0, inFirst, w);  // columns up to lastX
    for (int y = 0; y < dst.size.height; ++y) {
        const float* s = pixelOf(src, 0, std::clamp(y0 + y, 0, lastY));
        float* d = pixelOf(dst, 0, y);
        for (int x = 0; x < inFirst; ++x) d[x] = s[0];
        if (inEnd > inFirst) std::memcpy(d + inFirst, s + x0 + inFirst, sizeof(float) * (inEnd - inFirst));
        for (int x = inEnd; x < w; ++x) d[x] = s[lastX];
    }
}

void zero(ImageBuf<float>& plane) { setImage_32f_C1(plane, 0.0f); }

// Settings of one scale. With threshold 10, gain 1 and bounds 0 and 1, an amplitude of 40 gets the
// weight 0.75, while an amplitude of 5 gives -1 and is raised to 0. A lower bound above 0 lets a
// share of weak responses through.
struct Shrinkage {
    float threshold, gain, lower, upper;
};

// One row of a response r, given as the unscaled inverse transform and its
// scale: amplitude |r|, weight (|r| - threshold) gain / |r| within the
// bounds (0 where |r| is 0), and weight times the real part added to the
// tile. Built for the baseline processor and for AVX2.
PRIM_CPU_CLONES void shrinkAndAdd(const Complex32f* r, int n, float scale, Shrinkage k, float* amplitude, float* weight,
                                  float* tile) {
    PRIM_SIMD
    for (int x = 0; x < n; ++x) {
        const float re = r[x].re * scale, im = r[x].im * scale;
        const float a = std::sqrt(re * re + im * im);
        // An amplitude of 0 makes this an infinity or a NaN. The comparison that follows turns a
        // NaN into the lower bound, and the last selection replaces the result by 0, so nothing
        // undefined reaches the sum.
        float v = (a - k.threshold) * k.gain / a;
        v = v > k.lower ? v : k.lower;
        v = v < k.upper ? v : k.upper;
        v = a > 0.0f ? v : 0.0f;  // no response, no contribution
        amplitude[x] = a;
        weight[x] = v;
        // The weight comes from the full complex amplitude, which does not swing with the phase of
        // a texture, but only the real part belongs to the image.
        tile[x] += v * re;
    }
}

}  // namespace

// The work planes one thread uses for a tile.
struct LogGaborBank::TileWork {
    // Holds the tapered input first; filterTile clears it and collects the weighted responses in
    // it.
    ImageBuf<float>* tile;
    // Used twice: as the input of the forward transform and then as the target of every inverse
    // one.
    ImageBuf<Complex32f>* spectrumIn;
    // The forward transform of the tile. Every filter of the bank reads it, so it must stay
    // unchanged until the last response is done.
    ImageBuf<Complex32f>* spectrum;
    ImageBuf<Complex32f>* spectrumFiltered;
    ImageBuf<float>* amplitude;
    ImageBuf<float>* weight;
    // Used for statistics only, as the target of the amplitudes scaled to bytes.
    ImageBuf<unsigned char>* byteTile;
};

// The planes of threads other than the first, which uses the members, and
// their histograms.
struct LogGaborBank::OwnWork {
    OwnWork(int width, int height) {
        tile.alloc(width, height);
        spectrumIn.alloc(width, height);
        spectrum.alloc(width, height);
        spectrumFiltered.alloc(width, height);
        amplitude.alloc(width, height);
        weight.alloc(width, height);
        byteTile.alloc(width, height);
    }
    ImageBuf<float> tile;
    ImageBuf<Complex32f> spectrumIn;
    ImageBuf<Complex32f> spectrum;
    ImageBuf<Complex32f> spectrumFiltered;
    ImageBuf<float> amplitude;
    ImageBuf<float> weight;
    ImageBuf<unsigned char> byteTile;
    // Histograms of one thread, cleared by gatherStatistics before each run and added to the
    // bank's afterwards.
    int counts[kScales][256] = {};
};

// The number of orientations is limited to 4..12. The filter and sum planes must exist before
// buildFilters writes them, and spectrumIn before the transform is made. The 128 x 128 planes are
// only a starting size, as prepare fits them to the image.
LogGaborBank::LogGaborBank(int nOrientation) : nOrient(std::clamp(nOrientation, 4, 12)) {
    for (int i = 0; i < nScales * nOrient; ++i) filters.push_back(newPlane<float>(cols, rows));
    sumCoarse = newPlane<float>(cols, rows);
    sumCoarsest = newPlane<float>(cols, rows);
    buildFilters();
    padLow = newPlane<float>(128, 128);
    padHigh = newPlane<float>(128, 128);
    output = newPlane<float>(128, 128);
    spectrumIn = newPlane<Complex32f>(cols, rows);
    tile = newPlane<float>(cols, rows);
    spectrum = newPlane<Complex32f>(cols, rows);
    spectrumFiltered = newPlane<Complex32f>(cols, rows);
    amplitude = newPlane<float>(cols, rows);
    weight = newPlane<float>(cols, rows);
    byteTile = newPlane<unsigned char>(cols, rows);
    // Later calls pass only data pointers, so every complex plane given to the transform must have
    // the row step of spectrumIn; the planes of the other threads are allocated with the same
    // width for that.
    fft = std::make_unique<qv::ComplexFft2D>(log2Ceil(cols), log2Ceil(rows), spectrumIn->step);
    if (!*fft) throw qv::MemoryException();
}

LogGaborBank::~LogGaborBank() = default;

// Fills one real frequency mask for each scale and orientation: a Gaussian of the logarithm of the
// frequency times a Gaussian of the angle, scaled by filterGain. Masks are stored by scale first,
// at s * nOrient + l, the index the filtering loops use.
void LogGaborBank::buildFilters() {
    const double pi = std::numbers::pi;
    const double thetaSigma = pi / nOrient / dThetaOnSigma;
    const double logSigma = std::log(sigmaOnf);
    zero(*sumCoarse);
    zero(*sumCoarsest);
    for (int i = 0; i < rows; ++i) {
        for (int k = 0; k < cols; ++k) {
            // Frequencies are relative to half the sampling rate: k = 0 gives -1 and k = cols / 2
            // gives 0.
            const double x = 2.0 * k / cols - 1.0, y = 2.0 * i / rows - 1.0;
            const bool centre = k == cols / 2 && i == rows / 2;
            // The centre has no logarithm or direction. Its radius is set to 1 to keep the
            // logarithm finite, and radial is forced to 0 there, so no filter passes the mean of a
            // tile.
            const double rho = centre ? 1.0 : std::sqrt(x * x + y * y);
            const double theta = std::atan2(-y, x);
            const double sinTheta = std::sin(theta), cosTheta = std::cos(theta);
            // Zero frequency at (0, 0).
            const int row = (i - rows / 2 + rows) % rows, col = (k - cols / 2 + cols) % cols;
            float& coarse = *pixelOf(*sumCoarse, col, row);
            float& coarsest = *pixelOf(*sumCoarsest, col, row);
            for (int l = 0; l < nOrient; ++l) {
                const double angle = l * pi / nOrient;
                // Sine and cosine of theta - angle. Going through atan2 wraps the difference into
                // -pi..pi: directions of -170 and 165 degrees come out 25 degrees apart, not 335.
                const double ds = sinTheta * std::cos(angle) - cosTheta * std::sin(angle);
                const double dc = cosTheta * std::cos(angle) + sinTheta * std::sin(angle);
                const double dTheta = std::fabs(std::atan2(ds, dc));
                // The opposite direction lies pi away and gets the smallest weight, so a mask
                // favours one half of the plane. That is why responses are complex and have an
                // amplitude.
                const double spread = std::exp(-(dTheta * dTheta) / (2.0 * thetaSigma * thetaSigma));
                for (int s = 0; s < nScales; ++s) {
                    const double wavelength = minWaveLength * std::pow(mult, s);
                    // The centre frequency of the scale is 2 / wavelength in the units of rho: a
                    // wavelength of 4 pixels gives 0.5.
                    const double logRho = std::log(rho / (2.0 / wavelength));
                    const double radial = centre ? 0.0 : std::exp(-(logRho * logRho) / (2.0 * logSigma * logSigma));
                    const float value = static_cast<float>(radial * filterGain * spread);
                    *pixelOf(*filters[s * nOrient + l], col, row) = value;
                    // Filtering is linear, so the sum of several masks gives the sum of their
                    // responses with a single inverse transform. filterTile uses these sums for
                    // scales that are not shrunk.
                    if (s >= 2) coarse += value;
                    if (s == 3) coarsest += value;
                }
            }
        }
    }
}

// An image with a side of 0 is accepted without looking at its data; a negative side, or one that
// would overflow once padded, is refused.
bool LogGaborBank::accepts(const ImageBuf<unsigned char>& input) {
    const int w = input.size.width, h = input.size.height;
    // Padded on every side, a side must still be an int.
    constexpr int kLargest = std::numeric_limits<int>::max() - 2 * kPad;
    if (w < 0 || h < 0 || w > kLargest || h > kLargest) return false;
    return std::int64_t{w} * h == 0 || detail::pictureOk(input.data, input.step, w, h);
}

// The per-scale settings of a bank or of the statistics it hands out.
template <class Settings>
bool perScaleFinite(const Settings& s, int nScales) {
    using detail::finiteValues;
    return finiteValues(s.quantile, nScales) && finiteValues(s.gain, nScales) && finiteValues(s.lower, nScales) &&
           finiteValues(s.upper, nScales) && finiteValues(s.threshold, nScales) &&
           finiteValues(s.multiplier, nScales);
}

bool LogGaborBank::settingsFinite() const { return perScaleFinite(*this, nScales); }

// Builds padLow and padHigh, both 32 samples larger than the image on each axis, and fits output
// to the image. A refused image returns early and leaves the planes and size of the last prepared
// one in place.
void LogGaborBank::prepare(const ImageBuf<unsigned char>& input) {
    if (!accepts(input)) return;
    const int w = input.size.width, h = input.size.height;
    const int pw = w + 2 * kPad, ph = h + 2 * kPad;
    padLow->ensureSize(pw, ph);
    padHigh->ensureSize(pw, ph);
    output->ensureSize(w, h);

    ImageBuf<unsigned char> padded;
    padded.alloc(pw, ph);
    if (w > 0 && h > 0) {
        prim::copy(input.data, input.step, pixelOf(padded, kPad, kPad), padded.step, roiOf(input.size));
        replicateBorder_8u_C1(padded, kPad, kPad, kPad, kPad);
    } else {
        // Without an image there is no edge to repeat, so the planes are filled with a constant.
        setImage_8u_C1(0, padded);
    }

    // The 3-sample medians cannot reach the outermost frame, which keeps its padded values.
    const prim::Size inner{pw - 2, ph - 2};
    if (preFilter == 2) {
        medianFilter_8u_C1(padded, 2);
    } else if (preFilter == 1) {
        // Both medians must read the unfiltered plane, so each has its own target and padded is
        // overwritten only when they are combined.
        ImageBuf<unsigned char> across, down;
        across.alloc(pw, ph);
        down.alloc(pw, ph);
        const unsigned char* s = pixelOf(static_cast<const ImageBuf<unsigned char>&>(padded), 1, 1);
        prim::filterMedian(s, padded.step, pixelOf(across, 1, 1), across.step, inner, {3, 1}, {1, 0});
        prim::filterMedian(s, padded.step, pixelOf(down, 1, 1), down.step, inner, {1, 3}, {0, 1});
        prim::add(pixelOf(static_cast<const ImageBuf<unsigned char>&>(across), 1, 1), across.step,
                  pixelOf(static_cast<const ImageBuf<unsigned char>&>(down), 1, 1), down.step, pixelOf(padded, 1, 1),
                  padded.step, inner, 1);
    }

    ImageBuf<float> paddedF;
    convertImage_8u32f_C1(padded, paddedF);
    if (lowPassMode >= 1 && lowPassMode <= 3) {
        const int r = lowPassMode + 1;  // 5 x 5, 7 x 7, 9 x 9
        ImageBuf<unsigned char> low;
        low.alloc(pw, ph);
        prim::filterMedian(pixelOf(static_cast<const ImageBuf<unsigned char>&>(padded), r, r), padded.step,
                           pixelOf(low, r, r), low.step, {pw - 2 * r, ph - 2 * r}, {2 * r + 1, 2 * r + 1}, {r, r});
        // The median leaves a frame r wide unwritten. Taking it from the padded image makes the
        // high-pass part 0 there.
        copyBorder_8u_C1(padded, low, r, r);
        convertImage_8u32f_C1(low, *padLow);
    } else {
        // Modes 4..8 select the kernel types 1..5; a mode outside 1..8 takes type 3.
        const int type = lowPassMode >= 4 && lowPassMode <= 8 ? lowPassMode - 3 : 3;
        // padHigh serves as the work plane here, which is harmless only because the subtraction
        // below fills it afterwards. Padding makes every side at least 32, above the 16 samples at
        // which the blur would write nothing.
        gaussFixed17(paddedF, *padLow, type, *padHigh);
        // The blur reaches 8 pixels in; the frame it leaves is the input's
        // own, so the high-pass part is 0 there rather than undefined.
        copyBorder_32f_C1(paddedF, *padLow, 8, 8);
    }
    prim::sub(paddedF.data, paddedF.step, padLow->data, padLow->step, padHigh->data, padHigh->step, {pw, ph});
    // The later stages take the image size from here and no longer need the input.
    inputSize_ = input.size;
    prepared_ = true;
}

// Leaves the thresholds at 0; filterImage or computeThresholds derives them from the histograms
// gathered here.
int LogGaborBank::estimateNoise(const ImageBuf<unsigned char>& input) {
    if (!accepts(input)) return 0;
    prepare(input);
    resetStatistics();
    gatherStatistics();
    return 1;
}

// Histograms are cleared first, so repeated calls do not add up. The planes of the last prepare
// are measured again.
int LogGaborBank::accumulateStatistics() {
    if (!prepared_) return 0;
    resetStatistics();
    gatherStatistics();
    return 1;
}

// Finds for each scale the first bin at which the running count reaches the quantile, and turns it
// back into an amplitude. With 10, 30 and 20 samples in bins 0, 4 and 9 and a quantile of 0.5 the
// target is 30; the running count reaches 40 at bin 4, and a multiplier of 8 gives the threshold
// 0.5.
int LogGaborBank::computeThresholds() {
    if (tileCount <= 0) return 0;
    for (int s = 0; s < nScales; ++s) {
        double total = 0.0;
        for (int v = 0; v < 256; ++v) total += static_cast<unsigned>(histogram[s][v]);
        const double target = quantile[s] * total;
        // Stays 256, one past the top bin, when the target is never reached, as with a quantile
        // above 1. An empty histogram has a target of 0 and yields bin 0.
        int k = 256;
        double running = 0.0;
        for (int v = 0; v < 256; ++v) {
            running += static_cast<unsigned>(histogram[s][v]);
            if (running >= target) {
                k = v;
                break;
            }
        }
        threshold[s] = static_cast<float>(k) / multiplier[s];
    }
    return 1;
}

// Takes over all values, or none if one of them is not finite.
void LogGaborBank::setQuantiles(const float* quantiles) {
    if (detail::finiteValues(quantiles, nScales)) std::copy(quantiles, quantiles + nScales, quantile);
}

// A tileCount of 0 also keeps filterImage from deriving thresholds, so values set afterwards are
// used as they are.
int LogGaborBank::resetStatistics() {
    tileCount = 0;
    for (int s = 0; s < nScales; ++s) {
        std::fill(histogram[s], histogram[s] + 256, 0);
        threshold[s] = 0.0f;
    }
    return 1;
}

// The histogram pointers belong to the caller and need room for 256 counts each; a null one is
// skipped.
int LogGaborBank::getStatistics(LogGaborStats& stats) const {
    stats.tileCount = tileCount;
    stats.preFilter = preFilter;
    for (int s = 0; s < nScales; ++s) {
        stats.quantile[s] = quantile[s];
        stats.gain[s] = gain[s];
        stats.lower[s] = lower[s];
        stats.upper[s] = upper[s];
        stats.threshold[s] = threshold[s];
        stats.multiplier[s] = multiplier[s];
        if (stats.histogram[s]) std::copy(histogram[s], histogram[s] + 256, stats.histogram[s]);
    }
    return 1;
}

// Everything is checked before the first member changes. With a tileCount above 0 the next
// filterImage replaces the given thresholds by ones from the histograms; a count of 0 keeps them.
// A new preFilter takes effect at the next prepare.
int LogGaborBank::setStatistics(const LogGaborStats& stats) {
    if (stats.tileCount < 0 || !perScaleFinite(stats, nScales)) return 0;
    tileCount = stats.tileCount;
    preFilter = stats.preFilter;
    for (int s = 0; s < nScales; ++s) {
        quantile[s] = stats.quantile[s];
        gain[s] = stats.gain[s];
        lower[s] = stats.lower[s];
        upper[s] = stats.upper[s];
        threshold[s] = stats.threshold[s];
        multiplier[s] = stats.multiplier[s];
        if (stats.histogram[s]) std::copy(stats.histogram[s], stats.histogram[s] + 256, histogram[s]);
    }
    return 1;
}

// Gathers no statistics itself: it works with the histograms or thresholds already in the bank, so
// estimateNoise or setStatistics comes first.
int LogGaborBank::denoise(const ImageBuf<unsigned char>& input) {
    if (!accepts(input) || !settingsFinite()) return 0;
    prepare(input);
    filterImage();
    return 1;
}

// Slot 0 uses the members, hence one set fewer than threads. This must run before the threads
// start, since growing the vector while workSet indexes it would be a race.
void LogGaborBank::ensureWorkSets(int count) {
    while (static_cast<int>(extraWork_.size()) < count - 1) extraWork_.push_back(std::make_unique<OwnWork>(cols, rows));
}

LogGaborBank::TileWork LogGaborBank::workSet(int index) {
    if (index == 0)
        return {tile.get(),      spectrumIn.get(), spectrum.get(), spectrumFiltered.get(),
                amplitude.get(), weight.get(),     byteTile.get()};
    OwnWork& own = *extraWork_[index - 1];
    return {&own.tile,      &own.spectrumIn, &own.spectrum, &own.spectrumFiltered,
            &own.amplitude, &own.weight,     &own.byteTile};
}

// Writes the denoised image to output. Nothing is done before a successful prepare or with
// settings that are not finite.
int LogGaborBank::filterImage() {
    if (!prepared_ || !settingsFinite()) return 0;
    if (tileCount > 0) computeThresholds();
    const int w = inputSize_.width, h = inputSize_.height;
    const int stepX = cols - kTileOverlap, stepY = rows - kTileOverlap;
    // Rounded up, so a last partial block gets its own tile. With cols = 128 the step is 68, and a
    // width of 200 gives 3 tiles with blocks of 68, 68 and 64 columns.
    const int tilesX = (w + stepX - 1) / stepX, tilesY = (h + stepY - 1) / stepY;
    const int tiles = tilesX * tilesY;
    // An empty image has no tiles; the team is still at least 1.
    const int team = std::max(std::min(prim::threadCount(), tiles), 1);
    ensureWorkSets(team);
    // Sources are limited to the padded columns and rows before
    // padded width (height) - 15.
    const int lastX = padHigh->size.width - kPad, lastY = padHigh->size.height - kPad;
    const ImageSize tileSize(cols, rows);
    const ImageRect inner(kTaper, kTaper, cols - 2 * kTaper, rows - 2 * kTaper);
    // Each slot has its own work set and the blocks do not overlap in output, so the threads need
    // no lock.
    qv::parallelForSlots(
        0, tiles,
        [&](int t, int slot) {
            const TileWork work = workSet(slot);
            const int x0 = (t % tilesX) * stepX, y0 = (t / tilesX) * stepY;
            const int blockW = std::min(stepX, w - x0), blockH = std::min(stepY, h - y0);
            if (blockW <= 0 || blockH <= 0) return;
            cutReplicated(*padHigh, x0 + kPad - kBlockOffset, y0 + kPad - kBlockOffset, lastX, lastY, *work.tile);
            // The transform treats a tile as periodic; fading the rim softens the jump between
            // opposite edges, which would otherwise ring into the block.
            taperTable_32f(work.tile->data, work.tile->step, &tileSize, &inner, kTaper);
            realToComplex_32f(work.tile->data, work.tile->step, work.spectrumIn->data, work.spectrumIn->step, tileSize);
            filterTile(work);
            prim::copy(pixelOf(static_cast<const ImageBuf<float>&>(*work.tile), kBlockOffset, kBlockOffset),
                       work.tile->step, pixelOf(*output, x0, y0), output->step, {blockW, blockH});
        },
        qv::Schedule::Dynamic, team > 1);
    // Until here output holds only the filtered high-pass part.
    if (w > 0 && h > 0)
        prim::addInPlace(pixelOf(static_cast<const ImageBuf<float>&>(*padLow), kPad, kPad), padLow->step, output->data,
                         output->step, {w, h});
    return 1;
}

// Expects the tile's complex input in work.spectrumIn and leaves the filtered result in work.tile.
void LogGaborBank::filterTile(const TileWork& work) const {
    const ImageSize size(cols, rows);
    fft->forward(work.spectrumIn->data, work.spectrum->data);
    // The responses are accumulated, so the tile must start at 0; its input already lives on in
    // the spectrum.
    zero(*work.tile);
    // Each response is read once, so the inverse's division by the number
    // of points is done as it is read.
    const float scale = fft->inverseScale();
    auto respond = [&](const ImageBuf<float>& filter) {
        mulComplexByReal_32fc(filter.data, filter.step, work.spectrum->data, work.spectrum->step,
                              work.spectrumFiltered->data, work.spectrumFiltered->step, size);
        fft->inverseUnscaled(work.spectrumFiltered->data, work.spectrumIn->data);
    };
    const int end = std::min(scaleEnd, nScales);
    // Scales below scaleStart are not visited and add nothing to the result.
    for (int s = std::max(scaleStart, 0); s < end; ++s) {
        const float thr = threshold[s], g = gain[s], lo = lower[s], up = upper[s];
        for (int l = 0; l < nOrient; ++l) {
            respond(*filters[s * nOrient + l]);
            for (int y = 0; y < rows; ++y)
                shrinkAndAdd(
                    prim::rowAt(static_cast<const Complex32f*>(work.spectrumIn->data), work.spectrumIn->step, y), cols,
                    scale, {thr, g, lo, up}, pixelOf(*work.amplitude, 0, y), pixelOf(*work.weight, 0, y),
                    pixelOf(*work.tile, 0, y));
        }
    }
    // Scales left out of the shrinking are added as they are.
    const ImageBuf<float>* rest = nullptr;
    // Each sum starts exactly at the scale where the shrinking ended, so no scale is both shrunk
    // and added whole.
    if (end < nScales && end == 2) rest = sumCoarse.get();
    if (end < nScales && end == 3) rest = sumCoarsest.get();
    if (!rest) return;
    respond(*rest);
    for (int y = 0; y < rows; ++y) {
        const Complex32f* r =
            prim::rowAt(static_cast<const Complex32f*>(work.spectrumIn->data), work.spectrumIn->step, y);
        float* t = pixelOf(*work.tile, 0, y);
        PRIM_SIMD
        for (int x = 0; x < cols; ++x) t[x] += r[x].re * scale;
    }
}

// Measures the amplitudes of one tile without tapering. All orientations of a scale go into the
// same histogram, and only the size region covered by the image is counted.
void LogGaborBank::statisticsTile(const TileWork& work, int x, int y, ImageSize size, int (*counts)[256]) const {
    // The part of the transform's input the tile does not cover is 0.
    for (int row = 0; row < rows; ++row)
        std::memset(prim::rowAt(work.spectrumIn->data, work.spectrumIn->step, row), 0, sizeof(Complex32f) * cols);
    realToComplex_32f(pixelOf(static_cast<const ImageBuf<float>&>(*padHigh), x, y), padHigh->step,
                      work.spectrumIn->data, work.spectrumIn->step, size);
    fft->forward(work.spectrumIn->data, work.spectrum->data);
    const ImageSize full(cols, rows);
    const float scale = fft->inverseScale();
    for (int s = 0; s < nScales; ++s) {
        for (int l = 0; l < nOrient; ++l) {
            const ImageBuf<float>& filter = *filters[s * nOrient + l];
            mulComplexByReal_32fc(filter.data, filter.step, work.spectrum->data, work.spectrum->step,
                                  work.spectrumFiltered->data, work.spectrumFiltered->step, full);
            fft->inverseUnscaled(work.spectrumFiltered->data, work.spectrumIn->data);
            for (int row = 0; row < size.height; ++row) {
                const Complex32f* r =
                    prim::rowAt(static_cast<const Complex32f*>(work.spectrumIn->data), work.spectrumIn->step, row);
                float* amp = pixelOf(*work.amplitude, 0, row);
                PRIM_SIMD
                for (int c = 0; c < size.width; ++c) {
                    const float re = r[c].re * scale, im = r[c].im * scale;
                    amp[c] = std::sqrt(re * re + im * im);
                }
            }
            // The multiplier maps amplitudes to bins, and computeThresholds divides by it again,
            // so it must not change between the two.
            scaleToByteHistogram_32f8u(work.amplitude->data, work.amplitude->step, &size, counts[s],
                                       work.byteTile->data, work.byteTile->step, multiplier[s]);
        }
    }
}

void LogGaborBank::gatherStatistics() {
    const int w = inputSize_.width, h = inputSize_.height;
    if (w <= 0 || h <= 0) return;
    // Only whole tiles are counted, and the remainder at the right and bottom is left out; an
    // image smaller than a tile still gives one.
    const int countX = std::max(w / cols, 1), countY = std::max(h / rows, 1);
    const ImageSize size(std::min(w, cols), std::min(h, rows));
    // Large images: every second tile row and column.
    const int strideX = countX <= 4 ? 1 : 2, strideY = countY <= 4 ? 1 : 2;
    // Rounded up: 5 tiles with a stride of 2 use tiles 0, 2 and 4.
    const int usedX = (countX + strideX - 1) / strideX, usedY = (countY + strideY - 1) / strideY;
    const int tiles = usedX * usedY;
    const int team = std::max(std::min(prim::threadCount(), tiles), 1);
    ensureWorkSets(team);
    std::vector<int(*)[256]> counts;
    int own[kScales][256] = {};
    counts.push_back(own);
    for (int i = 1; i < team; ++i) {
        OwnWork& work = *extraWork_[i - 1];
        for (auto& c : work.counts) std::fill(c, c + 256, 0);
        counts.push_back(work.counts);
    }
    qv::parallelForSlots(
        0, tiles,
        [&](int t, int slot) {
            // The index runs along the used tiles row by row. Offsets start at kPad, the first
            // image pixel in the padded plane.
            const int a = (t / usedX) * strideY, b = (t % usedX) * strideX;
            statisticsTile(workSet(slot), kPad + b * cols, kPad + a * rows, size, counts[slot]);
        },
        qv::Schedule::Dynamic, team > 1);
    // Merging after the threads have finished adds plain integers, so the totals do not depend on
    // which thread took which tile. The counts add to what the bank holds, which is why callers
    // reset first.
    for (int(*c)[256] : counts)
        for (int s = 0; s < nScales; ++s)
            for (int v = 0; v < 256; ++v) histogram[s][v] += c[s][v];
    tileCount += tiles;
}

}  // namespace zazor
