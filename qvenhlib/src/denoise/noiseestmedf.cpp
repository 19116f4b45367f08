/*
 * Measures the noise of a float plane from its difference to a cross-shaped median, in 16-bit work
 * images. One measurement reads a level off the histogram of the absolute differences; the other
 * takes the block whose difference image changes least over a small shift. The combined estimate
 * runs the first with median sizes 3 and 5 and turns the ratio of the results into a factor. The
 * work images are kept between calls and refilled by medianImages before each measurement. Since
 * they and the results are members, one object must not measure on two threads at once.
 */
#include "qvenhlib/denoise/noiseestmedf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/median.h"
#include "prim/simd.h"
#include "prim/stats.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

constexpr float kScale = 32767.0f;
constexpr int kFrame = 2;  // the medians filter the interior inside this frame
constexpr int kBins = 110;

constexpr int kFactorPoints = 12;
// Paired by index with kFactor. The ratios must fall strictly, because noiseFactor searches them
// in that order and divides by the gap between neighbours.
constexpr float kRatio[kFactorPoints] = {0.88206f, 0.82103f, 0.72558f, 0.61749f, 0.53407f, 0.47339f,
                                         0.42193f, 0.38045f, 0.34528f, 0.31717f, 0.28241f, 0.25626f};
constexpr float kFactor[kFactorPoints] = {0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f};

// Planes the measurements refuse: not usable as whole images
// (entrychecks.h), or smaller than 5 x 5.
bool tooSmall(const GIMG<float>& plane) { return !usableWholeImage(plane) || plane.width < 5 || plane.height < 5; }

// A cross of size 5 reaches two pixels each way, so the frame keeps its reads inside the image.
// Size 3 uses the same frame, which makes both runs cover the same pixels.
prim::Size interior(const GIMG<short>& img) { return {img.width - 2 * kFrame, img.height - 2 * kFrame}; }
short* interiorOf(GIMG<short>& img) { return prim::pixelAt(img.data, img.step, kFrame, kFrame); }

double meanOf(const GIMG<short>& img) {
    double m = 0.0;
    prim::mean(img.data, img.step, img.size(), &m);
    return m;
}

short toShort(float v) { return prim::roundSaturate<short>(v, prim::Round::Zero); }

// The whole-plane minimum and histogram go by bands of rows on all threads:
// the least of the bands' minima and the sums of their integer counts are
// the same for any split.
constexpr int kBandRows = 128;

// Rounds up so that the last rows get a shorter band: height 300 gives bands of 128, 128 and 44
// rows.
int bandsOf(const GIMG<short>& img) { return (img.height + kBandRows - 1) / kBandRows; }
prim::Size bandSize(const GIMG<short>& img, int band) {
    return {img.width, std::min(kBandRows, img.height - band * kBandRows)};
}
std::int64_t samplesOf(const GIMG<short>& img) { return static_cast<std::int64_t>(img.width) * img.height; }

short minimumOf(GIMG<short>& img) {
    // Each band writes only its own slot, so the threads need no lock; statuses are gathered once
    // all bands are done. The image must not be empty, as the result is read from the least
    // element.
    std::vector<short> least(static_cast<std::size_t>(bandsOf(img)));
    std::vector<prim::Status> status(least.size(), prim::StsNoErr);
    prim::forEachPiece(bandsOf(img), samplesOf(img), [&](int b) {
        status[b] = prim::minValue(img.row(b * kBandRows), img.step, bandSize(img, b), &least[b]);
    });
    for (prim::Status s : status)
        if (s != prim::StsNoErr) img.status = s;
    return *std::min_element(least.begin(), least.end());
}

void histogramOf(GIMG<short>& img, std::int32_t* hist, const std::int32_t* levels, int levelCount) {
    const int bins = levelCount - 1;
    // Every band has its own run of bins, starting at zero, with bin k of band b at b * bins + k.
    std::vector<std::int32_t> counts(static_cast<std::size_t>(bandsOf(img)) * bins);
    std::vector<prim::Status> status(static_cast<std::size_t>(bandsOf(img)), prim::StsNoErr);
    prim::forEachPiece(bandsOf(img), samplesOf(img), [&](int b) {
        status[b] = prim::histogramRange(img.row(b * kBandRows), img.step, bandSize(img, b),
                                         counts.data() + static_cast<std::ptrdiff_t>(b) * bins, levels, levelCount);
    });
    for (prim::Status s : status)
        if (s != prim::StsNoErr) img.status = s;
    for (int k = 0; k < bins; ++k) {
        hist[k] = 0;
        for (std::size_t b = 0; b < status.size(); ++b) hist[k] += counts[b * bins + k];
    }
}

}  // namespace

CNoiseEstbyMedf::~CNoiseEstbyMedf() {
    delete workA;
    delete workB;
    delete workG;
}

void CNoiseEstbyMedf::releaseWork() {
    releaseAndDelete(workA);
    releaseAndDelete(workB);
    releaseAndDelete(workG);
}

void CNoiseEstbyMedf::allocate(int width, int height) {
    // The three images are made and dropped together, so workA's size speaks for all. Reused
    // images still hold old pixels, which medianImages overwrites.
    if (workA && workA->width == width && workA->height == height) return;
    releaseWork();
    workA = new GIMG<short>(width, height);
    workB = new GIMG<short>(width, height);
    workG = new GIMG<short>(width, height);
}

float CNoiseEstbyMedf::noiseFactor(float r) {
    if (r > kRatio[0]) return 0.0f;
    if (r <= kRatio[kFactorPoints - 1]) return kFactor[kFactorPoints - 1];
    if (r > kRatio[1]) return kFactor[1];
    // Finds the segment with kRatio[s + 1] < r <= kRatio[s]; the loop bound keeps s + 1 inside the
    // tables. A ratio of 0.671535 lies halfway between 0.72558 and 0.61749, so t is 0.5 and the
    // factor 0.65.
    int s = 1;
    while (s < kFactorPoints - 2 && !(kRatio[s + 1] < r)) ++s;
    const float t = (kRatio[s] - r) / (kRatio[s] - kRatio[s + 1]);
    return kFactor[s] * (1.0f - t) + kFactor[s + 1] * t;
}

// Overwrites medianSize, which stays at 5 afterwards, as noise stays at the second result. Results
// of 0.008 with size 3 and 0.01 with size 5 have the ratio 0.8 and give out[0] = 0.01 and out[1]
// of about 0.52.
int CNoiseEstbyMedf::estimate(GIMG<float>& plane, float out[2]) {
    if (!out || !usableWholeImage(plane) || !settingsUsable()) return 0;
    medianSize = 3;
    const float a = estNoise(plane);
    medianSize = 5;
    const float b = estNoise(plane);
    out[0] = b;
    out[1] = noiseFactor(a / (b + 1e-8f));
    return 1;
}

void CNoiseEstbyMedf::medianImages(const GIMG<float>& plane, Rounding rounding, int crossSize) {
    GIMG<short>& A = *workA;
    GIMG<short>& B = *workB;
    GIMG<short>& G = *workG;
    const int w = plane.width;
    // The product rounds to the float the in-place scaling would store.
    prim::forEachRow(plane.size(), 1, [&](int y) {
        const float* p = plane.row(y);
        short* a = A.row(y);
        if (rounding == Rounding::Zero) {
            PRIM_SIMD
            for (int x = 0; x < w; ++x) a[x] = prim::roundSaturate<short>(p[x] * kScale, prim::Round::Zero);
        } else {
            PRIM_SIMD
            for (int x = 0; x < w; ++x) a[x] = prim::roundSaturate<short>(p[x] * kScale, prim::Round::Near);
        }
    });
    minimum = minimumOf(A) / kScale;
    // The filter writes only the interior, so the copy first fills B's frame with the plane's own
    // values, and the later difference is 0 there.
    B.status = prim::copy(A.data, A.step, B.data, B.step, A.size());
    B.status = prim::filterMedianCross(interiorOf(A), A.step, interiorOf(B), B.step, interior(B), crossSize);
    // G keeps the median as the local brightness, because the callers go on to overwrite B with
    // the difference.
    G.status = prim::copy(B.data, B.step, G.data, G.step, B.size());
    meanLevel = static_cast<float>(meanOf(G) / kScale);
}

bool CNoiseEstbyMedf::settingsUsable() const {
    return allFinite({histogramFraction, darkFraction, brightFactor});
}

float CNoiseEstbyMedf::estNoise(GIMG<float>& plane) {
    if (tooSmall(plane) || !settingsUsable()) return -1.0f;
    const int W = plane.width, H = plane.height;
    allocate(W, H);
    if (medianSize != 3 && medianSize != 5) return -1.0f;
    medianImages(plane, Rounding::Zero, medianSize);
    GIMG<short>& A = *workA;
    GIMG<short>& B = *workB;
    GIMG<short>& G = *workG;
    const prim::Size size{W, H};
    const float m = minimum * kScale;  // exact: minimum came from a short

    // B becomes the median minus the plane. The sign is dropped next, and a second median then
    // evens out the magnitudes into A.
    B.status = prim::subInPlace(A.data, A.step, B.data, B.step, size);
    B.status = prim::absInPlace(B.data, B.step, size);
    A.status = prim::filterMedianCross(interiorOf(B), B.step, interiorOf(A), A.step, interior(A), 5);
    const float spread = std::min(32767.0f, static_cast<float>(2.0 * meanOf(A)));

    // The spread plus one (saturated), and 0 in bin 0 where the level is
    // too dark or too bright: one pass.
    const short low = toShort(m + (meanLevel * kScale - m) * darkFraction);
    const short high = toShort(brightFactor * kScale * meanLevel);
    prim::forEachRow(size, 1, [&](int y) {
        const short* g = G.row(y);
        short* a = A.row(y);
        PRIM_SIMD
        for (int x = 0; x < W; ++x) {
            // The shift by one keeps a true difference of 0 apart from the masked pixels; the
            // noise formula at the end takes it off again.
            const short counted = a[x] < 32767 ? static_cast<short>(a[x] + 1) : a[x];
            a[x] = g[x] < low || g[x] > high ? short{0} : counted;
        }
    });

    // A spread of 2200 gives width 20 and edges 0, 1, 21, 41 and so on, with the last bin open up
    // to 32767. The minimum of 1 keeps the edges rising, and even the largest spread gives width
    // 297 and a last inner edge of 32077, still below the top.
    const int binWidth = std::max(1, static_cast<int>(spread / kBins));
    std::int32_t levels[kBins + 1];
    levels[0] = 0;
    for (int k = 1; k < kBins; ++k) levels[k] = (k - 1) * binWidth + 1;
    levels[kBins] = 32767;
    std::int32_t hist[kBins];
    histogramOf(A, hist, levels, kBins + 1);
    // Bin 0 holds the masked pixels. Integer counts: the total, and so the
    // chosen bin, do not depend on the order of summation.
    std::int64_t total = 0;
    for (int k = 1; k < kBins; ++k) total += hist[k];
    const double target = static_cast<double>(total) * histogramFraction;
    // Stays at the top edge if no bin passes the target, as when every pixel is masked and the
    // total is 0.
    int chosen = kBins;
    std::int64_t running = 0;
    for (int k = 1; k < kBins; ++k) {
        running += hist[k];
        if (static_cast<double>(running) > target) {
            chosen = k;
            break;
        }
    }
    // Takes the middle of the chosen bin and returns to the plane's scale: bin 3 at width 20 has
    // edge 41, so 40 + 10 = 50, and 50 / 32767 * 1.54 is about 0.00235.
    noise = (static_cast<float>(levels[chosen] - 1) + binWidth * 0.5f) / kScale * 1.54f;
    return noise;
}

// Always uses median size 5 and rounds to nearest, whatever medianSize says, and reads none of the
// fraction settings.
float CNoiseEstbyMedf::estNoiseMinBlock(GIMG<float>& plane) {
    if (tooSmall(plane)) return -1.0f;
    const int W = plane.width, H = plane.height;
    allocate(W, H);
    medianImages(plane, Rounding::Near, 5);
    GIMG<short>& A = *workA;
    GIMG<short>& B = *workB;
    GIMG<short>& G = *workG;
    B.status = prim::subInPlace(A.data, A.step, B.data, B.step, {W, H});

    const double c = meanOf(G);
    // The outer min keeps the lower limit from passing the mean, so a very dark plane is not shut
    // out whole: a mean of 200 gives 200, while 10000 gives 2000 with an upper limit of 15000.
    const double lo = std::min(c, std::max(327.67, 0.2 * c));
    const double hi = std::min(29490.3, 1.5 * c);
    constexpr int kBlock = 16;
    double best = 1e30;
    // The margin of 32 covers the block of 16 and its shift of 2. A side below 37 pixels leaves no
    // position to try.
    for (int y = 4; y < H - 32; y += 2) {
        const short* level = G.row(y);
        for (int x = 4; x < W - 32; x += 2) {
            // Only the block's top left pixel decides whether its level is acceptable.
            if (!(lo <= level[x] && level[x] <= hi)) continue;
            std::int64_t sum = 0;
            for (int j = 0; j < kBlock; ++j) {
                const short* p = B.row(y + j) + x;
                // The same block moved two pixels down and right in the difference image; the mean
                // absolute change between the two is the block's score.
                const short* q = B.row(y + 2 + j) + x + 2;
                for (int i = 0; i < kBlock; ++i) {
                    const int d = std::clamp(int{q[i]} - p[i], -32768, 32767);
                    sum += std::min(d < 0 ? -d : d, 32767);
                }
            }
            best = std::min(best, static_cast<double>(sum) / (kBlock * kBlock));
        }
    }
    // A best score of 30 gives about 0.001. If no block qualified, best is still 1e30 and the
    // small fixed level is returned.
    noise = best < 1e20 ? static_cast<float>(best * 1.09 / 32767.0) : 1e-5f;
    return noise;
}

}  // namespace qv
