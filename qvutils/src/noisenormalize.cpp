/*
 * Converts RGB to and from luma/chroma or green-difference planes through a pair of lookup tables
 * that even out signal-dependent noise. NoiseNormalize::setup builds the forward table from a
 * noise model and then inverts it, so it must run before a conversion uses the tables. On the way
 * in, samples are widened to a 15-bit index, sent through the forward table and split into planes;
 * on the way out, the planes are recombined, clamped and sent through the inverse table. The
 * conversions only read the tables, so rows can run in parallel.
 */
#include "qvutils/noisenormalize.h"

#include <algorithm>
#include <cmath>

#include "centred.h"
#include "prim/parallel.h"

namespace qv {
namespace {

constexpr int kTop = kNoiseTableSize - 1;  // 32767
// The square root of 0.5, where the model's two linear pieces meet, and its distance to 1.
constexpr double kRootHalf = 0.7071067811865476;
constexpr double kOneMinusRootHalf = 0.2928932188134524;

// Clamp to 0..top and truncate; NaN gives 0.
inline int clampTrunc(float v, float top) {
    if (!(v > 0.0f)) return 0;
    return static_cast<int>(v < top ? v : top);
}

// Recombined plane values can leave the table's range once the planes have been altered, so they
// are clamped before being used as an index.
inline int clamp15(int v) { return std::clamp(v, 0, kTop); }

// Byte 255 maps to 32640, not 32767; shifting right by 7 on the way out gives 255 again.
inline int index8(std::uint8_t s) { return s << 7; }
// 16-bit samples are expected in 0..32767, and larger ones share the last entry.
inline int index16(std::uint16_t s) { return std::min<int>(s, kTop); }

// The noise model: sigma runs linearly in sqrt(x) through a at 0, b at 0.5
// and c at 1, and is limited near black and white by the clip factor k.
struct NoiseModel {
    // L and M are the slopes of the two pieces per unit of sqrt(x), below and above x = 0.5.
    float a, b, c, k, L, M;
    NoiseModel(float a, float b, float c, float k)
        : a(a),
          b(b),
          c(c),
          k(k),
          L(static_cast<float>(static_cast<double>(b - a) / kRootHalf)),
          M(static_cast<float>(static_cast<double>(c - b) / kOneMinusRootHalf)) {}

    // The step length v of table entry i (1..32767); its weight is 1 / v.
    float step(int i) const {
        const float x = static_cast<float>(i) / 32767.0f;
        const double s = std::sqrt(static_cast<double>(x));
        float sigma = x < 0.5f ? static_cast<float>(a + s * L) : static_cast<float>(b + (s - kRootHalf) * M);
        // The tiny floor keeps sigma positive, so in limitNear only a clip factor that is zero or
        // negative turns the limit off.
        sigma = std::max(sigma, 1e-11f);
        sigma = limitNear(x, sigma);
        sigma = limitNear(1.0f - x, sigma);
        // With v held in 0.01..0.1, the weights 1 / v stay between 10 and 100, so no part of the
        // table is more than ten times as steep as another.
        return std::min(0.1f, std::max(0.01f, sigma));
    }

    // Within k sigma of an end the noise shrinks like the square root of the
    // distance to it.
    float limitNear(float distance, float sigma) const {
        const float ks = k * sigma;
        if (!(ks > 0.0f)) return sigma;  // no clip factor: no limit
        const float q = distance / ks;
        // With k = 1, sigma = 0.08 and a distance of 0.02, ks is 0.08 and q is 0.25, so the result
        // is 0.08 * 0.5 = 0.04.
        if (q < 1.0f) return static_cast<float>(static_cast<double>(ks) * std::sqrt(static_cast<double>(q)));
        return sigma;
    }
};

// Rows handed out one at a time to the threads, when the block is large
// enough to pay for them.
template <class Body>
void forRows(const Centred& c, Body body) {
    // The order of rows is not fixed, so a body may write only to its own row.
    prim::parallelFor(0, c.h, body, prim::Schedule::Dynamic, prim::detail::worthThreads({c.w, c.h}, 3));
}

template <class S, class Index>
int rgbToYuv(const S* src, int srcRowBytes, int width, int height, GIMG<short>* const planes[3],
             const NoiseNormalize& t, Index index) {
    // The placement is computed from the first plane and reused for the other two, so the three
    // planes must have the same layout.
    const Centred c(planes[0], width, height);
    if (c.empty()) return 1;
    const short* fwd = t.fwdTable;
    forRows(c, [&](int y) {
        const S* s = prim::rowAt(src, srcRowBytes, y);
        short* py = c.at(planes[0], y);
        short* pu = c.at(planes[1], y);
        short* pv = c.at(planes[2], y);
        for (int x = 0; x < c.w; ++x) {
            const float r = fwd[index(s[3 * x])], g = fwd[index(s[3 * x + 1])], b = fwd[index(s[3 * x + 2])];
            // The luma weights sum to 1, so a grey pixel keeps its table value, up to truncation,
            // and gets chroma near 0. The chroma factors keep U within about 14300 and V within
            // about 20200 either way, so both fit a short.
            const float lum = 0.299f * r + 0.587f * g + 0.114f * b;
            py[x] = static_cast<short>(lum);
            pu[x] = static_cast<short>((b - lum) * 0.492f);
            pv[x] = static_cast<short>((r - lum) * 0.877f);
        }
    });
    // The rows fill just the image block; the margins around it are set afterwards, when the block
    // is complete.
    for (int k = 0; k < 3; ++k) c.fillMargins(planes[k]);
    return 1;
}

template <class D>
int yuvToRgb(GIMG<short>* const planes[3], D* dst, int dstRowBytes, int width, int height, const NoiseNormalize& t,
             int shift) {
    const Centred c(planes[0], width, height);
    if (c.empty()) return 1;
    const short* inv = t.invTable;
    const float top = static_cast<float>(kTop);
    forRows(c, [&](int y) {
        const short* py = c.at(planes[0], y);
        const short* pu = c.at(planes[1], y);
        const short* pv = c.at(planes[2], y);
        D* d = prim::rowAt(dst, dstRowBytes, y);
        for (int x = 0; x < c.w; ++x) {
            const float Y = py[x], U = pu[x], V = pv[x];
            const float r = Y + 1.14f * V, g = Y - 0.581f * V - 0.394f * U, b = Y + 2.032f * U;
            // Clamping has to come before the lookup, because altered chroma can push a channel
            // below 0 or above 32767. The shift then takes the 15-bit table value to the output
            // depth.
            d[3 * x] = static_cast<D>(inv[clampTrunc(r, top)] >> shift);
            d[3 * x + 1] = static_cast<D>(inv[clampTrunc(g, top)] >> shift);
            d[3 * x + 2] = static_cast<D>(inv[clampTrunc(b, top)] >> shift);
        }
    });
    return 1;
}

template <class S, class Index>
void toGDbDr(const S* src, int srcRowBytes, const Centred& c, GIMG<short>* const planes[3], const short* fwd,
             Index index) {
    forRows(c, [&](int y) {
        const S* s = prim::rowAt(src, srcRowBytes, y);
        short* pg = c.at(planes[0], y);
        short* pb = c.at(planes[1], y);
        short* pr = c.at(planes[2], y);
        for (int x = 0; x < c.w; ++x) {
            const int r = fwd[index(s[3 * x])], g = fwd[index(s[3 * x + 1])], b = fwd[index(s[3 * x + 2])];
            // Integer differences lose nothing: r is exactly pr + pg. As table values lie in
            // 0..32767, the differences stay within plus or minus 32767 and fit a short.
            pg[x] = static_cast<short>(g);
            pb[x] = static_cast<short>(b - g);
            pr[x] = static_cast<short>(r - g);
        }
    });
}

template <class D>
void fromGDbDr(GIMG<short>* const planes[3], D* dst, int dstRowBytes, const Centred& c, const short* inv, int shift) {
    forRows(c, [&](int y) {
        const short* pg = c.at(planes[0], y);
        const short* pb = c.at(planes[1], y);
        const short* pr = c.at(planes[2], y);
        D* d = prim::rowAt(dst, dstRowBytes, y);
        for (int x = 0; x < c.w; ++x) {
            // Green is the base of both sums, so it is used unclamped here and each channel is
            // clamped once, at its own lookup.
            const int g = pg[x];
            d[3 * x] = static_cast<D>(inv[clamp15(pr[x] + g)] >> shift);
            d[3 * x + 1] = static_cast<D>(inv[clamp15(g)] >> shift);
            d[3 * x + 2] = static_cast<D>(inv[clamp15(pb[x] + g)] >> shift);
        }
    });
}

// The masked way back: q = 128 and top = 255 for 8-bit output, 1 and 32767
// for 16-bit.
template <class D>
void blendGDbDr(GIMG<short>* const planes[3], D* dst, int dstRowBytes, const Centred& c, const short* inv,
                float strength, GIMG<unsigned char>* mask, float q, float top) {
    forRows(c, [&](int y) {
        const short* pg = c.at(planes[0], y);
        const short* pb = c.at(planes[1], y);
        const short* pr = c.at(planes[2], y);
        const unsigned char* pm = c.at(mask, y);
        D* d = prim::rowAt(dst, dstRowBytes, y);
        for (int x = 0; x < c.w; ++x) {
            // The mask is the share of the old pixel: 0 takes the new colour entirely, 255 keeps
            // the old green and leaves strength to mix the old and new colour differences.
            const float m = pm[x] / 255.0f;
            const float a = strength * m;
            const int g = pg[x];
            const float gn = inv[clamp15(g)] / q;
            const float rn = inv[clamp15(pr[x] + g)] / q;
            const float bn = inv[clamp15(pb[x] + g)] / q;
            // dst is an input as well: it must still hold the original image, and its three
            // samples are read before any is overwritten.
            const float ro = d[3 * x], go = d[3 * x + 1], bo = d[3 * x + 2];
            const float gout = m * go + (1.0f - m) * gn;
            // With mask 255, strength 0.5, old red 120 and green 100, new red 100 and green 90,
            // red becomes 100 + 0.5 * 20 + 0.5 * 10 = 115.
            const float rout = gout + a * (ro - go) + (1.0f - a) * (rn - gn);
            const float bout = gout + a * (bo - go) + (1.0f - a) * (bn - gn);
            d[3 * x] = static_cast<D>(clampTrunc(rout, top));
            d[3 * x + 1] = static_cast<D>(clampTrunc(gout, top));
            d[3 * x + 2] = static_cast<D>(clampTrunc(bout, top));
        }
    });
}

}  // namespace

// Stores the parameters, rebuilds both tables and returns the resulting noise level. Negative
// noise values count as 0. Without tables, the parameters are still stored but the previous level
// is returned.
float NoiseNormalize::setup(float low, float mid, float high, float clip) {
    noiseLow = std::max(0.0f, low);
    noiseMid = std::max(0.0f, mid);
    noiseHigh = std::max(0.0f, high);
    clipFactor = clip;
    if (!fwdTable || !invTable) return noiseLevel;

    if (noiseLow < 1e-6f && noiseMid < 1e-6f && noiseHigh < 1e-6f) {
        // With practically no noise there is nothing to even out, so both tables become the
        // identity.
        for (int i = 0; i < kNoiseTableSize; ++i) fwdTable[i] = invTable[i] = static_cast<short>(i);
        noiseLevel = noiseMid;
        return noiseLevel;
    }

    // Forward table: the running sum of the weights 1 / v, scaled to end at
    // 32767. The model is evaluated twice rather than stored.
    const NoiseModel model(noiseLow, noiseMid, noiseHigh, clipFactor);
    double total = 0;
    for (int i = 1; i < kNoiseTableSize; ++i) total += 1.0 / static_cast<double>(model.step(i));
    // This scale makes the average increment 1, so a constant step gives nearly the identity.
    // Entries with low noise get larger increments and noisy ones smaller, which can leave equal
    // neighbours after truncation.
    const double unit = static_cast<double>(kTop) / total;
    double acc = 0;
    for (int i = 1; i < kNoiseTableSize; ++i) {
        // The cap stops accumulated rounding from carrying the sum past the largest short.
        acc = std::min(static_cast<double>(kTop), acc + unit / static_cast<double>(model.step(i)));
        fwdTable[i] = static_cast<short>(acc);
    }
    // Entry 0 has no weight of its own and is extended in a straight line from the next two: 4 and
    // 7 give 1, while 3 and 7 would give -1 and are held at 0.
    fwdTable[0] = static_cast<short>(std::max(0, 2 * fwdTable[1] - fwdTable[2]));
    // The sum may end just under 32767 and truncate to 32766, so the end is set exactly. The
    // inverse search below relies on it to stop in range.
    fwdTable[kTop] = kTop;

    // The mid-tone noise is scaled by how far the forward table moves entry 16382: if that entry
    // holds 20000, a noise of 0.04 becomes about 0.049.
    noiseLevel = static_cast<float>(fwdTable[16382]) * noiseMid / 16382.0f;

    // Inverse table: linear interpolation between the forward entries that
    // bracket each value, rounded by the 0.5.
    int D = 1;
    // D is the first entry above v. The forward table never decreases, so D only moves forward and
    // one pass serves all values.
    for (int v = 1; v < kTop; ++v) {
        if (v >= fwdTable[D]) {
            ++D;
            while (D < kTop && fwdTable[D] <= v) ++D;
        }
        D = std::min(D, kTop);
        const float span = static_cast<float>(fwdTable[D]) + 1e-10f - fwdTable[D - 1];
        const float part = span > 0.0f ? static_cast<float>(v - fwdTable[D - 1]) / span : 0.0f;
        // If entries 60 and 61 hold 100 and 104, v = 103 gives D = 61 and part = 0.75. The value
        // is 61.25, truncated to 61, the rounded form of position 60.75.
        const float value = static_cast<float>(D) - 0.5f + part;
        invTable[v] = static_cast<short>(clampTrunc(value, static_cast<float>(kTop)));
    }
    invTable[0] = 0;
    invTable[kTop] = fwdTable[kTop];
    return noiseLevel;
}

int qvRGBToYUV(const std::uint8_t* src, int srcRowBytes, int width, int height, GIMG<short>* const planes[3],
               const NoiseTableHolder& holder) {
    return rgbToYuv(src, srcRowBytes, width, height, planes, *holder.table, index8);
}

int qvRGBToYUV(const std::uint16_t* src, int srcRowBytes, int width, int height, GIMG<short>* const planes[3],
               const NoiseTableHolder& holder) {
    return rgbToYuv(src, srcRowBytes, width, height, planes, *holder.table, index16);
}

int qvYUVToRGB(GIMG<short>* const planes[3], std::uint8_t* dst, int dstRowBytes, int width, int height,
               const NoiseTableHolder& holder) {
    // The shift of 7 reverses the widening in index8; the 16-bit overload uses 0 because its
    // samples are already on the table's scale.
    return yuvToRgb(planes, dst, dstRowBytes, width, height, *holder.table, 7);
}

int qvYUVToRGB(GIMG<short>* const planes[3], std::uint16_t* dst, int dstRowBytes, int width, int height,
               const NoiseTableHolder& holder) {
    return yuvToRgb(planes, dst, dstRowBytes, width, height, *holder.table, 0);
}

int qvPSRGBToGDbDr(bool sixteenBit, const void* src, int srcRowBytes, int width, int height,
                   GIMG<short>* const planes[3], const NoiseNormalize* table) {
    const Centred c(planes[0], width, height);
    // An empty block returns before table is dereferenced; otherwise table must point to an object
    // whose tables are built.
    if (c.empty()) return 1;
    if (sixteenBit) toGDbDr(static_cast<const std::uint16_t*>(src), srcRowBytes, c, planes, table->fwdTable, index16);
    else toGDbDr(static_cast<const std::uint8_t*>(src), srcRowBytes, c, planes, table->fwdTable, index8);
    for (int k = 0; k < 3; ++k) c.fillMargins(planes[k]);
    return 1;
}

int qvGDbDrToPSRGB(GIMG<short>* const planes[3], bool sixteenBit, void* dst, int dstRowBytes, int width,
                   int height, float strength, const NoiseNormalize* table, GIMG<unsigned char>* mask) {
    const Centred c(planes[0], width, height);
    if (c.empty()) return 1;
    const short* inv = table->invTable;
    if (sixteenBit) {
        auto* d = static_cast<std::uint16_t*>(dst);
        // strength matters only together with a mask; without one the old contents of dst are
        // simply replaced. The mask is addressed with the planes' placement, so it must share
        // their layout.
        if (mask) blendGDbDr(planes, d, dstRowBytes, c, inv, strength, mask, 1.0f, 32767.0f);
        else fromGDbDr(planes, d, dstRowBytes, c, inv, 0);
    } else {
        auto* d = static_cast<std::uint8_t*>(dst);
        if (mask) blendGDbDr(planes, d, dstRowBytes, c, inv, strength, mask, 128.0f, 255.0f);
        else fromGDbDr(planes, d, dstRowBytes, c, inv, 7);
    }
    return 1;
}

}  // namespace qv
