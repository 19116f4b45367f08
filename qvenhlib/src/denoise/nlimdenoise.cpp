/*
 * Filters up to four image planes by transforming groups of similar square blocks together and
 * blending the filtered blocks. denoise checks its arguments, seeds the accumulators and runs the
 * base class's proc. For a block position, TFdoABlock makes one search in the map it is given, and
 * filterPlane then filters the found group in each plane with that plane's own gains. Filtered
 * blocks are summed in outputs_ and their weights in weights_, and the division at the end of
 * denoise turns the sums into averages.
 */
#include "qvenhlib/denoise/nlimdenoise.h"

#include <algorithm>
#include <cmath>

#include "blockgroup.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/memory.h"
#include "prim/signal.h"
#include "prim/stats.h"
#include "prim/vector.h"
#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"

namespace qv {
namespace {

// filterPlane picks the plan at members / 4 - 1, so these must stay ascending multiples of four:
// 12 members give index 2.
constexpr int kGroupSizes[4] = {4, 8, 12, 16};

}  // namespace

struct CNLImDenoise::Record {
    blockgroup::GroupEntries entries;
    FftwBuffer group;
    float* gains = nullptr;
    std::unique_ptr<GIMG<float>> weightedWindow;
    ~Record() { prim::vectorFree(gains); }
};

CNLImDenoise::CNLImDenoise() : CNLBase() {
    groupCode = 4;
    exclusionRadiusX = exclusionRadiusY = 2;
    filteredCount = 1;
    init();
}

CNLImDenoise::CNLImDenoise(int groupCode, int exclusionRadius, int block, int window) : CNLBase(block, window) {
    exclusionRadiusX = exclusionRadiusY = exclusionRadius;
    // The code is an exponent of two, so 2, 3 and 4 allow groups of 4, 8 and 16 blocks, within the
    // largest plan.
    this->groupCode = std::clamp(groupCode, 2, 4);
    filteredCount = 1;
    init();
}

CNLImDenoise::~CNLImDenoise() {
    for (GIMG<float>*& weight : weights_) {
        delete weight;
        weight = nullptr;
    }
}

void CNLImDenoise::init() {
    std::fill(std::begin(strengths), std::end(strengths), 1.5f);
    rampFactor = 3.0f;
    std::fill(std::begin(noiseCaps), std::end(noiseCaps), 0.005f);
    groupFactor = 2.0f;
    std::fill(std::begin(inputs_), std::end(inputs_), nullptr);
    std::fill(std::begin(outputs_), std::end(outputs_), nullptr);

    const int block = blockWidth;
    // The added 0.01 keeps the truncation from losing one should exp2 return slightly less than a
    // whole number; code 3 gives 8.01 and so 8.
    groupMaximum = static_cast<int>(std::exp2(static_cast<double>(groupCode)) + 0.01);
    const blockgroup::Layout layout = blockgroup::layoutOf(block, groupMaximum);
    rowLength = layout.rowLength;
    rowBytes = layout.rowBytes;
    sliceLength = layout.sliceLength;
    groupLength = layout.groupLength;
    if (!geometryUsable()) return;

    blockWindow_ = blockgroup::makeBlockWindow(block);
    // Planning may overwrite its arrays, so it gets scratch memory; filterPlane later runs the
    // plans in place on each record's own FftwBuffer.
    FftwBuffer scratch(static_cast<std::size_t>(sliceLength) * blockgroup::kScratchBlocks);
    if (!scratch) raiseCode(kErrFftBuffer);
    for (int k = 0; k < 4; ++k)
        blockgroup::makeGroupPlans(kGroupSizes[k], block, scratch.get(), scratch.complex(), forwardPlans_[k],
                                   inversePlans_[k]);
}

void CNLImDenoise::prepare(int width, int height, int count) {
    filteredCount = count;
    setupPlanes(width, height, 1);
    for (int i = 0; i < 4; ++i) {
        GIMG<float>*& weight = weights_[i];
        // Planes beyond count give up their weights; the others keep theirs between runs unless
        // the size changed.
        if (i >= count) {
            releaseAndDelete(weight);
            continue;
        }
        if (weight && (weight->width != width || weight->height != height)) releaseAndDelete(weight);
        if (!weight) weight = new GIMG<float>(width, height);
    }
}

int CNLImDenoise::denoise(GIMG<float>* matching, int count, GIMG<float>** inputs, GIMG<float>** outputs) {
    if (count < 0 || count > 4 || !matching) return 4;
    if (!allFinite(strengths, count) || !allFinite(noiseCaps, count) || !allFinite({rampFactor, groupFactor}))
        return 4;
    if (int refused = blockgroup::refuseFirstPlanes(count, inputs, outputs, matching->roiSize())) return refused;
    if (int refused = refuseRun(&matching, 1)) return refused;
    if (int refused = blockgroup::refusePlanes(count, inputs, outputs, *matching)) return refused;

    prepare(matching->width, matching->height, count);
    for (int i = 0; i < count; ++i) {
        inputs_[i] = inputs[i];
        outputs_[i] = outputs[i];
        prim::set(0.0f, outputs[i]->data, outputs[i]->step, outputs[i]->roiSize());
        // The tiny seed keeps the final division defined where no block lands: such a pixel comes
        // out as 0 / 1e-20 = 0.
        prim::set(1e-20f, weights_[i]->data, weights_[i]->step, weights_[i]->roiSize());
    }
    if (int r = proc(&matching, 1)) return r;
    for (int i = 0; i < count; ++i) {
        prim::divInPlace(weights_[i]->data, weights_[i]->step, outputs[i]->data, outputs[i]->step,
                         outputs[i]->roiSize());
        inputs_[i] = outputs_[i] = nullptr;
    }
    return 0;
}

void* CNLImDenoise::allocThreadData() {
    auto record = std::make_unique<Record>();
    record->group = FftwBuffer(static_cast<std::size_t>(groupLength));
    if (!record->group) raiseCode(kErrFftBuffer);
    // The group holds groupLength floats, hence half as many complex coefficients, and each needs
    // one gain.
    record->gains = prim::vectorAlloc<float>(groupLength / 2 + 2);
    if (!record->gains) raiseCode(kErrFilterBuffer);
    record->weightedWindow = std::make_unique<GIMG<float>>(blockWidth, blockHeight);
    return record.release();
}

void CNLImDenoise::freeThreadData(void* record) {
    if (!record) return;
    std::unique_ptr<Record> owned(static_cast<Record*>(record));
    owned->weightedWindow->release();
}

int CNLImDenoise::TFdoABlock(void* recordPtr, int blockX, int blockY, int windowX, int windowY, GIMG<float>& map) {
    Record& record = *static_cast<Record*>(recordPtr);
    const blockgroup::GroupSearch search{windowX,
                                         windowY,
                                         {windowWidth - blockWidth + 1, windowHeight - blockHeight + 1},
                                         exclusionRadiusX,
                                         exclusionRadiusY};
    const int members =
        blockgroup::searchInFours(map, search, blockX, blockY, groupMaximum, groupFactor, record.entries);
    // The planes share one search result, so a group covers the same places in each of them.
    for (int i = 0; i < filteredCount; ++i) filterPlane(record, i, members);
    return 0;
}

void CNLImDenoise::filterPlane(Record& record, int plane, int members) {
    const int block = blockWidth;
    const int area = block * block;
    float* group = record.group.get();
    float* gains = record.gains;
    for (int j = 0; j < members; ++j)
        blockgroup::gatherBlock(*inputs_[plane], record.entries.xs[j], record.entries.ys[j], block,
                                group + j * sliceLength, rowLength);

    // The plane's noise, from the reference against its best match.
    const int blockBytes = block * static_cast<int>(sizeof(float));
    // gains is only scratch here; the differences in it are overwritten by the spectrum's
    // magnitudes below.
    prim::sub(group + sliceLength, rowBytes, group, rowBytes, gains, blockBytes, {block, block});
    prim::vectorSqr(gains, gains, area);
    double difference = 0.0;
    prim::vectorSum(gains, area, &difference);
    const float rms = std::sqrt(static_cast<float>(difference / area));
    // An unnormalised transform of n samples raises the noise level by sqrt(n), hence the two
    // roots. With an 8 by 8 block, 16 members, rms 0.01, cap 0.005 and strength 1.5 this is 0.005
    // * 1.5 * 8 * 4 = 0.24.
    const float threshold =
        static_cast<float>(static_cast<double>(std::min(noiseCaps[plane], rms)) * strengths[plane] *
                           std::sqrt(static_cast<double>(area)) * std::sqrt(static_cast<double>(members)));

    const int size = members / 4 - 1;
    // Each padded row of rowLength floats holds rowLength / 2 complex values, since the spectrum
    // replaces the samples in place.
    const int coefficients = block * rowLength * members / 2;
    auto* spectrum = reinterpret_cast<prim::f32c*>(group);
    fftwf_execute_dft_r2c(forwardPlans_[size].get(), group, record.group.complex());
    prim::vectorMagnitude(spectrum, gains, coefficients);
    blockgroup::rampGains(gains, coefficients, threshold, rampFactor, 0.0f);
    prim::vectorMulRealComplex(gains, spectrum, spectrum, coefficients);
    fftwf_execute_dft_c2r(inversePlans_[size].get(), record.group.complex(), group);
    // FFTW leaves the inverse unscaled, so the round trip has multiplied the samples by area *
    // members.
    prim::vectorMulC(group, 1.0f / static_cast<float>(area * members), group, 2 * coefficients);

    const double gainSum = blockgroup::sumOfGains(gains, coefficients);
    // Smaller gain sums weigh more, up to 1: a sum of 50 gives 0.02, a sum of 0.5 gives 1. The
    // 1e-10 avoids dividing by zero when the sum is 0.
    const float weight = static_cast<float>(std::min(1.0, 1.0 / (gainSum + 1e-10)));
    GIMG<float>& weighted = *record.weightedWindow;
    prim::mulC(blockWindow_->data, blockWindow_->step, weight, weighted.data, weighted.step, weighted.roiSize());
    for (int j = 0; j < members; ++j) {
        blockgroup::addWindowedBlock(group + j * sliceLength, rowLength, weighted, *outputs_[plane],
                                     record.entries.xs[j], record.entries.ys[j]);
        // The same weighted window goes into the plane's own weights, so that the division in
        // denoise cancels it.
        blockgroup::addBlock(weighted, *weights_[plane], record.entries.xs[j], record.entries.ys[j]);
    }
}

}  // namespace qv
