// The single-scale oriented edge cores: one 16-bit plane, three planes with
// one shared gain, and three planes with energy-weighted orientations.
#include <cmath>

#include "kernels.h"
#include "prim/core.h"
#include "prim/simd.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

using zdwl::Bank;
using zdwl::forInteriorRows;
using zdwl::interiorRow;

// The three-plane split: both sigmas of the call for every plane.
void lowPass3(const ImageBuf3<short>& image, ImageBuf3<short>& low16, ImageBuf<short>& work, const float sigma[2]) {
    // The filter works in place on low16, so the picture is copied there first. The original must
    // survive, because detailOf later needs both it and the low-pass.
    copyImage_16s_P3(image, low16);
    const float sx[3] = {sigma[0], sigma[0], sigma[0]}, sy[3] = {sigma[1], sigma[1], sigma[1]};
    gauss9Filter_16s_P3(low16, sx, sy, work);
}

// The per-plane ramp factors of the three-plane cores: the gain is the mean
// over the planes of each plane's normalised excess energy.
struct PlaneRamps {
    // Energy at which a plane's contribution changes sign; it is in the units of |even| + |odd|.
    float threshold[3];
    float factor[3];
    PlaneRamps(const float t[3], const float k[3]) {
        for (int i = 0; i < 3; ++i) {
            threshold[i] = t[i];
            // The third is folded in here so that sharedGain can simply add the planes and end up
            // with their mean. Normalised excesses of 0.3, 0.6 and 0.9 reach the sum as 0.1, 0.2
            // and 0.3, giving a gain of 0.6.
            factor[i] = zdwl::guardedFactor(t[i], k[i]) / 3.0f;
        }
    }
};

// Everything the three-plane cores share up to the oriented responses.
struct ThreePlaneInput {
    // Holds the low-pass, and is allocated only when split is true; callers must check split
    // before they read it.
    ImageBuf3<short> low16;
    // Input of the oriented filters: the high-pass part after a split, otherwise the whole picture
    // as float.
    ImageBuf3<float> detail;
    ImageBuf<short> work;
    bool split = false;

    // Allocates before the image is touched, then medians and splits.
    void prepare(ImageBuf3<short>& image, const float sigma[2], int medianType) {
        const ImageSize size = image.size;
        // Either sigma is enough to ask for the split here, whereas the one-plane core looks at
        // sigma[0] alone.
        split = zdwl::splitAsked(sigma[0]) || zdwl::splitAsked(sigma[1]);
        detail.alloc(size.width, size.height);
        if (split) {
            low16.alloc(size.width, size.height);
            work.alloc(size.width, size.height);
        }
        // The median rewrites the caller's image, so it has to run before the conversion or the
        // split. Both the detail and the low-pass then come from the same filtered picture.
        if (zdwl::medianAsked(medianType)) medianFilter_16s_P3(image, medianType);
        if (!split) {
            convertImage_16s32f_P3(image, detail);
            return;
        }
        // The low-pass has to be finished before the loop below, which forms each plane's detail
        // from the image and low16 together.
        lowPass3(image, low16, work, sigma);
        for (int i = 0; i < 3; ++i)
            zdwl::detailOf(image.plane[i], image.step, low16.plane[i], low16.step, detail.plane[i], detail.step,
                           size);
    }
};

// gain = sum over the planes of (|even_i| + |odd_i| - t_i) f_i in the
// interior; even keeps the three even responses, odd is a scratch plane.
// With `energy` given it also receives the sum of the planes' energies.
void sharedGain(const ImageBuf3<float>& detail, const Bank& bank, int o, const PlaneRamps& ramps,
                ImageBuf3<float>& even, ImageBuf<float>& odd, ImageBuf<float>& gain, ImageBuf<float>* energy) {
    // One call handles one orientation. The three even planes stay valid until the next call, so
    // the caller must use them up before it moves to the next orientation.
    const ImageSize size = detail.size;
    const int w = size.width - 2 * zdwl::kMargin;
    for (int i = 0; i < 3; ++i) {
        zdwl::respond(detail.plane[i], detail.step, even.plane[i], even.step, size, bank, bank.even(o));
        // All planes share the one odd buffer, so its values must be turned into gain and energy
        // before the next pass of this loop overwrites them.
        zdwl::respond(detail.plane[i], detail.step, odd.data, odd.step, size, bank, bank.odd(o));
        const float t = ramps.threshold[i], f = ramps.factor[i];
        forInteriorRows(size, 4, [&](int y) {
            const float* e = interiorRow(static_cast<const float*>(even.plane[i]), even.step, y);
            const float* d = interiorRow(static_cast<const float*>(odd.data), odd.step, y);
            float* g = interiorRow(gain.data, gain.step, y);
            float* m = energy ? interiorRow(energy->data, energy->step, y) : nullptr;
            PRIM_SIMD
            for (int x = 0; x < w; ++x) {
                // The excess is not clamped per plane, so a quiet plane pulls the shared gain
                // down. With t = 10 and f = 0.1, an energy of 4 adds -0.6 and an energy of 16 adds
                // 0.6. The caller applies the ramp limits to the total.
                const float excess = (std::fabs(e[x]) + std::fabs(d[x]) - t) * f;
                // The first plane assigns and the others add, so gain needs no clearing between
                // orientations even though the caller has overwritten it with ramped values.
                g[x] = i == 0 ? excess : g[x] + excess;
            }
            // Only the dominant core asks for the energy; the shared-gain core passes null and
            // skips the second loop.
            if (!m) return;
            PRIM_SIMD
            for (int x = 0; x < w; ++x) {
                // This is the raw energy, with neither threshold nor factor applied, because it
                // serves as an orientation weight and not as a gain.
                const float energyOfPlane = std::fabs(e[x]) + std::fabs(d[x]);
                m[x] = i == 0 ? energyOfPlane : m[x] + energyOfPlane;
            }
        });
    }
}

}  // namespace

// Sums the gained even responses of all orientations and writes the result back over the image.
// Returns 1 when done, or 0 when the size, the threshold and slope pair or the orientation count
// is refused; those checks come before the first change to the image.
int zdwlEdgeCore_16s_C1(ImageBuf<short>& image, const float sigma[2], int medianType, int orientations,
                        float threshold, float slope, float upper, float lower) {
    const ImageSize size = image.size;
    if (!zdwl::sidesAtLeast(size, zdwl::kSingleScaleSide)) return 0;
    // Both conditions must hold for a refusal: a threshold of 0 with a slope of 0.3 is turned
    // away, while 0 with 0.5 goes on and relies on the guarded factor below.
    if (threshold < 1e-20f && slope < 0.5f) return 0;
    Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;

    // Only sigma[0] decides on the split; sigma[1] matters only once the Gaussian runs.
    const bool split = zdwl::splitAsked(sigma[0]);
    ImageBuf<short> low16, work;
    ImageBuf<float> detail, sum, even, odd;
    for (ImageBuf<float>* plane : {&detail, &sum, &even, &odd}) plane->alloc(size.width, size.height);
    // The median and the Gaussian use the same scratch plane one after the other, so either of
    // them is reason enough to allocate it.
    if (split || zdwl::medianAsked(medianType)) work.alloc(size.width, size.height);
    if (split) low16.alloc(size.width, size.height);

    if (zdwl::medianAsked(medianType)) medianFilter_16s_C1(image, medianType, work);
    if (split) {
        // The Gaussian overwrites its input, so it gets a copy, taken after the median so that
        // low-pass and detail add up to the filtered picture.
        copyImage_16s_C1(image, low16);
        guass9Filter(low16, work, sigma[0], sigma[1]);
        zdwl::detailOf(image.data, image.step, low16.data, low16.step, detail.data, detail.step, size);
    } else {
        convertImage_16s32f_C1(image, detail);
    }

    // The product is guarded as in the three-plane cores: a threshold below
    // 1e-20 with a slope of 0.5 or more would otherwise overflow the factor.
    const float f = zdwl::guardedFactor(threshold, slope);
    const int w = size.width - 2 * zdwl::kMargin;
    for (int o = 0; o < bank.orientations; ++o) {
        zdwl::respond(detail.data, detail.step, even.data, even.step, size, bank, bank.even(o));
        zdwl::respond(detail.data, detail.step, odd.data, odd.step, size, bank, bank.odd(o));
        forInteriorRows(size, 4, [&](int y) {
            const float* e = interiorRow(static_cast<const float*>(even.data), even.step, y);
            const float* d = interiorRow(static_cast<const float*>(odd.data), odd.step, y);
            float* s = interiorRow(sum.data, sum.step, y);
            PRIM_SIMD
            for (int x = 0; x < w; ++x) {
                // The gain depends on both responses but multiplies only the even one. Adding
                // |odd| keeps the energy up where the even response passes through zero beside an
                // edge, so the gain does not collapse there.
                const float g = zdwl::rampGain(std::fabs(e[x]) + std::fabs(d[x]), threshold, f, lower, upper);
                // The first orientation assigns, which is why sum is never cleared. An orientation
                // loop that started elsewhere than 0 would add to unset values.
                s[x] = o == 0 ? g * e[x] : s[x] + g * e[x];
            }
        });
    }
    // Without a split low16 was never allocated, so a null pointer is passed in place of the
    // low-pass.
    zdwl::writeInterior(sum.data, sum.step, split ? low16.data : nullptr, low16.step, image.data, image.step, size);
    return 1;
}

// One gain per pixel and orientation scales the even responses of all three planes, so they are
// strengthened or weakened together. Returns 0 before the image is touched if the size or the
// orientation count is refused, otherwise 1.
int zdwlEdgeCore_16s_P3(ImageBuf3<short>& image, const float sigma[2], int medianType, const float threshold[3],
                        const float slope[3], int orientations, float upper, float lower) {
    const ImageSize size = image.size;
    if (!zdwl::sidesAtLeast(size, zdwl::kSingleScaleSide)) return 0;
    Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;

    ThreePlaneInput input;
    ImageBuf3<float> sum(size.width, size.height), even(size.width, size.height);
    ImageBuf<float> odd, gain;
    odd.alloc(size.width, size.height);
    gain.alloc(size.width, size.height);
    // The first step that changes the image, placed after the allocations above so that one that
    // throws leaves the picture as it was.
    input.prepare(image, sigma, medianType);
    // The low-pass starts the accumulator, so the frame ends up holding it.
    if (input.split) convertImage_16s32f_P3(input.low16, sum);
    else setImage_32f_P3(sum, 0.0f);

    const PlaneRamps ramps(threshold, slope);
    const int w = size.width - 2 * zdwl::kMargin;
    for (int o = 0; o < bank.orientations; ++o) {
        sharedGain(input.detail, bank, o, ramps, even, odd, gain, nullptr);
        forInteriorRows(size, 6, [&](int y) {
            // The ramp is applied in place. Threshold and factor already went in plane by plane in
            // sharedGain, hence the neutral 0 and 1 here; only the limits remain to be applied.
            float* g = interiorRow(gain.data, gain.step, y);
            PRIM_SIMD
            for (int x = 0; x < w; ++x) g[x] = zdwl::rampGain(g[x], 0.0f, 1.0f, lower, upper);
            for (int i = 0; i < 3; ++i) {
                const float* e = interiorRow(static_cast<const float*>(even.plane[i]), even.step, y);
                float* s = interiorRow(sum.plane[i], sum.step, y);
                PRIM_SIMD
                for (int x = 0; x < w; ++x) s[x] += g[x] * e[x];
            }
        });
    }
    // The whole plane is written, frame included. The loops above add only to the interior, so
    // without a split the frame becomes 0.
    convertImage_32f16s_P3(sum, image);
    return 1;
}

// Works like the shared-gain core, but also weights each orientation by its energy so that the
// strongest one leads, and blends that result with the plain sum by mix. orientationWeight needs
// one entry for each orientation of the bank.
int zdwlEdgeCoreDominant_16s_P3(ImageBuf3<short>& image, const float sigma[2], int medianType,
                                const float threshold[3], const float slope[3], const float* orientationWeight,
                                float upper, float mix, float lower, int orientations) {
    const ImageSize size = image.size;
    if (!zdwl::sidesAtLeast(size, zdwl::kSingleScaleSide)) return 0;
    Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;

    ThreePlaneInput input;
    ImageBuf3<float> sum(size.width, size.height), plain(size.width, size.height), even(size.width, size.height);
    ImageBuf<float> odd, gain, energy, numerator, denominator;
    for (ImageBuf<float>* plane : {&odd, &gain, &energy, &numerator, &denominator})
        plane->alloc(size.width, size.height);
    input.prepare(image, sigma, medianType);
    // The low-pass cannot start this accumulator as it does in the shared-gain core, because the
    // sum is rescaled at the end and the low-pass would be scaled with it.
    setImage_32f_P3(sum, 0.0f);
    setImage_32f_P3(plain, 0.0f);
    setImage_32f_C1(numerator, 0.0f);
    // The tiny start value keeps the later division defined: where every energy is 0 the ratio is
    // 0 / 1e-20 = 0 and not NaN.
    setImage_32f_C1(denominator, 1e-20f);

    const PlaneRamps ramps(threshold, slope);
    const int w = size.width - 2 * zdwl::kMargin;
    for (int o = 0; o < bank.orientations; ++o) {
        sharedGain(input.detail, bank, o, ramps, even, odd, gain, &energy);
        const float weight = orientationWeight[o];
        forInteriorRows(size, 10, [&](int y) {
            float* g = interiorRow(gain.data, gain.step, y);
            float* m = interiorRow(energy.data, energy.step, y);
            float* num = interiorRow(numerator.data, numerator.step, y);
            float* den = interiorRow(denominator.data, denominator.step, y);
            PRIM_SIMD
            for (int x = 0; x < w; ++x) {
                g[x] = zdwl::rampGain(g[x], 0.0f, 1.0f, lower, upper);
                const float weighted = m[x] * weight;
                // The denominator takes the weighted energy before the gain is applied, so a low
                // gain shrinks the final ratio instead of cancelling out of it.
                den[x] += weighted * weighted;
                m[x] = weighted * g[x];  // from here on the gained weight
                num[x] += m[x];
            }
            for (int i = 0; i < 3; ++i) {
                const float* e = interiorRow(static_cast<const float*>(even.plane[i]), even.step, y);
                float* p = interiorRow(plain.plane[i], plain.step, y);
                float* s = interiorRow(sum.plane[i], sum.step, y);
                PRIM_SIMD
                for (int x = 0; x < w; ++x) {
                    // Two sums grow side by side: plain counts every orientation alike, while sum
                    // favours those with much weighted energy.
                    p[x] += g[x] * e[x];
                    s[x] += m[x] * e[x];
                }
            }
        });
    }

    // From 0.99 upwards the plain part is left out altogether; its small share is not made up for
    // elsewhere.
    const bool withPlain = static_cast<double>(mix) < 0.99;
    const float rest = 1.0f - mix;
    forInteriorRows(size, 8, [&](int y) {
        const float* num = interiorRow(static_cast<const float*>(numerator.data), numerator.step, y);
        const float* den = interiorRow(static_cast<const float*>(denominator.data), denominator.step, y);
        for (int i = 0; i < 3; ++i) {
            float* s = interiorRow(sum.plane[i], sum.step, y);
            const float* p = interiorRow(static_cast<const float*>(plain.plane[i]), plain.step, y);
            PRIM_SIMD
            for (int x = 0; x < w; ++x) {
                // Example with all weights and gains 1: energies 3 and 1 with even responses 3 and
                // -1 give sum 8, numerator 4 and denominator 10, so 3.2 before upper and mix. The
                // plain sum would be 2, as the weaker orientation cancels more of it.
                s[x] = s[x] * (num[x] / den[x]) * upper * mix;
                if (withPlain) s[x] += p[x] * upper * rest;
            }
        }
    });
    // Only detail is converted here. The low-pass is added afterwards in 16 bits, and only if
    // there was a split.
    convertImage_32f16s_P3(sum, image);
    if (input.split)
        for (int i = 0; i < 3; ++i) {
            // The interior gets the low-pass back; the frame stays 0.
            forInteriorRows(size, 2, [&](int y) {
                short* d = interiorRow(image.plane[i], image.step, y);
                const short* l = interiorRow(static_cast<const short*>(input.low16.plane[i]), input.low16.step, y);
                PRIM_SIMD
                for (int x = 0; x < w; ++x) {
                    // The addition runs in int so that it cannot wrap before the clamp: 32000 +
                    // 1000 gives 33000 and is stored as 32767.
                    const int v = d[x] + l[x];
                    d[x] = static_cast<short>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
                }
            });
        }
    return 1;
}

}  // namespace zazor
