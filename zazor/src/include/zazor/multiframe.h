// The multi-frame work buffer: per-pixel ranked candidate slots for one
// region of an output image, and the weighted merge of the kept candidates
// with the image's own values.
//
// The field interpolators, the temporal filters and the 2x enlargers build
// many candidate values for every pixel of a region; the buffer keeps the
// `slotCount` (1..12) best of them per pixel, ordered by a ranking key
// (lower is better), each with its value and a separate weight key. fuse
// then replaces the region by
//   (base * own + sum_i w(weightKey_i) * value_i) / (base + sum_i w(...))
// with w a Gaussian of the (offset-reduced) weight key.
//
// Four forms, one template:
//   MultiFrameBufferP3     8-bit keys, values Y, Cb, Cr planes (ImageBuf3)
//   MultiFrameBufferC1     8-bit keys, one value plane (the ring paths)
//   MultiFrameBuffer16s    16-bit keys, one 16-bit value plane
//   MultiFrameBuffer16sP3  16-bit keys, three 16-bit value planes
// 8-bit forms: empty key 255, weights from a 256-entry table
//   trunc(255 exp(-(d / strength)^2)) with entry 255 = 0.
// 16-bit forms: empty key 32767, weights by linear interpolation of
//   exp(-x^2) at 13 levels (strength times 0, .15, .25, .5, 1, 1.25, 1.5,
//   1.75, 2, 2.25, 3, 5, then 131072); weight-key differences below 1
//   (one plane) or 0 (three planes) count as that floor.
//
// Candidate images (keys, values, weight keys, bounds) have the region's
// size and are read from their own origin; the image handed to fuse holds
// the region at (originX, originY). Nothing checks that these fit.
//
// Defined where the arithmetic alone would not be:
//  - init with slotCount outside 1..12 or a negative size leaves an empty
//    buffer on which every operation does nothing; init releases planes the
//    buffer still holds first.
//  - first and last are clamped to 0..slotCount-1 in every operation (a
//    value at or above slotCount means the last slot); first > last does
//    nothing.
//  - a pixel whose weights sum to 0 (base weight 0, every slot weighing 0)
//    keeps its own value.
//  - a strength that is not a positive finite number weighs every slot 0;
//    a base weight that is not finite counts as 0.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zazor/imagebuf.h"

namespace zazor {

template <class Key, template <class> class Values>
struct MultiFrameBuffer {
    static_assert(std::is_same_v<Key, std::uint8_t> || std::is_same_v<Key, std::int16_t>);
    static constexpr int kMaxSlots = 12;
    static constexpr bool kThreePlanes = std::is_same_v<Values<Key>, ImageBuf3<Key>>;
    static constexpr Key kEmptyKey = std::is_same_v<Key, std::uint8_t> ? Key(255) : Key(32767);
    using Accum = std::conditional_t<kThreePlanes, ImageBuf3<float>, ImageBuf<float>>;

    MultiFrameBuffer() = default;
    MultiFrameBuffer(const MultiFrameBuffer&) = delete;
    MultiFrameBuffer& operator=(const MultiFrameBuffer&) = delete;
    ~MultiFrameBuffer() { release(); }

    // Allocates every plane at width x height and fills the keys (and weight
    // keys) of slots 0..slotCount-1 with the empty key. A plane that cannot
    // be allocated frees everything and throws qv::MemoryException.
    void init(int width, int height, int originX, int originY, int slotCount, bool separateWeightKeys,
              bool keepWeightMap);
    // Frees every plane; harmless on an empty buffer and when repeated.
    void release();

    // Per pixel, the candidate enters slots first..last at the first slot
    // whose key is strictly greater; the slots behind move down and the
    // last drops out (equal keys keep the earlier candidate ahead).
    void insertCandidate(const ImageBuf<Key>& candidateKey, const Values<Key>& candidateValue,
                         const ImageBuf<Key>& candidateWeightKey, int first, int last);
    // The same on rows rowBegin .. rowEnd-1 alone (clipped to the buffer),
    // for callers that make and insert candidates a band of rows at a time;
    // bands on distinct rows may run at the same time.
    void insertCandidateRows(const ImageBuf<Key>& candidateKey, const Values<Key>& candidateValue,
                             const ImageBuf<Key>& candidateWeightKey, int first, int last, int rowBegin, int rowEnd);
    // Every value of slots first..last limited to high, then raised to low
    // (low wins where low > high); three planes: decided on plane 0, the
    // whole pixel replaced.
    void clampValues(const Values<Key>& low, const Values<Key>& high, int first, int last);
    // The weighted merge of slots first..last into the region of image;
    // offset (optional, region-sized) is subtracted from every weight key.
    void fuse(Values<Key>& image, const ImageBuf<Key>* offset, int first, int last, float strength,
              float baseWeight);

    bool keepWeightMap = false;
    bool separateWeightKeys = false;
    int slotCount = 0;
    int width = 0;
    int height = 0;
    int originX = 0;
    int originY = 0;
    int tableSize = 256;
    std::uint32_t weightTable[256] = {};
    Accum accum;
    ImageBuf<float> weightSum;
    ImageBuf<float> weight;
    ImageBuf<float> floatScratch;
    ImageBuf<Key> key[kMaxSlots];
    Values<Key> value[kMaxSlots];
    ImageBuf<Key> weightKey[kMaxSlots];
    ImageBuf<Key> work;
    ImageBuf<std::uint8_t> mask;
    ImageBuf<Key> weightMap;

private:
    bool hasPixels() const { return slotCount > 0 && width > 0 && height > 0; }
    // [first, last] limited to the slots in use; false when nothing is left.
    bool slotRange(int& first, int& last) const;
    template <bool WeightKeys>
    void insertRows(const ImageBuf<Key>& candidateKey, const Values<Key>& candidateValue,
                    const ImageBuf<Key>& candidateWeightKey, int first, int last, int rowBegin, int rowEnd);
    void allocate();
};

using MultiFrameBufferP3 = MultiFrameBuffer<std::uint8_t, ImageBuf3>;
using MultiFrameBufferC1 = MultiFrameBuffer<std::uint8_t, ImageBuf>;
using MultiFrameBuffer16s = MultiFrameBuffer<std::int16_t, ImageBuf>;
using MultiFrameBuffer16sP3 = MultiFrameBuffer<std::int16_t, ImageBuf3>;

extern template struct MultiFrameBuffer<std::uint8_t, ImageBuf3>;
extern template struct MultiFrameBuffer<std::uint8_t, ImageBuf>;
extern template struct MultiFrameBuffer<std::int16_t, ImageBuf>;
extern template struct MultiFrameBuffer<std::int16_t, ImageBuf3>;

// The 8-bit weight table for a strength: entry d = trunc(255 exp(-(d /
// strength)^2)) kept in a byte, entry 255 = 0; all 0 for a strength that
// is not a positive finite number.
void buildWeightTable(float strength, std::uint32_t (&table)[256]);

// The 16-bit weight of a weight-key difference (after the floor) for a
// strength: the 13-point piecewise-linear Gaussian; 0 for a strength that
// is not a positive finite number.
float weightOfDifference16s(float strength, float difference);

}  // namespace zazor
