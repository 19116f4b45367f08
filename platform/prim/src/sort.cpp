/*
 * Sorts signed 32-bit integers in ascending order and records where each one came from: {30, 10,
 * 10} becomes {10, 10, 30} with index {1, 2, 0}. Short arrays use insertion sort, longer ones a
 * radix sort from the lowest digit up, which trades keys and indices between two pairs of buffers.
 * Both are stable, so equal values keep their original order.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "prim/signal.h"

namespace prim {
namespace {

using Key = std::uint32_t;

constexpr int kDigitBits = 11;
constexpr int kDigits = 3;  // 33 bits cover every 32-bit key
constexpr Key kDigitMask = (1u << kDigitBits) - 1;
constexpr int kInsertionLimit = 48;

// Signed order as unsigned order.
inline Key orderKey(s32 v) { return static_cast<Key>(v) ^ 0x80000000u; }
inline s32 fromOrderKey(Key k) { return static_cast<s32>(k ^ 0x80000000u); }

void insertionSort(s32* keys, int* index, int length) {
    for (int i = 1; i < length; ++i) {
        const s32 k = keys[i];
        const int at = index[i];
        int j = i;
        // The strict comparison stops at an equal key, which keeps the sort stable.
        for (; j > 0 && keys[j - 1] > k; --j) {
            keys[j] = keys[j - 1];
            index[j] = index[j - 1];
        }
        keys[j] = k;
        index[j] = at;
    }
}

}  // namespace

Status sortIndexAscend(s32* srcDst, int* index, int length) {
    if (!srcDst || !index) return StsNullPtrErr;
    if (length < 1) return StsSizeErr;
    if (length <= kInsertionLimit) {
        for (int i = 0; i < length; ++i) index[i] = i;
        insertionSort(srcDst, index, length);
        return StsNoErr;
    }
    const auto n = static_cast<std::size_t>(length);
    std::unique_ptr<Key[]> keysB(new (std::nothrow) Key[n]);
    std::unique_ptr<int[]> indexB(new (std::nothrow) int[n]);
    // The trailing parentheses zero the counters, which are only incremented later.
    std::unique_ptr<std::size_t[]> counts(new (std::nothrow) std::size_t[std::size_t{kDigits} << kDigitBits]());
    // Nothing has been written yet, so a failed allocation leaves both of the caller's arrays
    // untouched.
    if (!keysB || !indexB || !counts) return StsMemAllocErr;

    // One pass counts every digit and finds the digits in which keys differ.
    const Key first = orderKey(srcDst[0]);
    Key differing = 0;
    Key* keysA = keysB.get();  // the keys start in the scratch copy
    for (std::size_t i = 0; i < n; ++i) {
        const Key k = orderKey(srcDst[i]);
        keysA[i] = k;
        index[i] = static_cast<int>(i);
        differing |= k ^ first;
        // Counting all digits up front is valid because the passes reorder the keys without
        // changing them.
        for (int d = 0; d < kDigits; ++d) ++counts[(static_cast<std::size_t>(d) << kDigitBits) + ((k >> (d * kDigitBits)) & kDigitMask)];
    }

    // Passes alternate between (scratch keys, index) and (caller's array as
    // keys, scratch indices): the caller's array serves as the second key
    // buffer.
    Key* fromKeys = keysA;
    int* fromIndex = index;
    Key* toKeys = reinterpret_cast<Key*>(srcDst);
    int* toIndex = indexB.get();
    for (int d = 0; d < kDigits; ++d) {
        const int shift = d * kDigitBits;
        // A digit shared by all keys would leave the order as it is. For the values 0 to 999 only
        // the lowest digit differs, so one pass runs.
        if (((differing >> shift) & kDigitMask) == 0) continue;
        std::size_t* start = counts.get() + (static_cast<std::size_t>(d) << kDigitBits);
        std::size_t sum = 0;
        // Turns counts into first output positions: 2, 0, 3 becomes 0, 2, 2.
        for (std::size_t b = 0; b <= kDigitMask; ++b) {
            const std::size_t c = start[b];
            start[b] = sum;
            sum += c;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Key k = fromKeys[i];
            // Reading forwards and advancing the position keeps equal digits in their previous
            // order, on which the result of the lower digits depends.
            const std::size_t at = start[(k >> shift) & kDigitMask]++;
            toKeys[at] = k;
            toIndex[at] = fromIndex[i];
        }
        std::swap(fromKeys, toKeys);
        std::swap(fromIndex, toIndex);
    }
    // Needed even when fromKeys is the caller's array, which then still holds order keys.
    for (std::size_t i = 0; i < n; ++i) srcDst[i] = fromOrderKey(fromKeys[i]);
    // After an odd number of passes the indices are in the scratch buffer.
    if (fromIndex != index) std::copy_n(fromIndex, n, index);
    return StsNoErr;
}

}  // namespace prim
