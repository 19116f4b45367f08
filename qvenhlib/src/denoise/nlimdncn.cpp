/*
 * Denoises up to twelve planes with one set of gains per block group, taken from a pilot plane or,
 * when given, a guide plane. denoise validates its arguments, seeds the outputs and weight_, and
 * runs the base class's proc. TFdoABlock searches for similar blocks, estimates the local noise,
 * derives the gains and stores the filtered blocks in its Record, writing to no shared plane;
 * commit later adds them to outputs_ and weight_ and empties the record. The final division by
 * weight_ turns the sums into weighted averages. The planes passed to denoise are only borrowed
 * for the run.
 */
#include "qvenhlib/denoise/nlimdncn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

constexpr int kMaxGroup = 17;

// Plan slots: the 2-D block transform, then groups of 2, 4, 8, 12, 16.
constexpr int kSlotBlocks[6] = {1, 2, 4, 8, 12, 16};

// The plan slot of a group: the largest supported size not above the
// member count.
int planSlotFor(int members) {
    // Slot 0 ends the loop for a count below 2, so a lone block still gets the 2-D transform; 7
    // members use 4 and 17 use 16.
    int slot = 5;
    while (slot > 0 && kSlotBlocks[slot] > members) --slot;
    return slot;
}

// Indexed by the used group size.
constexpr float kGroupFactors[18] = {0.5f, 0.5f, 0.5625f, 0.625f, 0.6875f, 0.75f, 0.8125f, 0.875f, 1.0f,
                                     1.0f, 1.0f, 1.0f,    1.0f,   1.0f,    1.0f,  1.0f,    1.0f,   1.0f};

// The word after a record's gains; a changed word means a write past them.
constexpr std::uint32_t kGainGuard = 0x6E4C6447u;

}  // namespace

// Working state of the block methods: TFdoABlock appends to groups and filtered, and commit
// consumes both in the same order, so the two methods must change together.
struct CNLImDnCn::Record {
    // A filtered group waiting for commit: its blocks' places and weight;
    // its filtered planes follow one another in `filtered`.
    struct Filtered {
        int used = 0;
        float weight = 0.0f;
        int xs[16], ys[16];
    };
    blockgroup::GroupEntries entries;
    std::vector<Filtered> groups;
    std::vector<float> filtered;  // grown, never shrunk: [0, filteredEnd) is in use
    std::size_t filteredEnd = 0;
    FftwBuffer group;
    float* gains = nullptr;
    int groupLength = 0;
    std::unique_ptr<GIMG<float>> weightWindow;
    ~Record() { prim::vectorFree(gains); }

    // Room for `floats` more filtered samples.
    float* appendFiltered(std::size_t floats) {
        // Growing may move the storage, so a pointer returned earlier is not to be used after
        // another call. Doubling keeps regrowth rare: with 1000 floats all in use and 500 more
        // wanted, the new size is 2000, not 1500.
        if (filteredEnd + floats > filtered.size())
            filtered.resize(std::max(2 * filtered.size(), filteredEnd + floats));
        float* at = filtered.data() + filteredEnd;
        filteredEnd += floats;
        return at;
    }

    // Sits just past the groupLength / 2 + 2 floats available for gains; with a groupLength of 960
    // that is index 482 of the 483 allocated.
    float* guard() const { return gains + groupLength / 2 + 2; }
    // The word is copied as bytes, because its slot is typed float and its bit pattern must
    // survive unchanged.
    void writeGuard() const { std::memcpy(guard(), &kGainGuard, sizeof kGainGuard); }
    bool guardIntact() const { return std::memcmp(guard(), &kGainGuard, sizeof kGainGuard) == 0; }
};

CNLImDnCn::CNLImDnCn() : CNLBase() {
    groupMaximum = 12;
    exclusionRadiusX = exclusionRadiusY = 1;
    filteredCount = 1;
    init();
}

CNLImDnCn::CNLImDnCn(int groupMaximum, int exclusionRadius, int block, int window) : CNLBase(block, window) {
    this->groupMaximum = std::clamp(groupMaximum, 2, kMaxGroup);
    // The inner max keeps clamp's bounds in order when the block is 0, as an upper bound below the
    // lower one is undefined behaviour.
    exclusionRadiusX = exclusionRadiusY = std::clamp(exclusionRadius, 0, std::max(block - 1, 0));
    filteredCount = 1;
    init();
}

CNLImDnCn::~CNLImDnCn() { delete weight_; }

void CNLImDnCn::init() {
    strength = 1.25f;
    rampTop = 3.0f;
    noiseLevel = 0.005f;
    gainFloor = 0.125f;
    groupThresholdFactor = 0.01f;
    groupThresholdOffset = 0.0f;
    std::fill(std::begin(inputs_), std::end(inputs_), nullptr);
    std::fill(std::begin(outputs_), std::end(outputs_), nullptr);
    pilot_ = guide_ = nullptr;

    const int block = blockWidth;
    const blockgroup::Layout layout = blockgroup::layoutOf(block, groupMaximum);
    rowLength = layout.rowLength;
    rowBytes = layout.rowBytes;
    sliceLength = layout.sliceLength;
    groupLength = layout.groupLength;
    if (!geometryUsable()) return;

    blockWindow_ = blockgroup::makeBlockWindow(block);
    FftwBuffer scratch(static_cast<std::size_t>(sliceLength) * blockgroup::kScratchBlocks);
    if (!scratch) raiseCode(kErrFftBuffer);
    float* real = scratch.get();
    fftwf_complex* spectrum = scratch.complex();
    forwardPlans_[0] = FftwPlan(
        makeFftwPlan([&](unsigned flags) { return fftwf_plan_dft_r2c_2d(block, block, real, spectrum, flags); }));
    if (!forwardPlans_[0]) raiseCode(kErrFftPlan);
    inversePlans_[0] = FftwPlan(
        makeFftwPlan([&](unsigned flags) { return fftwf_plan_dft_c2r_2d(block, block, spectrum, real, flags); }));
    if (!inversePlans_[0]) raiseCode(kErrFftPlan);
    for (int slot = 1; slot < 6; ++slot)
        blockgroup::makeGroupPlans(kSlotBlocks[slot], block, real, spectrum, forwardPlans_[slot], inversePlans_[slot]);
}

int CNLImDnCn::setParams(int exclusionRadius, float gainFloor, float strength, float rampTop, float noiseLevel,
                         float groupThresholdFactor, float groupThresholdOffset, float localNoiseFactor,
                         float blurSigma) {
    // All values are tested before the first is stored, so a refused call leaves the settings as
    // they were.
    if (!allFinite({gainFloor, strength, rampTop, noiseLevel, groupThresholdFactor, groupThresholdOffset,
                    localNoiseFactor, blurSigma}))
        return 4;
    exclusionRadiusX = exclusionRadiusY = std::clamp(exclusionRadius, 0, std::max(blockWidth - 1, 0));
    this->gainFloor = gainFloor;
    this->strength = strength;
    this->rampTop = rampTop;
    this->noiseLevel = noiseLevel;
    this->groupThresholdFactor = groupThresholdFactor;
    this->groupThresholdOffset = groupThresholdOffset;
    this->localNoiseFactor = localNoiseFactor;
    setDeconvolution(blurSigma);
    return 0;
}

void CNLImDnCn::setDeconvolution(float blurSigma) {
    // The negated comparison also catches NaN. Without a table groupGains skips the boost, and
    // without a plan, after unusable geometry in init, none can be built.
    if (!(blurSigma > 0.09f) || !forwardPlans_[0]) {
        deconvolutionGain_.reset();
        return;
    }
    const int block = blockWidth, half = block / 2 + 1, count = block * half;
    FftwBuffer kernel(static_cast<std::size_t>(block) * rowLength);
    if (!kernel) raiseCode(kErrFftBuffer);
    const double sigma2 = static_cast<double>(blurSigma) * blurSigma;
    const int cx = block / 2, cy = block / 2;
    for (int y = 0; y < block; ++y)
        for (int x = 0; x < block; ++x) {
            // The kernel is centred in the block rather than at the origin; this shift alters only
            // the phase, which the magnitude below discards. With sigma 1, a direct neighbour of
            // the centre gets exp(-0.5), about 0.607.
            const double d2 = static_cast<double>((x - cx) * (x - cx) + (y - cy) * (y - cy));
            kernel.get()[y * rowLength + x] = static_cast<float>(std::exp(-0.5 * d2 / sigma2));
        }
    fftwf_execute_dft_r2c(forwardPlans_[0].get(), kernel.get(), kernel.complex());
    if (!deconvolutionGain_) deconvolutionGain_ = std::make_unique<float[]>(count);
    float* gain = deconvolutionGain_.get();
    prim::vectorMagnitude(reinterpret_cast<const prim::f32c*>(kernel.complex()), gain, count);
    // Read before the loop, which overwrites gain[0] on its first pass. A frequency that the blur
    // halves, say 3 against 6 at zero, gets a boost of 2.
    const float atZero = gain[0];
    // The blur damps no frequency below its mean: rounding of the
    // transform must not turn the boost into a cut.
    for (int k = 0; k < count; ++k) gain[k] = std::max(atZero / gain[k], 1.0f);
    gain[0] = 1.0f;
}

void CNLImDnCn::prepare(int width, int height, int filteredCount, int matchCount) {
    this->filteredCount = filteredCount;
    setupPlanes(width, height, matchCount);
    // One weight plane is enough for all outputs because they share each group's weight; it is
    // kept between runs while the size stays the same.
    if (weight_ && (weight_->width != width || weight_->height != height)) releaseAndDelete(weight_);
    if (!weight_) weight_ = new GIMG<float>(width, height);
}

int CNLImDnCn::denoise(int matchCount, GIMG<float>** matching, GIMG<float>* pilot, GIMG<float>* guide,
                       int filteredCount, GIMG<float>** inputs, GIMG<float>** outputs) {
    if (filteredCount > 12 || matchCount > 3 || filteredCount < 0) return 4;
    if (!matching || !matching[0] || !pilot) return 4;
    if (!allFinite({strength, rampTop, noiseLevel, localNoiseFactor, gainFloor, groupThresholdFactor,
                    groupThresholdOffset}))
        return 4;
    const prim::Size size = matching[0]->roiSize();
    if (int refused = blockgroup::refuseFirstPlanes(filteredCount, inputs, outputs, size)) return refused;
    if (pilot->roiSize() != size) return 2;
    if (int refused = refuseRun(matching, matchCount)) return refused;
    const GIMG<float>& reference = *matching[0];
    if (!usableImage(pilot)) return 4;
    if (!blockgroup::coversWholeOf(*pilot, reference)) return 2;
    if (guide && !usableImage(guide)) return 4;
    if (guide && !blockgroup::coversWholeOf(*guide, reference)) return 2;
    if (int refused = blockgroup::refusePlanes(filteredCount, inputs, outputs, reference)) return refused;

    prepare(reference.width, reference.height, filteredCount, matchCount);
    for (int i = 0; i < filteredCount; ++i) {
        inputs_[i] = inputs[i];
        outputs_[i] = outputs[i];
    }
    pilot_ = pilot;
    guide_ = guide;
    const float f = groupThresholdFactor, s = noiseLevel, o = groupThresholdOffset;
    const float area = static_cast<float>(blockWidth * blockHeight);
    // A per-pixel limit scaled by the block's pixel count. With f 0.01, s 0.005, o 0 and an 8 by 8
    // block it is 1.44 * 2.5e-9 * 64 = 2.304e-7 without a guide and half of that with one; a guide
    // cuts the offset term to a quarter.
    groupThreshold = guide ? (0.72f * f * f * s * s + 0.25f * o * o) * area : (1.44f * f * f * s * s + o * o) * area;

    // Seeds that make a pixel no block covers come out as its input.
    for (int i = 0; i < filteredCount; ++i) {
        GIMG<float>& out = *outputs[i];
        prim::mulC(inputs[i]->data, inputs[i]->step, 1e-10f, out.data, out.step, out.roiSize());
    }
    // Must equal the factor applied to the inputs above, as only equal seeds cancel in the
    // division.
    prim::set(1e-10f, weight_->data, weight_->step, weight_->roiSize());
    if (int r = proc(matching, matchCount)) return r;
    for (int i = 0; i < filteredCount; ++i) {
        GIMG<float>& out = *outputs[i];
        prim::divInPlace(weight_->data, weight_->step, out.data, out.step, out.roiSize());
        inputs_[i] = outputs_[i] = nullptr;
    }
    pilot_ = guide_ = nullptr;
    return 0;
}

void* CNLImDnCn::allocThreadData() {
    auto record = std::make_unique<Record>();
    record->groupLength = groupLength;
    record->group = FftwBuffer(static_cast<std::size_t>(groupLength));
    if (!record->group) raiseCode(kErrFftBuffer);
    record->gains = prim::vectorAlloc<float>(groupLength / 2 + 3);
    if (!record->gains) raiseCode(kErrFilterBuffer);
    record->writeGuard();
    record->weightWindow = std::make_unique<GIMG<float>>(blockWidth, blockHeight);
    return record.release();
}

void CNLImDnCn::freeThreadData(void* record) {
    if (!record) return;
    // Ownership is taken before the guard check, so the record is destroyed even if raiseCode
    // throws.
    std::unique_ptr<Record> owned(static_cast<Record*>(record));
    if (!owned->guardIntact()) raiseCode(kErrGuardRow);
    owned->weightWindow->release();
}

int CNLImDnCn::TFdoABlock(void* recordPtr, int blockX, int blockY, int windowX, int windowY, GIMG<float>& map) {
    Record& record = *static_cast<Record*>(recordPtr);
    const blockgroup::GroupSearch search{windowX,
                                         windowY,
                                         {windowWidth - blockWidth + 1, windowHeight - blockHeight + 1},
                                         exclusionRadiusX,
                                         exclusionRadiusY};
    const int members =
        blockgroup::searchToThreshold(map, search, blockX, blockY, groupMaximum, groupThreshold, record.entries);
    // The search may admit a number that has no plan; the last entries are then left out, so 11
    // members are filtered as 8.
    const int slot = planSlotFor(members);
    const int used = kSlotBlocks[slot];

    // localNoise uses the gains buffer as scratch, so it has to finish before groupGains fills it.
    // noiseLevel caps the estimate from above.
    const float noise = std::min(noiseLevel, localNoise(record));
    // Noise grows with the root of the sample count in an unnormalised transform. With 8 by 8
    // blocks, 4 used, strength 1.25 and noise 0.005 this is 16 * 1.25 * 0.6875 * 0.005 = 0.06875.
    const float threshold = static_cast<float>(std::sqrt(static_cast<double>(blockWidth * blockHeight * used)) *
                                               strength * kGroupFactors[used] * noise);
    groupGains(record, slot, threshold);

    const double gainSum = blockgroup::sumOfGains(record.gains, used * blockHeight * (rowLength / 2));
    // The 1 keeps the quotient finite when the gain sum is 0; 4 blocks with a sum of 7 weigh 0.5,
    // and stronger suppression raises the weight.
    const float weight = static_cast<float>(used / (1.0 + gainSum));
    Record::Filtered& group = record.groups.emplace_back();
    group.used = used;
    group.weight = weight;
    std::copy_n(record.entries.xs, used, group.xs);
    std::copy_n(record.entries.ys, used, group.ys);
    filterPlanes(record, slot);
    return 0;
}

void CNLImDnCn::commit(void* recordPtr) {
    Record& record = *static_cast<Record*>(recordPtr);
    GIMG<float>& weightWindow = *record.weightWindow;
    // This pointer runs through the samples exactly as filterPlanes appended them: by group, then
    // plane, then block, sliceLength floats at a time.
    float* slices = record.filtered.data();
    for (const Record::Filtered& group : record.groups) {
        prim::mulC(blockWindow_->data, blockWindow_->step, group.weight, weightWindow.data, weightWindow.step,
                   weightWindow.roiSize());
        // The weight is added once per block, not once per plane, because the outputs are all
        // divided by the same weight_.
        for (int j = 0; j < group.used; ++j) blockgroup::addBlock(weightWindow, *weight_, group.xs[j], group.ys[j]);
        for (int c = 0; c < filteredCount; ++c)
            for (int j = 0; j < group.used; ++j, slices += sliceLength)
                blockgroup::addWindowedBlock(slices, rowLength, weightWindow, *outputs_[c], group.xs[j], group.ys[j]);
    }
    // Groups and filteredEnd are reset together so that the next stored group starts at the front;
    // the sample storage stays for reuse.
    record.groups.clear();
    record.filteredEnd = 0;
}

// The noise of the reference block: against the guide when there is one,
// else against the best candidate of the search (admitted or not).
float CNLImDnCn::localNoise(Record& record) const {
    const int block = blockWidth;
    const int blockBytes = block * static_cast<int>(sizeof(float));
    const GIMG<float>& pilot = *pilot_;
    double mean = 0.0;
    if (guide_) {
        prim::absDiff(blockgroup::planeAt(*guide_, record.entries.xs[0], record.entries.ys[0]), guide_->step,
                      blockgroup::planeAt(pilot, record.entries.xs[0], record.entries.ys[0]), pilot.step, record.gains,
                      blockBytes, {block, block});
        prim::vectorMean(record.gains, block * block, &mean);
        // A mean difference of 0.004 with a factor of 1 gives 0.0041; the added 0.0001 keeps the
        // estimate above zero when the two blocks are identical.
        return static_cast<float>(mean * localNoiseFactor + 0.0001);
    }
    prim::absDiff(blockgroup::planeAt(pilot, record.entries.xs[1], record.entries.ys[1]), pilot.step,
                  blockgroup::planeAt(pilot, record.entries.xs[0], record.entries.ys[0]), pilot.step, record.gains,
                  blockBytes, {block, block});
    prim::vectorMean(record.gains, block * block, &mean);
    // The same difference counts for less when both blocks come from the pilot: 0.004 gives
    // 0.00284 + 0.0001 = 0.00294.
    return static_cast<float>(mean * 0.71 * localNoiseFactor + 0.0001);
}

// One gain per coefficient of the group spectrum of the guide, or of the
// pilot without a guide.
void CNLImDnCn::groupGains(Record& record, int slot, float threshold) const {
    const int used = kSlotBlocks[slot];
    const GIMG<float>& source = guide_ ? *guide_ : *pilot_;
    float* group = record.group.get();
    for (int j = 0; j < used; ++j)
        blockgroup::gatherBlock(source, record.entries.xs[j], record.entries.ys[j], blockWidth, group + j * sliceLength,
                                rowLength);
    fftwf_execute_dft_r2c(forwardPlans_[slot].get(), group, record.group.complex());

    // Equals the length of the table built by setDeconvolution, block * (block / 2 + 1), so one
    // table serves each block-sized layer of the spectrum.
    const int perBlock = blockHeight * (rowLength / 2);
    const int coefficients = used * perBlock;
    float* gains = record.gains;
    prim::vectorMagnitude(reinterpret_cast<const prim::f32c*>(record.group.complex()), gains, coefficients);
    // The boost scales only the magnitudes from which the gains are formed; the spectrum itself is
    // left alone, as filterPlanes may reuse it.
    if (const float* boost = deconvolutionGain_.get())
        for (int j = 0; j < used; ++j) prim::vectorMul(gains + j * perBlock, boost, gains + j * perBlock, perBlock);
    if (guide_)
        blockgroup::wienerGains(gains, coefficients, threshold, gainFloor);
    else
        blockgroup::rampGains(gains, coefficients, threshold, rampTop, gainFloor);
}

void CNLImDnCn::filterPlanes(Record& record, int slot) {
    const int used = kSlotBlocks[slot];
    const int coefficients = used * blockHeight * (rowLength / 2);
    // The forward and inverse transforms together multiply by the number of samples, so 8 by 8
    // blocks in a group of 4 need 1 / 256.
    const float scale = 1.0f / static_cast<float>(blockWidth * blockHeight * used);
    float* group = record.group.get();
    auto* spectrum = reinterpret_cast<prim::f32c*>(record.group.complex());
    // The group buffer still holds the spectrum of the gain's source plane:
    // when that plane is also the first one filtered, it is not made again.
    const GIMG<float>* source = guide_ ? guide_ : pilot_;
    for (int c = 0; c < filteredCount; ++c) {
        // Only the first plane can skip the transform, because the inverse below overwrites the
        // spectrum. The test compares addresses, so a separate plane with equal pixels is
        // transformed again.
        if (c > 0 || inputs_[c] != source) {
            for (int j = 0; j < used; ++j)
                blockgroup::gatherBlock(*inputs_[c], record.entries.xs[j], record.entries.ys[j], blockWidth,
                                        group + j * sliceLength, rowLength);
            fftwf_execute_dft_r2c(forwardPlans_[slot].get(), group, record.group.complex());
        }
        prim::vectorMulRealComplex(record.gains, spectrum, spectrum, coefficients);
        fftwf_execute_dft_c2r(inversePlans_[slot].get(), record.group.complex(), group);
        // Scaled straight into the record: the group buffer is refilled next.
        prim::vectorMulC(group, scale, record.appendFiltered(static_cast<std::size_t>(used) * sliceLength),
                         2 * coefficients);
    }
}

}  // namespace qv
