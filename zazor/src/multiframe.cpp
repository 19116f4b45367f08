/*
 * Ranks candidate values per pixel by ascending key and later blends the ranked values into an
 * image by weight. A caller runs init, which allocates the planes and marks the slots empty, then
 * an insertCandidate call per candidate, optionally clampValues, and finally fuse, which turns
 * keys into weights and writes the normalised sum back at the buffer's origin. The key, weight-key
 * and value planes carry state from insertion to fusion, while mask, work, weight, weightSum,
 * accum and floatScratch are overwritten as working space. Eight-bit keys are weighed through a
 * 256-entry table, 16-bit keys through a curve of at most 13 points.
 */
#include "zazor/multiframe.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "bufutil.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "prim/lut.h"
#include "qvutils/errors.h"
#include "qvutils/safeint.h"
#include "rankinsert.h"

namespace zazor {
namespace {

constexpr int kPlanes3 = 3;

template <class T>
T* rowOf(ImageBuf<T>& b, int y) {
    return prim::rowAt(b.data, b.step, y);
}
// The const overloads return a pointer to const, so code handed a const buffer cannot write
// through the row it gets.
template <class T>
const T* rowOf(const ImageBuf<T>& b, int y) {
    return prim::rowAt(static_cast<const T*>(b.data), b.step, y);
}
template <class T>
T* rowOf(ImageBuf3<T>& b, int k, int y) {
    return prim::rowAt(b.plane[k], b.step, y);
}
template <class T>
const T* rowOf(const ImageBuf3<T>& b, int k, int y) {
    return prim::rowAt(static_cast<const T*>(b.plane[k]), b.step, y);
}

using detail::pixelOf;

// Releases first, so a buffer that already holds a plane of another size can be allocated again.
template <class Buffer>
void allocAt(Buffer& b, int width, int height) {
    b.release();
    b.alloc(width, height);
}

// A plane without data is skipped, so a failed or empty plane does not reach prim::set as a null
// pointer.
template <class Key>
void fillKeys(ImageBuf<Key>& plane, Key value) {
    if (plane.data) prim::set(value, plane.data, plane.step, {plane.size.width, plane.size.height});
}

bool positiveFinite(float v) { return std::isfinite(v) && v > 0; }

// The base weight as a float the merge can carry: not finite counts as 0,
// and beyond 1e30 the own value outweighs every candidate anyway, so the
// sums stay finite.
float baseOf(double scaled) {
    if (!std::isfinite(scaled)) return 0.0f;
    constexpr double limit = 1e30;
    return static_cast<float>(scaled > limit ? limit : (scaled < -limit ? -limit : scaled));
}

// The 13-point Gaussian of the 16-bit merge for one strength.
class Weight16 {
public:
    // Scales the fixed step positions by the strength. With strength 100 the levels run 0, 15, 25,
    // 50, 100 and so on, and a difference of 100 lands on step 1.0, whose value 0.36788 is
    // exp(-1). A strength that is not positive and finite leaves the curve invalid, and an invalid
    // curve weighs everything 0.
    explicit Weight16(float strength) {
        static constexpr float kSteps[12] = {0.0f, 0.15f, 0.25f, 0.5f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 3.0f, 5.0f};
        static constexpr float kValues[13] = {1.0f,     0.97775f,   0.93941f,   0.7788f,    0.36788f,
                                              0.20961f, 0.1054f,    0.046771f,  0.018316f,  0.0063297f,
                                              0.00012341f, 1.3888e-11f, 1e-11f};
        valid_ = positiveFinite(strength);
        if (!valid_) return;
        for (int i = 0; i < 12; ++i) levels_[i] = strength * kSteps[i];
        for (int i = 0; i < 13; ++i) values_[i] = kValues[i];
        // The last level keeps every difference inside the table; once the
        // scaled levels pass it they already cover every 16-bit difference.
        levels_[12] = 131072.0f;
        // The levels have to ascend. From a strength of 26214.4 upwards the twelfth level, 5 *
        // strength, reaches 131072 or more, so the thirteenth would no longer lie above it and is
        // left out.
        count_ = levels_[11] < levels_[12] ? 13 : 12;
        // A trial construction: levels the table refuses make the whole curve invalid here, so
        // later calls need to check only valid_.
        valid_ = prim::LinearLut(levels_, values_, count_).status() == prim::StsNoErr;
    }
    bool valid() const { return valid_; }
    float operator()(float difference) const {
        if (!valid_) return 0.0f;
        return prim::LinearLut(levels_, values_, count_)(difference);
    }
    // Builds the table once for a whole row, where operator() builds it again for a single
    // difference. An invalid curve writes zeros, so the caller can add dst without a check of its
    // own.
    void apply(const float* src, float* dst, int n) const {
        if (!valid_) {
            for (int i = 0; i < n; ++i) dst[i] = 0.0f;
            return;
        }
        const prim::LinearLut curve(levels_, values_, count_);
        for (int i = 0; i < n; ++i) dst[i] = curve(src[i]);
    }

private:
    float levels_[13] = {};
    float values_[13] = {};
    int count_ = 13;
    bool valid_ = false;
};

}  // namespace

// An entry is 255 * exp(-(d / strength)^2) cut down to a whole number: with strength 20, d = 0
// gives 255 and d = 20 gives 93.8, so 93. A strength that is zero, negative or not finite fills
// the table with zeros, which leaves fuse with the base weight alone.
void buildWeightTable(float strength, std::uint32_t (&table)[256]) {
    const bool valid = positiveFinite(strength);
    for (int d = 0; d < 256; ++d) {
        const double x = d / static_cast<double>(strength);
        table[d] = valid ? qv::truncKeepLowBits<std::uint8_t>(255.0 * std::exp(-x * x)) : 0u;
    }
    // A key of 255 weighs nothing whatever the strength. A wide curve would otherwise still count
    // it: strength 1000 would give 238.
    table[255] = 0;
}

float weightOfDifference16s(float strength, float difference) { return Weight16(strength)(difference); }

template <class Key, template <class> class Values>
void MultiFrameBuffer<Key, Values>::init(int w, int h, int ox, int oy, int slots, bool separateKeys,
                                        bool weightMapWanted) {
    // Earlier planes go first, so init can be called again on a used buffer with other sizes or
    // options.
    release();
    tableSize = 256;
    originX = ox;
    originY = oy;
    separateWeightKeys = separateKeys;
    keepWeightMap = weightMapWanted;
    // A slot count outside 1 to kMaxSlots or a negative size sets width, height and slotCount to 0
    // and allocates nothing. A width or height of 0 is accepted.
    const bool valid = slots >= 1 && slots <= kMaxSlots && w >= 0 && h >= 0;
    width = valid ? w : 0;
    height = valid ? h : 0;
    slotCount = valid ? slots : 0;
    if (!valid) return;
    try {
        allocate();
    } catch (...) {
        // A failed allocation leaves no half-built set of planes: what was obtained is released
        // before the exception goes on to the caller.
        release();
        throw;
    }
}

template <class Key, template <class> class Values>
void MultiFrameBuffer<Key, Values>::allocate() {
    allocAt(accum, width, height);
    allocAt(weightSum, width, height);
    allocAt(weight, width, height);
    allocAt(floatScratch, width, height);
    allocAt(work, width, height);
    allocAt(mask, width, height);
    for (int i = 0; i < slotCount; ++i) {
        allocAt(key[i], width, height);
        allocAt(value[i], width, height);
        // Slots start at kEmptyKey, so a candidate whose key lies below it takes the place of an
        // empty slot by the same comparison that ranks real candidates.
        fillKeys(key[i], kEmptyKey);
        if (separateWeightKeys) {
            allocAt(weightKey[i], width, height);
            fillKeys(weightKey[i], kEmptyKey);
        }
    }
    if (keepWeightMap) allocAt(weightMap, width, height);
}

template <class Key, template <class> class Values>
void MultiFrameBuffer<Key, Values>::release() {
    weightMap.release();
    mask.release();
    work.release();
    // Walks up to kMaxSlots instead of slotCount, so the result does not depend on how far
    // allocate came or on the count of an earlier init.
    for (int i = kMaxSlots - 1; i >= 0; --i) weightKey[i].release();
    for (int i = kMaxSlots - 1; i >= 0; --i) value[i].release();
    for (int i = kMaxSlots - 1; i >= 0; --i) key[i].release();
    floatScratch.release();
    weight.release();
    weightSum.release();
    accum.release();
}

// Clamps both bounds in place to 0 .. slotCount - 1 and tells whether slots remain. With four
// slots, -2 and 9 become 0 and 3; 5 and 1 become 3 and 1, which is an empty range and returns
// false. Callers must go on with the changed values.
template <class Key, template <class> class Values>
bool MultiFrameBuffer<Key, Values>::slotRange(int& first, int& last) const {
    if (!hasPixels()) return false;
    first = first < 1 ? 0 : (first >= slotCount ? slotCount - 1 : first);
    last = last < 1 ? 0 : (last >= slotCount ? slotCount - 1 : last);
    return first <= last;
}

// One slot step of the insertion, on whole rows: where the candidate's key
// is below slot j's, slot j moves to j + 1 (when j < last) and the
// candidate takes slot j. Run for j = last down to first it keeps the slots
// in ascending order. Each step updates the key, the weight key (when kept
// apart) and the value planes of a row in one pass.
template <class Key, template <class> class Values>
template <bool WeightKeys>
void MultiFrameBuffer<Key, Values>::insertRows(const ImageBuf<Key>& candidateKey, const Values<Key>& candidateValue,
                                               const ImageBuf<Key>& candidateWeightKey, int first, int last,
                                               int rowBegin, int rowEnd) {
    // The number of planes moved together: three-plane values with a separate weight key make 5, a
    // one-plane value without one makes 2. The order has to be the same in rowsOf and in incoming,
    // because planes are matched by index.
    constexpr std::size_t planes = (kThreePlanes ? kPlanes3 : 1) + (WeightKeys ? 2 : 1);
    // Plane 0 the key, then the weight key when kept, then the values.
    auto rowsOf = [&](int j, int y, Key* (&rows)[planes]) {
        std::size_t i = 0;
        rows[i++] = rowOf(key[j], y);
        if constexpr (WeightKeys) rows[i++] = rowOf(weightKey[j], y);
        for (int k = 0; i < planes; ++k) rows[i++] = pixelOf(value[j], k, 0, y);
    };
    // The row range is clipped to the buffer, and a step touches the slots of its own row y alone,
    // so the rows can be split into bands and inserted in separate calls.
    for (int y = std::max(rowBegin, 0); y < std::min(rowEnd, height); ++y) {
        const Key* incoming[planes];
        {
            std::size_t i = 0;
            incoming[i++] = rowOf(candidateKey, y);
            if constexpr (WeightKeys) incoming[i++] = rowOf(candidateWeightKey, y);
            for (int k = 0; i < planes; ++k) incoming[i++] = pixelOf(candidateValue, k, 0, y);
        }
        Key* from[planes];
        Key* to[planes];
        // The last slot has no successor within the range, so its old content is simply
        // overwritten where the candidate wins. With keys 10, 20, 30 and a candidate of 15, this
        // step makes the last slot 15; the loop then moves 20 into it, puts 15 in the middle and
        // leaves 10, giving 10, 15, 20.
        rowsOf(last, y, from);
        detail::rankStepAllRow<false>(from, from, incoming, width);
        for (int j = last - 1; j >= first; --j) {
            // The rows of slot j + 1 are those fetched in the previous step, so they are carried
            // over and only slot j's are looked up.
            std::copy(from, from + planes, to);
            rowsOf(j, y, from);
            detail::rankStepAllRow<true>(to, from, incoming, width);
        }
    }
}

template <class Key, template <class> class Values>
void MultiFrameBuffer<Key, Values>::insertCandidate(const ImageBuf<Key>& candidateKey,
                                                    const Values<Key>& candidateValue,
                                                    const ImageBuf<Key>& candidateWeightKey, int first, int last) {
    insertCandidateRows(candidateKey, candidateValue, candidateWeightKey, first, last, 0, height);
}

template <class Key, template <class> class Values>
void MultiFrameBuffer<Key, Values>::insertCandidateRows(const ImageBuf<Key>& candidateKey,
                                                        const Values<Key>& candidateValue,
                                                        const ImageBuf<Key>& candidateWeightKey, int first, int last,
                                                        int rowBegin, int rowEnd) {
    if (!slotRange(first, last)) return;
    if (separateWeightKeys)
        insertRows<true>(candidateKey, candidateValue, candidateWeightKey, first, last, rowBegin, rowEnd);
    else
        insertRows<false>(candidateKey, candidateValue, candidateWeightKey, first, last, rowBegin, rowEnd);
}

// Limits the stored values of a slot range pixel by pixel. Plane 0 alone decides: where it lies
// above high or below low, the pixel takes the bound's value in every plane, so the planes stay a
// matching set. Values 120, 40, 60 against a high of 100, 50, 50 become 100, 50, 50.
template <class Key, template <class> class Values>
void MultiFrameBuffer<Key, Values>::clampValues(const Values<Key>& low, const Values<Key>& high, int first,
                                                int last) {
    if (!slotRange(first, last)) return;
    constexpr int planes = kThreePlanes ? kPlanes3 : 1;
    for (int i = first; i <= last; ++i)
        for (int y = 0; y < height; ++y) {
            std::uint8_t* m = rowOf(mask, y);
            Key* v0 = pixelOf(value[i], 0, 0, y);
            const Key* hi0 = pixelOf(high, 0, 0, y);
            const Key* lo0 = pixelOf(low, 0, 0, y);
            // The decision is stored before a plane changes, because the first pass of the loop
            // below overwrites the very row v0 that it was taken from.
            for (int x = 0; x < width; ++x) m[x] = v0[x] > hi0[x] ? 255 : 0;
            for (int k = 0; k < planes; ++k) {
                Key* v = pixelOf(value[i], k, 0, y);
                const Key* hi = pixelOf(high, k, 0, y);
                for (int x = 0; x < width; ++x) v[x] = m[x] ? hi[x] : v[x];
            }
            // Tests plane 0 after the upper bound was applied, so where low lies above high the
            // low value is the one that remains.
            for (int x = 0; x < width; ++x) m[x] = v0[x] < lo0[x] ? 255 : 0;
            for (int k = 0; k < planes; ++k) {
                Key* v = pixelOf(value[i], k, 0, y);
                const Key* lo = pixelOf(low, k, 0, y);
                for (int x = 0; x < width; ++x) v[x] = m[x] ? lo[x] : v[x];
            }
        }
}

// Replaces each pixel by (own * base + sum of weight * value) / (base + sum of weights). Take
// 8-bit data, strength 20, baseWeight 1, an own value of 100 and one slot with key 20 and value
// 120: the weights are 255 and 93, and (25500 + 11160) / 348 = 105.3 is stored as 105.
template <class Key, template <class> class Values>
void MultiFrameBuffer<Key, Values>::fuse(Values<Key>& image, const ImageBuf<Key>* offset, int first, int last,
                                         float strength, float baseWeight) {
    if (!hasPixels()) return;
    constexpr bool eightBit = std::is_same_v<Key, std::uint8_t>;
    constexpr int planes = kThreePlanes ? kPlanes3 : 1;
    // With no slot left in the range the sums hold the base part alone, and the division gives the
    // own value back.
    const bool any = slotRange(first, last);
    // The base is put on the scale of the candidate weights, which run to 255 in the 8-bit table
    // and to 1 on the 16-bit curve.
    const float base = baseOf(eightBit ? 255.0 * baseWeight : static_cast<double>(baseWeight));
    if constexpr (eightBit) buildWeightTable(strength, weightTable);
    const Weight16 curve(eightBit ? 1.0f : strength);
    // The one-plane 16-bit merge counts differences below 1 as 1, the
    // three-plane one below 0 as 0.
    const int floor16 = kThreePlanes ? 0 : 1;

    auto accumRow = [&](int k, int y) -> float* {
        if constexpr (kThreePlanes) return rowOf(accum, k, y);
        else return rowOf(accum, y);
    };

    for (int y = 0; y < height; ++y) {
        float* ws = rowOf(weightSum, y);
        float* wt = rowOf(weight, y);
        Key* wk = rowOf(work, y);
        for (int k = 0; k < planes; ++k) {
            // The image is addressed from originX, originY, while the buffer's own planes start at
            // 0, so the image must cover width by height pixels from that origin.
            const Key* own = pixelOf(image, k, originX, originY + y);
            float* a = accumRow(k, y);
            for (int x = 0; x < width; ++x) a[x] = static_cast<float>(own[x]) * base;
        }
        for (int x = 0; x < width; ++x) ws[x] = base;
        for (int i = first; any && i <= last; ++i) {
            const Key* keys = rowOf(separateWeightKeys ? weightKey[i] : key[i], y);
            const Key* off = offset ? rowOf(*offset, y) : nullptr;
            if constexpr (eightBit) {
                for (int x = 0; x < width; ++x) {
                    // A key at or below the offset counts as 0, the full weight, which also keeps
                    // the table index within 0 to 255.
                    const int d = off ? (keys[x] > off[x] ? keys[x] - off[x] : 0) : keys[x];
                    wk[x] = static_cast<Key>(weightTable[d]);
                }
                for (int x = 0; x < width; ++x) {
                    wt[x] = static_cast<float>(wk[x]);
                    ws[x] += wt[x];
                }
            } else {
                float* diff = rowOf(floatScratch, y);
                for (int x = 0; x < width; ++x) {
                    // The subtraction is done in 64 bits and then saturated to the key type, so
                    // keys and offsets of opposite sign cannot wrap round.
                    int d = off ? prim::detail::saturateInt<Key>(std::int64_t{keys[x]} - off[x]) : keys[x];
                    d = d < floor16 ? floor16 : d;
                    wk[x] = static_cast<Key>(d);
                    diff[x] = static_cast<float>(d);
                }
                curve.apply(diff, wt, width);
                for (int x = 0; x < width; ++x) ws[x] += wt[x];
            }
            for (int k = 0; k < planes; ++k) {
                const Key* v = pixelOf(value[i], k, 0, y);
                float* a = accumRow(k, y);
                for (int x = 0; x < width; ++x) a[x] += wt[x] * static_cast<float>(v[x]);
            }
        }
        // The map holds the mean candidate weight without the base, divided by slotCount even when
        // fewer slots were fused: weights 200 and 100 in a buffer of four slots give 75. The
        // 16-bit curve is stretched from 0 .. 1 to 0 .. 32767 to fit the key type.
        if (keepWeightMap) {
            Key* map = rowOf(weightMap, y);
            const float scale = eightBit ? 1.0f : 32767.0f;
            for (int x = 0; x < width; ++x) {
                const float mean = (ws[x] - base) * scale / static_cast<float>(slotCount);
                // Taking the base off a float sum can leave a small negative rest, which counts as
                // 0.
                map[x] = prim::detail::saturateFloat<Key>(mean > 0 ? mean : 0.0f, prim::Round::Near);
            }
        }
        for (int k = 0; k < planes; ++k) {
            Key* own = pixelOf(image, k, originX, originY + y);
            const float* a = accumRow(k, y);
            for (int x = 0; x < width; ++x) {
                if (ws[x] == 0.0f) continue;  // nothing weighs: the own value stays
                const float reciprocal = 1.0f / ws[x];
                own[x] = prim::detail::saturateFloat<Key>(a[x] * reciprocal, prim::Round::Near);
            }
        }
    }
}

// The member definitions live in this source file, so another pairing of key type and image type
// needs its own line here to link.
template struct MultiFrameBuffer<std::uint8_t, ImageBuf3>;
template struct MultiFrameBuffer<std::uint8_t, ImageBuf>;
template struct MultiFrameBuffer<std::int16_t, ImageBuf>;
template struct MultiFrameBuffer<std::int16_t, ImageBuf3>;

}  // namespace zazor
