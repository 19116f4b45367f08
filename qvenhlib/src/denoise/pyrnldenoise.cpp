/*
 * Denoises a three-channel image level by level in Laplacian pyramids. Pyramids 0 to 2 hold the
 * channels and pyramid 3 a grey version, which steers the non-local filter and selects the
 * mid-tones for measuring. denoise builds the pyramids, optionally measures the noise of each
 * level, filters the levels in place and collapses them back into the image. analyse stops after
 * the measuring and leaves the image alone. Both rely on buildPyramids having run for the current
 * image before estimateLevelNoise looks at the levels.
 */
#include "qvenhlib/denoise/pyrnldenoise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "prim/arith.h"
#include "prim/colourf.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/stats.h"
#include "qvenhlib/denoise/nlimdenoise.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

using Plane = GIMG<float>;

// Diagonal offset of the measured differences, by level.
constexpr int kMeasureOffset[CPyrNLDenoise::kMeasuredLevels + 1] = {4, 2, 1, 1, 1, 1};

// Needs at least one tuned value and no more than N, because the fill reads the last one and
// starts right behind it. For example {12, 8, 6, 4} gives 4 to every level from 3 on.
template <class T, std::size_t N>
void fillTable(T (&table)[N], std::initializer_list<T> tuned) {
    std::copy(tuned.begin(), tuned.end(), table);
    // Deeper levels continue with the last tuned value.
    std::fill(table + tuned.size(), table + N, *(tuned.end() - 1));
}

}  // namespace

CPyrNLDenoise::CPyrNLDenoise() {
    for (CLapPyramid*& p : pyramids) p = new CLapPyramid;
    fillTable(groupCode, {4, 4, 3, 3, 2});
    fillTable(exclusionRadius, {2, 1, 1, 0, 0});
    fillTable(block, {12, 8, 6, 4});
    fillTable(step, {5, 3, 2, 1});
    fillTable(window, {64, 32, 24, 16});
    fillTable(levelFactor, {1.0f});
    fillTable(detailGain, {1.0f});
    for (float(&channel)[8] : levelNoise) fillTable(channel, {0.002f});
}

CPyrNLDenoise::~CPyrNLDenoise() {
    delete pyramids[3];
    pyramids[3] = nullptr;
    for (int c = 0; c < 3; ++c) {
        delete pyramids[c];
        pyramids[c] = nullptr;
    }
}

// One scratch plane serves all four builds, so each pyramid has to be built before the next
// channel overwrites it.
void CPyrNLDenoise::buildPyramids(IMG3<float>& image, GIMG<float>& work) {
    const prim::Size roi = image.roiSize();
    for (int c = 0; c < 3; ++c) {
        work.status = prim::copyChannel(image.data + c, image.step, 3, work.data, work.step, 1, roi);
        pyramids[c]->build(work, levels, true);
    }
    work.status = prim::rgbToGray(image.data, image.step, work.data, work.step, roi);
    pyramids[3]->build(work, levels, false);
}

int CPyrNLDenoise::analyse(IMG3<float>& image) {
    if (levels < 1 || levels > kMeasuredLevels || !usableImage(image)) return 4;
    Plane work(image.roiWidth, image.roiHeight);
    buildPyramids(image, work);
    estimateLevelNoise();
    work.release();
    return 0;
}

bool CPyrNLDenoise::measureLevel(int channel, int level, int margin) {
    const Plane& x = *pyramids[channel]->levelImages[level];
    const Plane& luma = *pyramids[3]->levelImages[level];
    const int w = x.width - margin, h = x.height - margin;
    // Too few samples for a useful median; the caller then gives up on the whole estimate.
    if (w < 16 || h < 16) return false;
    const int d = kMeasureOffset[level];
    const float lower = lowerTone, upper = upperTone;
    // The difference in tenths of 8-bit units, rounded to 8 bits and raised
    // by 2, so that 0 marks only the pixels outside the mid-tones.
    GIMG<unsigned char> q(w, h);
    // Compares each pixel with the one d to the right and d below, so smooth content mostly
    // cancels and noise remains. Reading x.row(y + d) + d stays inside the level only while margin
    // is at least d.
    prim::forEachRow({w, h}, 1, [&](int y) {
        const float* a = x.row(y);
        const float* b = x.row(y + d) + d;
        const float* l = luma.row(y);
        unsigned char* out = q.row(y);
        for (int i = 0; i < w; ++i) {
            const float diff = std::fabs(a[i] - b[i]) * 2550.0f;
            const int v = std::min(255, prim::roundSaturate<unsigned char>(diff) + 2);
            out[i] = lower < l[i] && l[i] < upper ? static_cast<unsigned char>(v) : 0;
        }
    });
    std::int32_t hist[256];
    // 257 edges from 0 to 256 give one bin for each 8-bit value. Bin 0 is left out of the sums
    // below because it holds the masked pixels.
    q.status = prim::histogramEven(q.data, q.step, q.size(), hist, 257, 0, 256);
    double total = 0.0;
    for (int k = 1; k < 256; ++k) total += hist[k];
    // Finds the median: the first bin at which the running count reaches half of the counted
    // pixels.
    int chosen = 1;
    double running = hist[1];
    while (running < total * 0.5 && chosen < 255) running += hist[++chosen];
    // Undoes the coding of q, first the offset of 2, then the tenths and the 8-bit scale. A median
    // in bin 12 gives 10 * 1.048 / 2550, about 0.0041.
    levelNoise[channel][level] = static_cast<float>((chosen - 2) * 1.048 / 10.0 / 255.0);
    q.release();
    return true;
}

int CPyrNLDenoise::estimateLevelNoise() {
    if (levels < 1 || levels > kMeasuredLevels) return 0;
    // The measuring dereferences the images up to and including index levels, so a pyramid built
    // for another depth or lacking an image is turned away here.
    for (const CLapPyramid* p : pyramids) {
        if (p->levels != levels) return 0;
        for (int j = 0; j <= levels; ++j)
            if (!p->levelImages[j]) return 0;
    }
    for (int c = 0; c < 3; ++c) {
        // The margin halves along with the level size. With 4 levels it runs 20, 10, 5, 2, 1,
        // never below the offsets 4, 2, 1, 1, 1. The 0.1 keeps the truncation from losing a whole
        // unit should exp2 come out slightly low.
        int margin = static_cast<int>(std::exp2(levels) + 0.1) + 4;
        for (int j = 0; j <= levels; ++j, margin /= 2)
            if (!measureLevel(c, j, margin)) return 0;
    }
    return 1;
}

// A search window has to fit into each filtered level. With 4 levels and the constructor's windows
// 64, 32, 24, 16, the last one decides: the padded sides must be at least 16 << 3 = 128.
bool CPyrNLDenoise::levelsFit(int width, int height) const {
    const prim::Size padded = CLapPyramid::paddedSize(width, height, levels);
    for (int j = 0; j < levels; ++j)
        if ((padded.width >> j) < window[j] || (padded.height >> j) < window[j]) return false;
    return true;
}

int CPyrNLDenoise::denoise(IMG3<float>& image, bool measure) {
    // Settings this weak mean no work, and this returns success before any other check. A NaN
    // fails the comparison and is caught by allFinite below.
    if (factors[2] < 0.1f && factors[3] < 0.1f && factors[4] < 0.1f) return 0;
    if (levels < 1 || levels > kTunedLevels || !usableImage(image) || !allFinite({upperTone, lowerTone}) ||
        !allFinite(factors, 5) || !allFinite(levelFactor, 8) || !allFinite(detailGain, 8))
        return 4;
    if (!levelsFit(image.roiWidth, image.roiHeight)) return 4;
    Plane work(image.roiWidth, image.roiHeight);
    buildPyramids(image, work);
    // Up to here the image has only been read, so this failure leaves it unchanged.
    if (measure && estimateLevelNoise() == 0) return 7;

    // Stops before index levels, so the coarsest image goes into the collapse as it was built.
    for (int j = 0; j < levels; ++j) {
        Plane& luma = *pyramids[3]->levelImages[j];
        const int w = luma.width, h = luma.height;
        CNLImDenoise nl(groupCode[j], exclusionRadius[j], block[j], window[j]);
        // The step may not exceed the block width, or pixels between blocks would be skipped: a
        // step of 9 with blocks 8 wide becomes 7.
        nl.stepX = nl.stepY = step[j] > nl.blockWidth ? nl.blockWidth - 1 : step[j];
        // Separate outputs, because the filter still reads the inputs while it runs; the results
        // are copied back afterwards.
        Plane out0(w, h), out1(w, h), out2(w, h);
        Plane* inputs[3] = {pyramids[0]->levelImages[j], pyramids[1]->levelImages[j], pyramids[2]->levelImages[j]};
        Plane* outputs[3] = {&out0, &out1, &out2};
        // A geometry the denoiser refuses leaves the level as it was rather
        // than copying outputs that were never written.
        if (nl.denoise(&luma, 3, inputs, outputs) != 0) continue;
        const bool gain = std::fabs(detailGain[j] - 1.0f) >= 0.001f;
        for (int c = 0; c < 3; ++c) {
            Plane& o = *outputs[c];
            if (gain) o.status = prim::mulC(detailGain[j], o.data, o.step, o.size());
            inputs[c]->status = prim::copy(o.data, o.step, inputs[c]->data, inputs[c]->step, o.size());
        }
    }
    for (int c = 0; c < 3; ++c) {
        pyramids[c]->collapse(work);
        image.status =
            prim::copyChannel(work.data, work.step, 1, image.data + c, image.step, 3, image.roiSize());
    }
    work.release();
    return 0;
}

}  // namespace qv
