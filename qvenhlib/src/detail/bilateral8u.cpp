#include "qvenhlib/detail/bilateral8u.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bilateral8u_paths.h"
#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/simd.h"
#include "qvutils/entrychecks.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"
#include "qvutils/safeint.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_WITH_AVX2 1
#include <immintrin.h>
#endif

namespace qv {
namespace {

using Byte = unsigned char;

// The work of a unit is compiled twice: for the baseline vector unit and,
// on x86-64, for AVX2, which also looks the weights up 32 at a time through
// byte shuffles. The processor's support picks one, once. Every sum is an
// exact integer and the floating-point steps are the same IEEE operations
// in both, so both give the same bits. Each of the two entry points has
// every kernel below inlined into it (flatten), so that the kernels take
// its instruction set.
#define QV_KERNEL inline
#define QV_ENTRY __attribute__((flatten))

std::atomic<bool> baselineForced{false};

bool avx2Chosen() {
#ifdef QV_WITH_AVX2
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported && !baselineForced.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

constexpr int kMaxPlanes = 4;
constexpr int kMaxRadius = 3;
// A work unit: kBandRows output rows of a run of kRun pixels; the weights
// of its last kRing source rows stay in the first-level cache.
constexpr int kRun = 256;
constexpr int kBandRows = 32;
constexpr int kRing = kMaxRadius + 1;

// An offset of the upper half of the window (dy > 0, or dy = 0 and dx > 0)
// with its weights by guide difference: the range factor times the offset's
// spatial factor, in 8-bit steps. The lower half is its mirror: p + d
// weighs p exactly as p weighs p + d.
struct Offset {
    int dx, dy;
    Byte weight[256];
    int blocks;  // 16-entry blocks of `weight` up to its last non-zero entry
};

struct Planes {
    Byte* const* rows;  // origins
    int step;
    int count;
    const Byte* at(int k, int x, int y) const { return prim::pixelAt(static_cast<const Byte*>(rows[k]), step, x, y); }
};

// table[d] = trunc(255 exp(-3 (d / rangeSigma)^2)).
void rangeTable(float rangeSigma, Byte table[256]) {
    for (int d = 0; d < 256; ++d) {
        const double t = d / static_cast<double>(rangeSigma);
        table[d] = static_cast<Byte>(255.0 * std::exp(-3.0 * t * t));
    }
}

// Offsets of weight 0 never count, so they are left out.
std::vector<Offset> halfWindow(int radius, float spatialSigma, const Byte range[256]) {
    std::vector<Offset> offsets;
    const float twoSigmaSq = 2.0f * spatialSigma * spatialSigma;
    for (int dy = 0; dy <= radius; ++dy)
        for (int dx = dy == 0 ? 1 : -radius; dx <= radius; ++dx) {
            const float spatial = std::exp(-static_cast<float>(dx * dx + dy * dy) / twoSigmaSq);
            const auto s8 = static_cast<Byte>(truncClamp(128.0 * spatial, 0, 255));
            if (s8 == 0) continue;
            Offset& o = offsets.emplace_back();
            o.dx = dx;
            o.dy = dy;
            // round(range[d] s8 / 128), halves to even, saturated.
            prim::mulC(range, 256, s8, o.weight, 256, {256, 1}, 7);
            int last = 255;
            while (last >= 0 && o.weight[last] == 0) --last;
            o.blocks = last / 16 + 1;
        }
    return offsets;
}

inline Byte absDiff(Byte x, Byte y) { return static_cast<Byte>((x > y ? x : y) - (x < y ? x : y)); }

// min(255, a + b) in 8-bit lanes: a wrapped sum is below either term.
inline Byte addSaturated(Byte a, Byte b) {
    const auto sum = static_cast<Byte>(a + b);
    return sum < b ? Byte{255} : sum;
}

// d := the summed differences |a_g - b_g| of Count guides, saturated at
// 255, added to d unless `first`; one pass for up to three guides.
template <int Count>
QV_KERNEL void guideDifference(const Byte* const* a, const Byte* const* b, Byte* d, int n, bool first) {
    const Byte* a0 = a[0];
    const Byte* b0 = b[0];
    const Byte* a1 = a[Count > 1 ? 1 : 0];
    const Byte* b1 = b[Count > 1 ? 1 : 0];
    const Byte* a2 = a[Count > 2 ? 2 : 0];
    const Byte* b2 = b[Count > 2 ? 2 : 0];
    const Byte keep = first ? 0 : 255;  // d & keep: the sum so far, or 0
    PRIM_SIMD
    for (int i = 0; i < n; ++i) {
        Byte sum = addSaturated(static_cast<Byte>(d[i] & keep), absDiff(a0[i], b0[i]));
        if constexpr (Count > 1) sum = addSaturated(sum, absDiff(a1[i], b1[i]));
        if constexpr (Count > 2) sum = addSaturated(sum, absDiff(a2[i], b2[i]));
        d[i] = sum;
    }
}

// The sums of one row of a run, exact in 16 bits: a pixel meets at most 48
// offsets, each adding a weight T <= 255 and, per plane, the product T v
// split into its low and its high byte.
struct RowSums {
    std::uint16_t weight[kRun];
    std::uint16_t low[kMaxPlanes][kRun];
    std::uint16_t high[kMaxPlanes][kRun];
};

// One offset in one direction for one output row: where its weights and
// the values they weigh start, at the row's first pixel.
struct Term {
    const Byte* weight;
    const Byte* values[kMaxPlanes];
};

// 16-bit lanes mapped onto the vector unit by the compiler: one register
// of eight lanes on the baseline unit, of sixteen with AVX2.
using Lanes8 = std::uint16_t __attribute__((vector_size(16)));
using Lanes16 = std::uint16_t __attribute__((vector_size(32)));

// The two instruction sets' ways of looking up weights and of widening
// bytes to 16-bit lanes.
//
// lookUp: weight[i] := the offset's weight for difference index[i], n a
// multiple of kStep.
// widen: kLanes bytes from p into 16-bit lanes.
struct Baseline {
    static constexpr int kStep = 8;
    static constexpr int kLanes = 8;
    using Vector = Lanes8;

    // Eight at a time through one 64-bit load and store.
    QV_KERNEL static void lookUp(const Offset& o, const Byte* index, Byte* weight, int n) {
        for (int i = 0; i < n; i += kStep) {
            std::uint64_t in;
            std::memcpy(&in, index + i, 8);
            const auto at = [&](int k) { return std::uint64_t{o.weight[(in >> (8 * k)) & 0xFF]} << (8 * k); };
            const std::uint64_t out = (at(0) | at(1) | at(2) | at(3)) | (at(4) | at(5) | at(6) | at(7));
            std::memcpy(weight + i, &out, 8);
        }
    }

    // One 64-bit load into the low half of a register, interleaved with
    // zeros.
    QV_KERNEL static void widen(const Byte* p, Vector* lanes) {
        using Bytes = std::uint8_t __attribute__((vector_size(16)));
        using Halves = std::uint64_t __attribute__((vector_size(16)));
        std::uint64_t eight;
        std::memcpy(&eight, p, sizeof eight);
        const Halves low = {eight, 0};
        const Bytes zero{};
        *lanes = reinterpret_cast<Vector>(__builtin_shufflevector(reinterpret_cast<const Bytes&>(low), zero, 0, 16, 1,
                                                                  17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    }
};

#ifdef QV_WITH_AVX2
struct Avx2 {
    static constexpr int kStep = 32;
    static constexpr int kLanes = 16;
    using Vector = Lanes16;

    // 32 at a time: each 16-entry block of the table that holds a non-zero
    // weight is shuffled by the differences' low four bits and kept where
    // their high four bits name the block; beyond the last such block every
    // weight is 0.
    __attribute__((target("avx2"))) static void lookUp(const Offset& o, const Byte* index, Byte* weight, int n) {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        for (int i = 0; i < n; i += kStep) {
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i));
            const __m256i low = _mm256_and_si256(d, nibble);
            const __m256i high = _mm256_and_si256(_mm256_srli_epi16(d, 4), nibble);
            __m256i out = _mm256_setzero_si256();
            for (int k = 0; k < o.blocks; ++k) {
                const __m256i block =
                    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o.weight + 16 * k)));
                const __m256i inBlock = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(k)));
                out = _mm256_or_si256(out, _mm256_and_si256(_mm256_shuffle_epi8(block, low), inBlock));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(weight + i), out);
        }
    }

    // One zero-extending load.
    __attribute__((target("avx2"))) static inline void widen(const Byte* p, Vector* lanes) {
        const __m256i wide = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        std::memcpy(lanes, &wide, sizeof wide);
    }
};
#endif

template <class Vector>
QV_KERNEL void store(const Vector& lanes, std::uint16_t* p) {
    std::memcpy(p, &lanes, sizeof lanes);
}

// One plane's sums of a vector of pixels: the low and the high bytes of T v.
template <class Isa>
struct PlaneLanes {
    using Vector = typename Isa::Vector;
    Vector low{}, high{};
    QV_KERNEL void add(const Vector& weight, const Byte* values) {
        Vector product;
        Isa::widen(values, &product);
        product *= weight;
        low += product & 0xFF;
        high += product >> 8;
    }
    QV_KERNEL void store(RowSums* sums, int c, int i) const {
        qv::store(low, sums->low[c] + i);
        qv::store(high, sums->high[c] + i);
    }
};

// The sums of a row over all its terms, a vector of pixels at a time with the
// sums in registers (one named set a plane, so that none lives in memory).
template <int Count, class Isa>
QV_KERNEL void sumRow(const Term* terms, int termCount, int n, RowSums* sums) {
    int i = 0;
    for (; i + Isa::kLanes <= n; i += Isa::kLanes) {
        typename Isa::Vector total{};
        PlaneLanes<Isa> p0, p1, p2, p3;
        for (int t = 0; t < termCount; ++t) {
            const Term& term = terms[t];
            typename Isa::Vector w;
            Isa::widen(term.weight + i, &w);
            total += w;
            p0.add(w, term.values[0] + i);
            if constexpr (Count > 1) p1.add(w, term.values[1] + i);
            if constexpr (Count > 2) p2.add(w, term.values[2] + i);
            if constexpr (Count > 3) p3.add(w, term.values[3] + i);
        }
        store(total, sums->weight + i);
        p0.store(sums, 0, i);
        if constexpr (Count > 1) p1.store(sums, 1, i);
        if constexpr (Count > 2) p2.store(sums, 2, i);
        if constexpr (Count > 3) p3.store(sums, 3, i);
    }
    for (; i < n; ++i) {  // the last pixels of the row, one at a time
        unsigned total = 0, low[Count] = {}, high[Count] = {};
        for (int t = 0; t < termCount; ++t) {
            const unsigned w = terms[t].weight[i];
            total += w;
            for (int c = 0; c < Count; ++c) {
                const unsigned product = w * terms[t].values[c][i];
                low[c] += product & 0xFF;
                high[c] += product >> 8;
            }
        }
        sums->weight[i] = static_cast<std::uint16_t>(total);
        for (int c = 0; c < Count; ++c) {
            sums->low[c][i] = static_cast<std::uint16_t>(low[c]);
            sums->high[c][i] = static_cast<std::uint16_t>(high[c]);
        }
    }
}

// The filter over work units of output rows and runs of pixels. The
// weights of an offset are computed once for both directions: p + d weighs
// p as p weighs p + d. A unit walks its source rows from `radius` rows
// above its first output row, computing each row's weights for the half
// window; an output row is summed once the weights of the rows up to it
// are known, which a ring of radius + 1 source rows holds.
class Filter8u {
public:
    Filter8u(const Planes& planes, const Planes& guides, const std::vector<Offset>& offsets, int radius, float centre,
             Byte* const* out, int outStep)
        : planes_(planes), guides_(guides), offsets_(offsets), radius_(radius), centre_(centre), out_(out),
          outStep_(outStep) {}

    // Output rows [y0, y1) by columns [x0, x0 + n), in plane coordinates.
    void unit(int y0, int y1, int x0, int n) const {
#ifdef QV_WITH_AVX2
        if (avx2Chosen()) return unitAvx2(y0, y1, x0, n);
#endif
        unitBaseline(y0, y1, x0, n);
    }

private:
    QV_ENTRY void unitBaseline(int y0, int y1, int x0, int n) const {
        switch (planes_.count) {
            case 1: return unitOf<1, Baseline>(y0, y1, x0, n);
            case 2: return unitOf<2, Baseline>(y0, y1, x0, n);
            case 3: return unitOf<3, Baseline>(y0, y1, x0, n);
            default: return unitOf<4, Baseline>(y0, y1, x0, n);
        }
    }

#ifdef QV_WITH_AVX2
    __attribute__((target("avx2"))) QV_ENTRY void unitAvx2(int y0, int y1, int x0, int n) const {
        switch (planes_.count) {
            case 1: return unitOf<1, Avx2>(y0, y1, x0, n);
            case 2: return unitOf<2, Avx2>(y0, y1, x0, n);
            case 3: return unitOf<3, Avx2>(y0, y1, x0, n);
            default: return unitOf<4, Avx2>(y0, y1, x0, n);
        }
    }
#endif

    // A source row's weights for one offset, at x - (x0 - radius) for x in
    // the run widened by the radius on both sides; room for the lookups'
    // last full step.
    static constexpr int kWeightRow = kRun + 2 * kMaxRadius + 64;
    static constexpr int kHalfWindow = (kMaxRadius * 2 + 1) * (kMaxRadius * 2 + 1) / 2;

    template <int Count, class Isa>
    QV_KERNEL void unitOf(int y0, int y1, int x0, int n) const {
        const int r = radius_;
        alignas(32) Byte ring[kRing][kHalfWindow][kWeightRow];
        RowSums sums;
        Term terms[2 * kHalfWindow];
        for (int qy = y0 - r; qy < y1; ++qy) {
            for (std::size_t k = 0; k < offsets_.size(); ++k) {
                const Offset& o = offsets_[k];
                if (qy < y0 && qy + o.dy < y0) continue;  // needed by no output row of the unit
                const int left = std::max(o.dx, 0), right = std::max(-o.dx, 0);
                weights<Isa>(o, qy, x0 - left, n + left + right, ring[qy % kRing][k] + r - left);
            }
            if (qy < y0) continue;
            int count = 0;
            for (std::size_t k = 0; k < offsets_.size(); ++k) {
                const Offset& o = offsets_[k];
                Term& forward = terms[count++];
                forward.weight = ring[qy % kRing][k] + r;
                for (int c = 0; c < Count; ++c) forward.values[c] = planes_.at(c, x0 + o.dx, qy + o.dy);
                Term& backward = terms[count++];
                backward.weight = ring[(qy - o.dy) % kRing][k] + r - o.dx;
                for (int c = 0; c < Count; ++c) backward.values[c] = planes_.at(c, x0 - o.dx, qy - o.dy);
            }
            sumRow<Count, Isa>(terms, count, n, &sums);
            finishRow(sums, qy, x0, n);
        }
    }

    // The offset's weight at q = (x, qy) for x in [xFrom, xFrom + count).
    template <class Isa>
    QV_KERNEL void weights(const Offset& o, int qy, int xFrom, int count, Byte* weight) const {
        alignas(32) Byte difference[kWeightRow];
        for (int g0 = 0; g0 < guides_.count; g0 += 3) {
            const Byte* moved[3];
            const Byte* centre[3];
            const int group = std::min(3, guides_.count - g0);
            for (int g = 0; g < group; ++g) {
                moved[g] = guides_.at(g0 + g, xFrom + o.dx, qy + o.dy);
                centre[g] = guides_.at(g0 + g, xFrom, qy);
            }
            if (group == 1) guideDifference<1>(moved, centre, difference, count, g0 == 0);
            else if (group == 2) guideDifference<2>(moved, centre, difference, count, g0 == 0);
            else guideDifference<3>(moved, centre, difference, count, g0 == 0);
        }
        const int padded = (count + Isa::kStep - 1) / Isa::kStep * Isa::kStep;
        std::fill(difference + count, difference + padded, Byte{0});
        Isa::lookUp(o, difference, weight, padded);
    }

    // (c v + sum T v) / (c + sum T), or v where the weights sum to 0.
    QV_KERNEL void finishRow(const RowSums& sums, int y, int x0, int n) const {
        Byte* out[kMaxPlanes];
        const Byte* v[kMaxPlanes];
        for (int c = 0; c < planes_.count; ++c) {
            out[c] = prim::pixelAt(out_[c], outStep_, x0 - radius_, y - radius_);
            v[c] = planes_.at(c, x0, y);
        }
        if (centre_ >= 0.0f && std::isfinite(centre_)) return finishConvex(sums, v, out, n);
        for (int c = 0; c < planes_.count; ++c)
            for (int i = 0; i < n; ++i) {
                const float total = centre_ + static_cast<float>(sums.weight[i]);
                const float acc = static_cast<float>(v[c][i]) * centre_ + static_cast<float>(weighted(sums, c, i));
                out[c][i] = total == 0.0f ? v[c][i] : prim::roundSaturate<Byte>(acc * (1.0f / total));
            }
    }

    static std::int32_t weighted(const RowSums& sums, int c, int i) {
        return std::int32_t{sums.low[c][i]} + (std::int32_t{sums.high[c][i]} << 8);
    }

    // A centre weight of 0 or more makes every result a mean of values in
    // 0..255, so it needs no clamping: rounded to nearest, halves to even,
    // in vector lanes. Sums below 2^24 convert to float exactly, through
    // 32-bit signed integers, which the vector units convert directly. The
    // selections work on integer masks, as a float comparison would keep
    // the loop from vectorising.
    QV_KERNEL void finishConvex(const RowSums& sums, const Byte* const* v, Byte* const* out, int n) const {
        const float centre = centre_;
        const std::int32_t zeroCentre = centre == 0.0f ? 1 : 0;
        float inverse[kRun];
        std::int32_t keep[kRun];  // all ones where no weight at all: the input stays
        PRIM_SIMD
        for (int i = 0; i < n; ++i) {
            const std::int32_t none = zeroCentre & static_cast<std::int32_t>(sums.weight[i] == 0);
            keep[i] = -none;
            inverse[i] = 1.0f / (centre + static_cast<float>(std::int32_t{sums.weight[i]}) + static_cast<float>(none));
        }
        for (int c = 0; c < planes_.count; ++c) {
            const std::uint16_t* low = sums.low[c];
            const std::uint16_t* high = sums.high[c];
            const Byte* value = v[c];
            Byte* o = out[c];
            PRIM_SIMD
            for (int i = 0; i < n; ++i) {
                const std::int32_t input = value[i];
                const auto acc = static_cast<float>(std::int32_t{low[i]} + (std::int32_t{high[i]} << 8));
                const float mean = (static_cast<float>(input) * centre + acc) * inverse[i];
                const auto rounded = static_cast<std::int32_t>(prim::detail::roundEvenSmall(mean));
                o[i] = static_cast<Byte>((rounded & ~keep[i]) | (input & keep[i]));
            }
        }
    }

    const Planes& planes_;
    const Planes& guides_;
    const std::vector<Offset>& offsets_;
    int radius_;
    float centre_;
    Byte* const* out_;
    int outStep_;
};

bool validPlanes(Byte* const* list, int step, int count, int width, int height) {
    if (!list) return false;
    for (int k = 0; k < count; ++k)
        if (!list[k] || !usableBuffer(list[k], step, width, height, 1)) return false;
    return true;
}

}  // namespace

namespace bilateral8u {

bool avx2Available() {
#ifdef QV_WITH_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void forceBaseline(bool force) { baselineForced.store(force, std::memory_order_relaxed); }

}  // namespace bilateral8u

int CBLFRGB(int width, int height, unsigned char* planes[], int planeStep, int planeCount, unsigned char* guides[],
            float rangeSigma, float spatialSigma, float centreWeight, int guideStep, int guideCount, int radius) {
    if (radius < 1 || radius > kMaxRadius) return 0;
    const int innerW = width - 2 * radius, innerH = height - 2 * radius;
    if (innerW < 2 || innerH < 2) return 0;
    if (planeCount < 1 || planeCount > kMaxPlanes || guideCount < 1) return 0;
    if (!std::isfinite(rangeSigma) || !(rangeSigma > 0.0f) || !allFinite({spatialSigma, centreWeight})) return 0;
    if (!validPlanes(planes, planeStep, planeCount, width, height) ||
        !validPlanes(guides, guideStep, guideCount, width, height))
        return 0;

    Byte range[256];
    rangeTable(rangeSigma, range);
    const std::vector<Offset> offsets = halfWindow(radius, spatialSigma, range);

    // The results wait here until every neighbour has been read: the guides
    // may be the planes.
    std::unique_ptr<GIMG<Byte>> results[kMaxPlanes];
    Byte* out[kMaxPlanes];
    for (int c = 0; c < planeCount; ++c) {
        results[c] = std::make_unique<GIMG<Byte>>(innerW, innerH);
        out[c] = results[c]->data;
    }
    const Planes planeSet{planes, planeStep, planeCount};
    const Planes guideSet{guides, guideStep, guideCount};
    const Filter8u filter(planeSet, guideSet, offsets, radius, 255.0f * centreWeight, out, results[0]->step);
    const int bands = (innerH + kBandRows - 1) / kBandRows, runs = (innerW + kRun - 1) / kRun;
    const bool threads = static_cast<std::int64_t>(innerW) * innerH * static_cast<std::int64_t>(offsets.size()) >=
                         (std::int64_t{1} << 18);
    parallelFor(
        0, bands * runs,
        [&](int unit) {
            const int y0 = radius + unit / runs * kBandRows, x0 = radius + unit % runs * kRun;
            filter.unit(y0, std::min(y0 + kBandRows, radius + innerH), x0, std::min(kRun, radius + innerW - x0));
        },
        Schedule::Dynamic, threads);

    for (int c = 0; c < planeCount; ++c) {
        prim::copy(static_cast<const Byte*>(out[c]), results[c]->step,
                   prim::pixelAt(planes[c], planeStep, radius, radius), planeStep, {innerW, innerH});
        results[c]->release();
    }
    return 1;
}

}  // namespace qv
