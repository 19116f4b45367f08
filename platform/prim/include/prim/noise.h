// Added Gaussian noise.
//
// addRandGauss adds noise of the given mean and standard deviation to every
// sample of a one-channel region, addRandGauss3of4 to samples 0, 1, 2 of
// every four-sample pixel (sample 3 untouched). Results are rounded to
// nearest (halves to even) and saturated to the sample range.
//
// Generator: counter-based, so the noise of a sample depends only on the
// seed and the sample's place, never on the order in which rows are done
// or on the thread count. The n-th sample of the region (row-major over
// the samples that receive noise: n = (y width + x) for one channel,
// n = 3 (y width + x) + c for three of four) takes the 64-bit value
// h = mix(seed * 2^32 + n) of a SplitMix64 step applied twice; its upper
// and lower 32 bits give u1 in (0, 1] and u2 in [0, 1), and Box-Muller
// turns them into z = sqrt(-2 ln u1) cos(2 pi u2), computed in double. The
// sample becomes v + mean + stdDev * z. A region of more than 2^32 samples
// repeats the counter's low bits; no image here comes near that.
#pragma once

#include <cmath>
#include <cstdint>

#include "prim/core.h"

namespace prim {
namespace detail {

inline std::uint64_t splitMix64(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The standard normal value of sample `index` of a noise field with `seed`.
inline double gaussianAt(std::uint32_t seed, std::uint64_t index) {
    const std::uint64_t h = splitMix64(splitMix64((std::uint64_t{seed} << 32) ^ (index & 0xFFFFFFFFull)));
    const double u1 = (static_cast<double>(h >> 32) + 1.0) * (1.0 / 4294967296.0);
    const double u2 = static_cast<double>(h & 0xFFFFFFFFull) * (1.0 / 4294967296.0);
    constexpr double kTwoPi = 6.283185307179586476925286766559;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}

// `used` of every `channels` samples a pixel take noise.
template <class T>
Status addGauss(T* srcDst, int step, Size roi, int channels, int used, T mean, T stdDev, std::uint32_t seed) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 2, "8- and 16-bit samples");
    if (Status s = checkRoi(roi)) return s;
    if (Status s = checkOperand(srcDst, step, roi, channels)) return s;
    const double m = mean, sd = stdDev;
    forEachRow(roi, channels, [&](int y) {
        T* p = rowAt(srcDst, step, y);
        const std::uint64_t first = static_cast<std::uint64_t>(y) * roi.width * used;
        for (int x = 0; x < roi.width; ++x)
            for (int c = 0; c < used; ++c) {
                T& v = p[x * channels + c];
                const std::uint64_t n = first + static_cast<std::uint64_t>(x) * used + c;
                v = saturateDouble<T>(v + m + sd * gaussianAt(seed, n), Round::Near);
            }
    });
    return StsNoErr;
}

}  // namespace detail

template <class T>
Status addRandGauss(T* srcDst, int step, Size roi, T mean, T stdDev, std::uint32_t seed) {
    return detail::addGauss(srcDst, step, roi, 1, 1, mean, stdDev, seed);
}

template <class T>
Status addRandGauss3of4(T* srcDst, int step, Size roi, T mean, T stdDev, std::uint32_t seed) {
    return detail::addGauss(srcDst, step, roi, 4, 3, mean, stdDev, seed);
}

}  // namespace prim
