/*
 * Supplies the steps from which SUSAN smoothing is put together. A sigma gives a mask radius,
 * TapList turns the mask into weighted sample offsets, and a table turns brightness differences
 * into similarity weights. accumulate multiplies both weights for each tap and adds the product,
 * and the product times the sample, to the caller's sums. A TapList has to be built for the
 * picture's own row and pixel steps before it is used. The remaining functions check regions,
 * mirror borders, copy pictures and lower the threshold between passes.
 */
#include "susan_core.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "zazor/susanradius.h"

namespace zazor {

// The result lies between 1 and 6: sigma 2 gives 3.0 and so 4, while sigma 4 gives 6.0 and is
// capped at 6.
int susanMaskRadius(float sigma) {
    const double reach = 1.5 * static_cast<double>(sigma);
    if (!(reach >= 0.0)) return 1;  // NaN or negative: below 1
    if (reach >= 5.0) return 6;     // also infinity, before any conversion
    return static_cast<int>(reach) + 1;
}

// Returns 0 when n is 0 or less, and at least 1 otherwise.
int susanMaxMaskRadius(const float* sigma, int n) {
    int r = 0;
    for (int i = 0; i < n; ++i) r = std::max(r, susanMaskRadius(sigma[i]));
    return r;
}

namespace susan {

void* allocWork(std::int64_t bytes) {
    if (bytes <= 0) return nullptr;
    // Large blocks as rows of 1 MiB (a multiple of the 32-byte row padding,
    // so the rows lie back to back): the allocator's step is 32-bit.
    constexpr std::int64_t kRow = std::int64_t{1} << 20;
    const std::int64_t rowBytes = std::min(bytes, kRow);
    // Rounded up, so the block is never smaller than asked for: 2.5 MiB takes 3 rows.
    const std::int64_t rows = (bytes + rowBytes - 1) / rowBytes;
    void* block = nullptr;
    int step = 0;
    // A row count beyond int leaves block null and ends in the same error as a failed allocation.
    if (rows <= std::numeric_limits<int>::max()) block = prim::imageAllocBytes(rowBytes, static_cast<int>(rows), &step);
    if (!block) qv::raiseCode(qv::kErrSusanWork);
    return block;
}

// base points at the entry for difference 0, so 256 entries must exist on either side of it. With
// t = 20, a difference of 10 gives q = 0.25 and the entry 77; form 6 cubes q and gives 98, a
// flatter top with a steeper fall. With t = 0 the other entries become 0.
void fillBrightnessTable(std::uint8_t* base, int t, int form) {
    // The nucleus is always fully similar to itself; skipping it also keeps
    // 0 / 0 (t = 0) out of the conversion below.
    base[0] = 100;
    for (int d = -256; d <= 256; ++d) {
        if (d == 0) continue;
        float q = static_cast<float>(d) / static_cast<float>(t);
        q = q * q;
        if (form == 6) q = q * q * q;
        const float value = static_cast<float>(100.0 * std::exp(-static_cast<double>(q)));
        base[d] = static_cast<std::uint8_t>(static_cast<int>(value));
    }
}

// Truncation cuts the mask off at a distance: for s = 2, dx = 1 gives 77, dx = 2 gives 36, and dy
// = dx = 4 gives 0.
int spatialWeight(int dy, int dx, float s) {
    if (dy == 0 && dx == 0) return 100;
    const float q = static_cast<float>(dy * dy + dx * dx) / -(s * s);
    if (std::isnan(q)) return 0;
    return static_cast<int>(100.0 * std::exp(static_cast<double>(q)));
}

bool validSigma(float s) { return std::isfinite(s) && s > 0.0f; }

// Reserves the full square, 169 taps for radius 6; a later build must not use a larger radius.
TapList::TapList(int radius) : taps_(static_cast<std::int64_t>(2 * radius + 1) * (2 * radius + 1)) {}

void TapList::build(int radius, float s, std::ptrdiff_t rowStep, std::ptrdiff_t pixelStep) {
    count_ = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int w = spatialWeight(dy, dx, s);
            // Taps of weight 0 would add nothing to either sum, so leaving them out only saves
            // work.
            if (w != 0) taps_[count_++] = {dy * rowStep + dx * pixelStep, w};
        }
    finish();
}

void TapList::buildUniform(int radius, std::int32_t weight, std::ptrdiff_t rowStep, std::ptrdiff_t pixelStep) {
    count_ = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) taps_[count_++] = {dy * rowStep + dx * pixelStep, weight};
    finish();
}

// Sorts by falling weight, which makes the first tap the heaviest, and by offset among equals, so
// the order is fully determined.
void TapList::finish() {
    Tap* begin = taps_.data();
    std::sort(begin, begin + count_, [](const Tap& a, const Tap& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.offset < b.offset;
    });
    weightSum_ = 0;
    maxWeight_ = count_ > 0 ? taps_[0].weight : 0;
    for (int i = 0; i < count_; ++i) weightSum_ += taps_[i].weight;
}

namespace {

// How the portable sums reach nucleus, guide and carried samples.
struct ContiguousReach {
    const Contiguous& at;
    int nucleus(int x) const { return at.nucleus[x]; }
    int guide(int x, std::ptrdiff_t offset) const { return at.samples[x + offset]; }
    int carried(int x, std::ptrdiff_t offset) const { return at.samples[x + offset]; }
};

struct InterleavedReach {
    const Interleaved& at;
    int nucleus(int x) const { return at.nucleus[x * at.nucleusStep]; }
    // The guide sample decides the similarity, and the carried sample is what gets averaged.
    int guide(int x, std::ptrdiff_t offset) const { return at.guide[x * at.sampleStep + offset]; }
    int carried(int x, std::ptrdiff_t offset) const { return at.carried[x * at.sampleStep + offset]; }
};

// Tap by tap over the run of pixels, so the run's sums stay in cache.
template <class Reach>
void portableSums(const Reach& reach, int count, const TapList& taps, const RangeTable& range, std::int64_t* area,
                  std::int64_t* total) {
    const std::uint8_t* table = range.base;
    for (int k = 0; k < taps.count(); ++k) {
        const Tap tap = taps.taps()[k];
        for (int x = 0; x < count; ++x) {
            // The difference may be negative, which is why the table is centred on base. Tap
            // weight 77 with nucleus 120, sample 110 and table entry 77 adds 5929 to area and 5929
            // * 110 to total.
            const int tw = tap.weight * table[reach.nucleus(x) - reach.guide(x, tap.offset)];
            area[x] += tw;
            total[x] += static_cast<std::int64_t>(tw) * reach.carried(x, tap.offset);
        }
    }
}

}  // namespace

void accumulate(const Contiguous& at, int count, const TapList& taps, const RangeTable& table, std::int64_t* area,
                std::int64_t* total) {
    int done = count - count % 32;
    // The vector code gets whole groups of 32 and the portable code the rest: 70 pixels split into
    // 64 and 6. If it declines, it must have left the sums untouched, since the portable code then
    // starts again at pixel 0.
    if (done == 0 || !accumulateVector(at, done, taps, table, area, total)) done = 0;
    if (done == count) return;
    const Contiguous rest{at.nucleus + done, at.samples + done};
    portableSums(ContiguousReach{rest}, count - done, taps, table, area + done, total + done);
}

void accumulate(const Interleaved& at, int count, const TapList& taps, const RangeTable& table, std::int64_t* area,
                std::int64_t* total) {
    portableSums(InterleavedReach{at}, count, taps, table, area, total);
}

// Widened to 64 bits so that x0 + width + r cannot overflow. An empty region passes if its
// position respects the margin.
bool fitsWithMargin(const Region& roi, int r, int width, int height) {
    if (roi.width < 0 || roi.height < 0) return false;
    return roi.x0 >= r && roi.y0 >= r && static_cast<std::int64_t>(roi.x0) + roi.width + r <= width &&
           static_cast<std::int64_t>(roi.y0) + roi.height + r <= height;
}

// src must be separate from dst, or the pixels above and to the left would already be replaced
// when read.
void directionalMedianRegion(const std::uint8_t* src, std::uint8_t* dst, std::ptrdiff_t pixelStep,
                             std::ptrdiff_t rowStep, const Region& roi) {
    for (int y = roi.y0; y < roi.y0 + roi.height; ++y)
        for (int x = roi.x0; x < roi.x0 + roi.width; ++x) {
            const std::ptrdiff_t i = y * rowStep + x * pixelStep;
            dst[i] =
                directionalMedian(src[i - pixelStep], src[i], src[i + pixelStep], src[i - rowStep], src[i + rowStep]);
        }
}

// The edge pixel is repeated: with b = 2, the row 1 2 3 4 becomes 2 1 1 2 3 4 4 3. b must not
// exceed width or height.
void enlargeMirrored(const std::uint8_t* image, int width, int height, int b, std::uint8_t* work) {
    const int enlargedWidth = width + 2 * b;
    const auto row = [&](int r) { return work + at(r, 0, enlargedWidth); };
    for (int k = 0; k < height; ++k) std::memcpy(row(b + k) + b, image + at(k, 0, width), width);
    for (int k = 0; k < b; ++k) {
        std::memcpy(row(b - 1 - k) + b, image + at(k, 0, width), width);
        std::memcpy(row(b + height + k) + b, image + at(height - 1 - k, 0, width), width);
    }
    // Runs after the rows are mirrored, so the corners are filled as well.
    for (int r = 0; r < height + 2 * b; ++r) {
        std::uint8_t* line = row(r);
        for (int k = 0; k < b; ++k) {
            line[b - 1 - k] = line[b + k];
            line[b + width + k] = line[b + width - 1 - k];
        }
    }
}

// Applied passes - 1 times, the factor comes to 0.75 in total: 5 passes give about 0.931 per step.
// The guard avoids dividing by zero for a single pass.
double passFactor(int passes) { return passes < 2 ? 1.0 : std::pow(0.75, 1.0 / (passes - 1)); }

PictureCopy::PictureCopy(const std::uint8_t* picture, std::int64_t bytes) : copy_(bytes) {
    if (bytes > 0) std::memcpy(copy_.data(), picture, static_cast<std::size_t>(bytes));
}

// Compares addresses as integers, because ordering pointers into unrelated buffers is unspecified.
// Buffers that merely touch do not overlap.
bool overlaps(const std::uint8_t* a, std::int64_t an, const std::uint8_t* b, std::int64_t bn) {
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    return pa < pb + static_cast<std::uintptr_t>(bn) && pb < pa + static_cast<std::uintptr_t>(an);
}

}  // namespace susan
}  // namespace zazor
