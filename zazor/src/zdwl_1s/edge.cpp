// Edge enhancement and edge accent of one 16-bit plane, the orientations
// running in parallel.
//
// Every thread readies three planes of its own once; each orientation's
// responses, energies and gains are computed there in parallel, and the
// orientations then add their share to the shared planes one at a time in
// orientation order, so the float sums are the same for any thread count.
#include <cmath>

#include "kernels.h"
#include "prim/simd.h"
#include "qvutils/parallel.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

using zdwl::Bank;
using zdwl::forInteriorRows;
using zdwl::interiorRow;

// The low/high split and the float input of the oriented filters.
struct Input {
    // low16 exists only after a split. work is scratch for the median and the Gaussian and holds
    // nothing of use after prepare.
    ImageBuf<short> low16, work;
    // Written once by prepare and then only read, so all threads can filter from it at the same
    // time.
    ImageBuf<float> detail;
    bool split = false;

    // Allocates before the image is touched, then medians and splits.
    void prepare(ImageBuf<short>& image, const float sigma[2], int medianType) {
        const ImageSize size = image.size;
        // sigma[0] alone switches the split on; with it off, sigma[1] has no effect.
        split = zdwl::splitAsked(sigma[0]);
        detail.alloc(size.width, size.height);
        if (split) low16.alloc(size.width, size.height);
        if (split || zdwl::medianAsked(medianType)) work.alloc(size.width, size.height);
        // Changes the caller's image in place, so the callers run their argument checks and
        // allocate their shared planes before they call prepare.
        if (zdwl::medianAsked(medianType)) medianFilter_16s_C1(image, medianType, work);
        if (!split) {
            // With no split the filters see the full picture, and write later has no low-pass to
            // hand on.
            convertImage_16s32f_C1(image, detail);
            return;
        }
        // The Gaussian filters low16 in place; the copy keeps the image intact for the detail step
        // that follows.
        copyImage_16s_C1(image, low16);
        guass9Filter(low16, work, sigma[0], sigma[1]);
        zdwl::detailOf(image.data, image.step, low16.data, low16.step, detail.data, detail.step, size);
    }

    // Must follow prepare, since it relies on split and low16. A null pointer stands for the
    // low-pass when no split was made.
    void write(const ImageBuf<float>& sum, ImageBuf<short>& image) const {
        zdwl::writeInterior(sum.data, sum.step, split ? low16.data : nullptr, low16.step, image.data, image.step,
                            image.size);
    }
};

// One thread's planes: the even response, the energy (the odd response
// until the energy replaces it) and the orientation's weight or gain.
struct Orientation {
    // These planes are reused for each orientation the thread takes on, so their contents count
    // only until the ordered step for that orientation has added them up.
    ImageBuf<float> even, energy, weight;
    void alloc(ImageSize size) {
        even.alloc(size.width, size.height);
        energy.alloc(size.width, size.height);
        weight.alloc(size.width, size.height);
    }
};

// even and energy = |even| + |odd| of orientation o; then
// weight = shape(energy) in the interior.
template <class Shape>
void orientationPlanes(const ImageBuf<float>& detail, const Bank& bank, int o, Orientation& mine, Shape shape) {
    // Runs on worker threads and writes only to the thread's own planes, so it needs no locking.
    // shape is called once per interior pixel and must not change shared state.
    const ImageSize size = detail.size;
    zdwl::respond(detail.data, detail.step, mine.even.data, mine.even.step, size, bank, bank.even(o));
    // The odd response goes straight into the energy plane, which saves a fourth plane per thread.
    zdwl::respond(detail.data, detail.step, mine.energy.data, mine.energy.step, size, bank, bank.odd(o));
    const int w = size.width - 2 * zdwl::kMargin;
    for (int y = 0; y < size.height - 2 * zdwl::kMargin; ++y) {
        const float* e = interiorRow(static_cast<const float*>(mine.even.data), mine.even.step, y);
        float* m = interiorRow(mine.energy.data, mine.energy.step, y);
        float* g = interiorRow(mine.weight.data, mine.weight.step, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) {
            // m[x] is still the odd response on the right-hand side and becomes the energy with
            // this store, so the loop must run exactly once per response.
            m[x] = std::fabs(e[x]) + std::fabs(m[x]);
            g[x] = shape(m[x]);
        }
    }
}

// fn(y) for every interior row on the calling thread: the ordered steps run
// inside the parallel region, one at a time.
template <class Fn>
void eachInteriorRow(ImageSize size, Fn&& fn) {
    // Rows and columns count from the first interior pixel, so a margin is taken off at both ends.
    for (int y = 0; y < size.height - 2 * zdwl::kMargin; ++y) fn(y);
}

// The weight of the accent, raised to the power its mode selects.
inline float accentPower(float w, int mode) {
    // For w = 16, mode 1 gives 2, mode 2 gives 4, mode 4 gives 256 and mode 5 gives 65536. Mode 3
    // and any other value leave 16 as it is. Higher modes therefore favour the strongest
    // orientation more. The roots need w to be 0 or more.
    switch (mode) {
        case 1: return std::sqrt(std::sqrt(w));
        case 2: return std::sqrt(w);
        case 4: return w * w;
        case 5: {
            const float square = w * w;
            return square * square;
        }
        default: return w;
    }
}

}  // namespace

// Blends an energy-weighted sum of the orientations with a plain one, both scaled by gain. Returns
// 0 with the image untouched if its size or the orientation count is refused, otherwise 1.
int zdwledge_16s_C1IR(ImageBuf<short>& image, const float sigma[2], int medianType, const float* orientationWeight,
                      int orientations, float threshold, float gain, float mix, float lower) {
    const ImageSize size = image.size;
    if (!zdwl::sidesAtLeast(size, zdwl::kSingleScaleSide)) return 0;
    Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;

    ImageBuf<float> sum, numerator, denominator, plain;
    for (ImageBuf<float>* plane : {&sum, &numerator, &denominator, &plain}) plane->alloc(size.width, size.height);
    Input input;
    input.prepare(image, sigma, medianType);
    setImage_32f_C1(sum, 0.0f);
    setImage_32f_C1(numerator, 0.0f);
    // Starts just above 0 so that flat areas, where no orientation adds energy, divide 0 by 1e-20
    // and give 0.
    setImage_32f_C1(denominator, 1e-20f);
    setImage_32f_C1(plain, 0.0f);

    // Places the top of the ramp at four times the threshold: with threshold 20 the factor is
    // about 1/60, so an energy of 20 maps to 0 and one of 80 to 1. The 1e-10 keeps the factor
    // finite for a threshold of 0.
    const float f = 1.0f / (3.0f * threshold + 1e-10f);
    const int w = size.width - 2 * zdwl::kMargin;
    // The first function readies a thread's planes, the second does the costly filtering in
    // parallel, and the third alone writes to the shared planes. Moving any of those additions
    // into the second would make threads race.
    qv::parallelForOrdered<Orientation>(
        0, bank.orientations, [&](Orientation& mine) { mine.alloc(size); },
        [&](int o, Orientation& mine) {
            orientationPlanes(input.detail, bank, o, mine,
                              [&](float m) { return zdwl::rampGain(m, threshold, f, lower, 1.0f); });
        },
        [&](int o, Orientation& mine) {
            const float weight = orientationWeight[o];
            eachInteriorRow(size, [&](int y) {
                const float* e = interiorRow(static_cast<const float*>(mine.even.data), mine.even.step, y);
                const float* m = interiorRow(static_cast<const float*>(mine.energy.data), mine.energy.step, y);
                const float* g = interiorRow(static_cast<const float*>(mine.weight.data), mine.weight.step, y);
                float* p = interiorRow(plain.data, plain.step, y);
                float* den = interiorRow(denominator.data, denominator.step, y);
                float* s = interiorRow(sum.data, sum.step, y);
                float* num = interiorRow(numerator.data, numerator.step, y);
                PRIM_SIMD
                for (int x = 0; x < w; ++x) {
                    p[x] += g[x] * e[x];
                    float energy = m[x] * weight;
                    // The square is taken before the gain goes in on the next line. Swapping the
                    // two would let the gain drop out of the final ratio.
                    den[x] += energy * energy;
                    // From here energy is the gained weight, used both for the even response and
                    // for the numerator.
                    energy *= g[x];
                    s[x] += energy * e[x];
                    num[x] += energy;
                }
            });
        });

    // At a mix of 0.99 or more the plain sum is ignored and only the weighted part, scaled by mix,
    // remains.
    const bool withPlain = static_cast<double>(mix) < 0.99;
    const float weighted = gain * mix, plainScale = (1.0f - mix) * gain;
    forInteriorRows(size, 4, [&](int y) {
        float* s = interiorRow(sum.data, sum.step, y);
        const float* num = interiorRow(static_cast<const float*>(numerator.data), numerator.step, y);
        const float* den = interiorRow(static_cast<const float*>(denominator.data), denominator.step, y);
        const float* p = interiorRow(static_cast<const float*>(plain.data), plain.step, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) {
            // With a single orientation of energy 10, weight 1, gain 0.5 and even response 6, sum
            // is 30, numerator 5 and denominator 100, which gives 1.5 before the scale. The plain
            // sum for the same pixel is 3.
            s[x] = s[x] * (num[x] / den[x]) * weighted;
            if (withPlain) s[x] += p[x] * plainScale;
        }
    });
    input.write(sum, image);
    return 1;
}

// Weights each orientation by a power of its energy above the threshold and then divides the
// average weight out again, so the weights steer the balance between orientations more than the
// overall strength. Returns 0 with the image untouched for a refused size, orientation count or
// mode below 1.
int zdwledgeAccent_16s_C1IR(ImageBuf<short>& image, const float sigma[2], int medianType, int accentMode,
                            const float* orientationWeight, int orientations, float threshold, float gain) {
    const ImageSize size = image.size;
    if (!zdwl::sidesAtLeast(size, zdwl::kSingleScaleSide)) return 0;
    if (accentMode < 1) return 0;
    Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;

    ImageBuf<float> sum, gainEnergy, energy;
    for (ImageBuf<float>* plane : {&sum, &gainEnergy, &energy}) plane->alloc(size.width, size.height);
    Input input;
    input.prepare(image, sigma, medianType);
    setImage_32f_C1(sum, 0.0f);
    // Both energy sums start from the same small value, so a pixel with no energy gets a ratio of
    // 1 and never a division by 0.
    setImage_32f_C1(gainEnergy, 1e-12f);
    setImage_32f_C1(energy, 1e-12f);

    const int w = size.width - 2 * zdwl::kMargin;
    qv::parallelForOrdered<Orientation>(
        0, bank.orientations, [&](Orientation& mine) { mine.alloc(size); },
        [&](int o, Orientation& mine) {
            const float weight = orientationWeight[o];
            orientationPlanes(input.detail, bank, o, mine, [&](float m) {
                // The floor keeps the weight above 0 at or below the threshold, so with positive
                // orientation weights the roots in accentPower stay real. The orientation weight
                // goes in before the power: a weight of 2 counts fourfold in mode 4.
                const float excess = m - threshold;
                return accentPower((excess > 1e-9f ? excess : 1e-9f) * weight, accentMode);
            });
        },
        [&](int, Orientation& mine) {
            // The orientation number is not needed here because its weight is already part of the
            // weight plane.
            eachInteriorRow(size, [&](int y) {
                const float* e = interiorRow(static_cast<const float*>(mine.even.data), mine.even.step, y);
                const float* m = interiorRow(static_cast<const float*>(mine.energy.data), mine.energy.step, y);
                const float* wt = interiorRow(static_cast<const float*>(mine.weight.data), mine.weight.step, y);
                float* s = interiorRow(sum.data, sum.step, y);
                float* ge = interiorRow(gainEnergy.data, gainEnergy.step, y);
                float* en = interiorRow(energy.data, energy.step, y);
                PRIM_SIMD
                for (int x = 0; x < w; ++x) {
                    s[x] += wt[x] * e[x];
                    // Energy times weight, summed next to the bare energy, so that their ratio is
                    // the inverse of the energy-weighted mean weight.
                    ge[x] += wt[x] * m[x];
                    en[x] += m[x];
                }
            });
        });

    // Energies 30 and 10 with weights 4 and 1 give ge = 130 and en = 40. If the even responses are
    // also 30 and 10, s is 130 and the result is 130 * 40 / 130 = 40 before gain, the same as
    // their unweighted sum.
    forInteriorRows(size, 3, [&](int y) {
        float* s = interiorRow(sum.data, sum.step, y);
        const float* ge = interiorRow(static_cast<const float*>(gainEnergy.data), gainEnergy.step, y);
        const float* en = interiorRow(static_cast<const float*>(energy.data), energy.step, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) s[x] = s[x] * (en[x] / ge[x]) * gain;
    });
    input.write(sum, image);
    return 1;
}

}  // namespace zazor
