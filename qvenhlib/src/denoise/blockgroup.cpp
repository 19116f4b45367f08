#include "blockgroup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/cpuclones.h"
#include "prim/resize.h"
#include "prim/simd.h"
#include "prim/stats.h"
#include "prim/vector.h"
#include "prim/window.h"
#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"

namespace qv::blockgroup {

bool blockFits(int block) {
    // Bounded first, so that the product cannot overflow.
    return block >= 0 && block < (1 << 16) &&
           std::int64_t{block} * kScratchBlocks * paddedRow(block) <= std::numeric_limits<int>::max();
}

Layout layoutOf(int block, int groupMaximum) {
    if (block < 1 || !blockFits(block)) return {};
    Layout layout;
    layout.rowLength = static_cast<int>(paddedRow(block));
    layout.rowBytes = layout.rowLength * static_cast<int>(sizeof(float));
    layout.sliceLength = block * layout.rowLength;
    layout.groupLength = layout.sliceLength * groupMaximum;
    return layout;
}

int refuseFirstPlanes(int count, GIMG<float>* const* inputs, GIMG<float>* const* outputs, prim::Size size) {
    if (count <= 0) return 0;
    if (!inputs || !outputs || !inputs[0] || !outputs[0]) return 4;
    if (inputs[0]->roiSize() != size || outputs[0]->roiSize() != size) return 2;
    return 0;
}

int refusePlanes(int count, GIMG<float>* const* inputs, GIMG<float>* const* outputs, const GIMG<float>& reference) {
    for (int i = 0; i < count; ++i) {
        if (!usableImage(inputs[i]) || !usableImage(outputs[i])) return 4;
        if (!coversWholeOf(*inputs[i], reference) || !coversWholeOf(*outputs[i], reference)) return 2;
    }
    return 0;
}

void makeGroupPlans(int blocks, int block, float* real, fftwf_complex* spectrum, FftwPlan& forward,
                    FftwPlan& inverse) {
    forward = FftwPlan(makeFftwPlan(
        [&](unsigned flags) { return fftwf_plan_dft_r2c_3d(blocks, block, block, real, spectrum, flags); }));
    if (!forward) raiseCode(kErrFftPlan);
    inverse = FftwPlan(makeFftwPlan(
        [&](unsigned flags) { return fftwf_plan_dft_c2r_3d(blocks, block, block, spectrum, real, flags); }));
    if (!inverse) raiseCode(kErrFftPlan);
}

std::unique_ptr<GIMG<float>> makeBlockWindow(int block) {
    auto window = std::make_unique<GIMG<float>>(block, block);
    prim::set(1.0f, window->data, window->step, window->roiSize());
    for (int y = 0; y < block; ++y) prim::winHammingInPlace(window->row(y), block);
    prim::transposeInPlace(window->data, window->step, window->roiSize());
    for (int y = 0; y < block; ++y) prim::winHammingInPlace(window->row(y), block);
    return window;
}

void blankAround(GIMG<float>& map, int cx, int cy, int radiusX, int radiusY) {
    const int x0 = std::max(cx - radiusX, 0), x1 = std::min(cx + radiusX, map.width - 1);
    const int y0 = std::max(cy - radiusY, 0), y1 = std::min(cy + radiusY, map.height - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) map.row(y)[x] = kBlanked;
}

namespace {

// The first smallest of n samples (n >= 1) and its index, as
// prim::minIndex gives it on one row (a NaN at the start is the result,
// NaNs elsewhere are passed over): the map's rows are short and scanned
// many times a block, so the search runs here without the general
// primitive's checks, `Lanes` samples at a time. Any lane count and order
// finds the same sample: the lanes never hold a NaN (a minimum keeps its
// second operand when either is one), so the smallest value is found
// whatever the order, and the first sample equal to it is the one
// returned.
// Always inlined, so no 256-bit value of the eight-lane search crosses a
// call (the warning is about such calls).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class Lanes>
__attribute__((always_inline)) inline int firstMinimumIn(const float* p, int n, float* value) {
    constexpr int kWidth = Lanes::kWidth;
    float m = p[0];
    if (m != m) {
        *value = m;
        return 0;
    }
    if (n < kWidth) {
        int at = 0;
        for (int x = 1; x < n; ++x)
            if (p[x] < m) {
                m = p[x];
                at = x;
            }
        *value = p[at];
        return at;
    }
    // Two chains of minima, the last vector overlapping the one before.
    auto low = Lanes::set(m), high = low;
    int x = 0;
    for (; x + 2 * kWidth <= n; x += 2 * kWidth) {
        low = Lanes::min(Lanes::load(p + x), low);
        high = Lanes::min(Lanes::load(p + x + kWidth), high);
    }
    if (x + kWidth <= n) {
        low = Lanes::min(Lanes::load(p + x), low);
        x += kWidth;
    }
    if (x < n) high = Lanes::min(Lanes::load(p + n - kWidth), high);
    m = Lanes::smallest(Lanes::min(low, high));
    // m is one of the samples, so some vector holds it.
    const auto target = Lanes::set(m);
    if (n <= 64) {
        // Every position's hit in one word, the first one found without a
        // branch per vector (whose exit would be mispredicted).
        std::uint64_t hits = 0;
        for (x = 0; x + kWidth <= n; x += kWidth)
            hits |= static_cast<std::uint64_t>(Lanes::equalMask(Lanes::load(p + x), target)) << x;
        if (x < n)
            hits |= static_cast<std::uint64_t>(Lanes::equalMask(Lanes::load(p + n - kWidth), target)) << (n - kWidth);
        x = __builtin_ctzll(hits);
    } else {
        for (x = 0;; x += kWidth) {
            const int from = std::min(x, n - kWidth);
            if (const int hits = Lanes::equalMask(Lanes::load(p + from), target)) {
                x = from + __builtin_ctz(static_cast<unsigned>(hits));
                break;
            }
        }
    }
    *value = p[x];
    return x;
}

#if defined(__SSE2__)
struct Lanes4 {
    static constexpr int kWidth = 4;
    static __m128 set(float v) { return _mm_set1_ps(v); }
    static __m128 load(const float* p) { return _mm_loadu_ps(p); }
    static __m128 min(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
    static float smallest(__m128 v) {
        v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_cvtss_f32(_mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
    }
    static int equalMask(__m128 a, __m128 b) { return _mm_movemask_ps(_mm_cmpeq_ps(a, b)); }
};

// Eight lanes where the processor has them.
struct Lanes8 {
    static constexpr int kWidth = 8;
    __attribute__((target("avx2"))) static __m256 set(float v) { return _mm256_set1_ps(v); }
    __attribute__((target("avx2"))) static __m256 load(const float* p) { return _mm256_loadu_ps(p); }
    __attribute__((target("avx2"))) static __m256 min(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
    __attribute__((target("avx2"))) static float smallest(__m256 v) {
        return Lanes4::smallest(_mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
    }
    __attribute__((target("avx2"))) static int equalMask(__m256 a, __m256 b) {
        return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_EQ_OQ));
    }
};

__attribute__((target("avx2"))) int firstMinimumAvx2(const float* p, int n, float* value) {
    return firstMinimumIn<Lanes8>(p, n, value);
}

#pragma GCC diagnostic pop

int firstMinimumSse2(const float* p, int n, float* value) { return firstMinimumIn<Lanes4>(p, n, value); }

using FirstMinimum = int (*)(const float*, int, float*);
// Chosen while static data is set up, which may come before the
// processor's features are read in for __builtin_cpu_supports.
const FirstMinimum firstMinimum = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? firstMinimumAvx2 : firstMinimumSse2;
}();
#else
struct Lanes1 {
    static constexpr int kWidth = 1;
    static float set(float v) { return v; }
    static float load(const float* p) { return *p; }
    static float min(float a, float b) { return a < b ? a : b; }
    static float smallest(float v) { return v; }
    static int equalMask(float a, float b) { return a == b ? 1 : 0; }
};

int firstMinimum(const float* p, int n, float* value) { return firstMinimumIn<Lanes1>(p, n, value); }
#endif

void findRowMinima(const GIMG<float>& map, const GroupSearch& search, GroupEntries& entries, int fromRow, int toRow) {
    fromRow = std::max(fromRow, 0);
    toRow = std::min(toRow, search.candidates.height - 1);
    for (int y = fromRow; y <= toRow; ++y)
        entries.rowMinimaAt[y] = firstMinimum(map.row(y), search.candidates.width, &entries.rowMinima[y]);
}

// Renews the row minima that blanking around (x, y) may have changed: a
// row keeps its first smallest sample when that lies outside the blanked
// columns and below the blanking value.
void rowMinimaAfterBlanking(const GIMG<float>& map, const GroupSearch& search, GroupEntries& entries, int x, int y) {
    const int fromRow = std::max(y - search.radiusY, 0);
    const int toRow = std::min(y + search.radiusY, search.candidates.height - 1);
    const int x0 = x - search.radiusX, x1 = x + search.radiusX;
    for (int r = fromRow; r <= toRow; ++r) {
        const int at = entries.rowMinimaAt[r];
        if ((at < x0 || at > x1) && entries.rowMinima[r] < kBlanked) continue;
        entries.rowMinimaAt[r] = firstMinimum(map.row(r), search.candidates.width, &entries.rowMinima[r]);
    }
}

// The next best match, the first smallest candidate in row order: its
// distance and place, its surroundings blanked.
float pickBest(GIMG<float>& map, const GroupSearch& search, GroupEntries& entries, int k) {
    float distance = 0.0f;
    const int y = firstMinimum(entries.rowMinima.data(), search.candidates.height, &distance);
    const int x = entries.rowMinimaAt[y];
    blankAround(map, x, y, search.radiusX, search.radiusY);
    rowMinimaAfterBlanking(map, search, entries, x, y);
    entries.xs[k] = search.windowX + x;
    entries.ys[k] = search.windowY + y;
    entries.distances[k] = distance;
    return distance;
}

void startGroup(GIMG<float>& map, const GroupSearch& search, int blockX, int blockY, GroupEntries& entries) {
    blankAround(map, blockX - search.windowX, blockY - search.windowY, search.radiusX, search.radiusY);
    entries.rowMinima.resize(static_cast<std::size_t>(search.candidates.height));
    entries.rowMinimaAt.resize(static_cast<std::size_t>(search.candidates.height));
    findRowMinima(map, search, entries, 0, search.candidates.height - 1);
    entries.xs[0] = blockX;
    entries.ys[0] = blockY;
    entries.distances[0] = 0.0f;
}

}  // namespace

int searchInFours(GIMG<float>& map, const GroupSearch& search, int blockX, int blockY, int groupMaximum,
                  float groupFactor, GroupEntries& entries) {
    startGroup(map, search, blockX, blockY, entries);
    int members = 4;
    float firstSum = 0.0f, threshold = 0.0f;
    for (int k = 1; k < std::min(groupMaximum, GroupEntries::kCapacity); ++k) {
        const float distance = pickBest(map, search, entries, k);
        if (k < 3) {
            firstSum += distance;
        } else if (k == 3) {
            threshold = (firstSum + distance) * (groupFactor * 0.333333f);
        } else {
            if (distance > threshold) break;
            if (k == 7 || k == 11 || k == 15) members = k + 1;
        }
    }
    return members;
}

int searchToThreshold(GIMG<float>& map, const GroupSearch& search, int blockX, int blockY, int groupMaximum,
                      float threshold, GroupEntries& entries) {
    startGroup(map, search, blockX, blockY, entries);
    int members = 1;
    while (members < std::min(groupMaximum, GroupEntries::kCapacity - 1)) {
        if (pickBest(map, search, entries, members) > threshold) break;
        ++members;
    }
    return members;
}

// The three below run a few times per block: plain loops over the block's
// rows, without the primitives' argument checks and calls per row.
void gatherBlock(const GIMG<float>& plane, int x, int y, int block, float* slice, int rowLength) {
    for (int r = 0; r < block; ++r) {
        const float* in = planeAt(plane, x, y + r);
        float* s = slice + static_cast<std::ptrdiff_t>(r) * rowLength;
        PRIM_SIMD
        for (int c = 0; c < block; ++c) s[c] = in[c];
    }
}

// Built for the wider vectors too: the same operations on either path.
PRIM_CPU_CLONES void addWindowedBlock(float* slice, int rowLength, const GIMG<float>& window, GIMG<float>& plane, int x,
                                      int y) {
    for (int r = 0; r < window.roiHeight; ++r) {
        float* s = slice + static_cast<std::ptrdiff_t>(r) * rowLength;
        const float* w = window.row(r);
        float* out = planeAt(plane, x, y + r);
        PRIM_SIMD
        for (int c = 0; c < window.roiWidth; ++c) {
            s[c] *= w[c];
            out[c] += s[c];
        }
    }
}

PRIM_CPU_CLONES void addBlock(const GIMG<float>& block, GIMG<float>& plane, int x, int y) {
    for (int r = 0; r < block.roiHeight; ++r) {
        const float* b = block.row(r);
        float* out = planeAt(plane, x, y + r);
        PRIM_SIMD
        for (int c = 0; c < block.roiWidth; ++c) out[c] += b[c];
    }
}

double sumOfGains(const float* gains, int count) {
    // Gains of 0 or within [2^-18, 1] are multiples of 2^-41, and up to 4096
    // of them add up to at most 2^12: every partial sum is exact in double,
    // so the order of the additions does not matter and four lanes serve.
    // Others add in index order.
    constexpr float kLeast = 0x1p-18f;
    auto inRange = [](float g) { return g == 0.0f || (g >= kLeast && g <= 1.0f); };
    if (count <= 4096) {
        bool exact = true;
        double sum = 0.0;
        int i = 0;
#if defined(__SSE2__)
        const __m128 least = _mm_set1_ps(kLeast), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
        __m128 allInRange = _mm_castsi128_ps(_mm_set1_epi32(-1));
        __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
        for (; i + 4 <= count; i += 4) {
            const __m128 g = _mm_loadu_ps(gains + i);
            const __m128 between = _mm_and_ps(_mm_cmpge_ps(g, least), _mm_cmple_ps(g, one));
            allInRange = _mm_and_ps(allInRange, _mm_or_ps(between, _mm_cmpeq_ps(g, zero)));
            low = _mm_add_pd(low, _mm_cvtps_pd(g));
            high = _mm_add_pd(high, _mm_cvtps_pd(_mm_movehl_ps(g, g)));
        }
        exact = _mm_movemask_ps(allInRange) == 0xF;
        alignas(16) double lanes[4];
        _mm_store_pd(lanes, low);
        _mm_store_pd(lanes + 2, high);
        sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
        for (; i < count; ++i) {
            exact = exact && inRange(gains[i]);
            sum += static_cast<double>(gains[i]);
        }
        if (exact) return sum;
    }
    double sum = 0.0;
    prim::vectorSum(gains, count, &sum);
    return sum;
}

void rampGains(float* gains, int count, float threshold, float rampTop, float floor) {
    const float width = (rampTop - 1.0f) * threshold;
    const float slope = 1.0f / width;
    if (!(threshold > 0.0f) || !(width > 0.0f) || std::isinf(slope)) {
        prim::vectorSet(1.0f, gains, count);
        return;
    }
    if (std::isinf(width)) {
        prim::vectorSet(floor, gains, count);
        return;
    }
    prim::vectorSubC(gains, threshold, gains, count);
    prim::vectorMulC(gains, slope, gains, count);
    prim::vectorThresholdLT(gains, floor, gains, count);
    prim::vectorThresholdGT(gains, 1.0f, gains, count);
}

void wienerGains(float* gains, int count, float threshold, float floor) {
    if (!(threshold > 0.0f)) {
        prim::vectorSet(1.0f, gains, count);
        return;
    }
    // A^2 / (A^2 + T^2) as 1 / (1 + (T / A)^2): no power overflows.
    PRIM_SIMD
    for (int i = 0; i < count; ++i) {
        const float ratio = threshold / gains[i];
        gains[i] = 1.0f / (1.0f + ratio * ratio);
    }
    prim::vectorThresholdLT(gains, floor, gains, count);
}

}  // namespace qv::blockgroup
