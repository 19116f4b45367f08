// The multi-scale oriented cores and the low/high splits they use.
#include "multiscale.h"

#include <cmath>

#include "../bufutil.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/simd.h"
#include "qvutils/parallel.h"
#include "qvutils/gauss.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {
namespace {

// image -= low over whole planes.
void subtract(float* image, int imageStep, const float* low, int lowStep, ImageSize size) {
    prim::forEachRow({size.width, size.height}, 2, [&](int y) {
        float* d = prim::rowAt(image, imageStep, y);
        const float* l = prim::rowAt(low, lowStep, y);
        PRIM_SIMD
        for (int x = 0; x < size.width; ++x) d[x] -= l[x];
    });
}

// The columns a float blur of at most 17 taps cannot reach.
constexpr int kUnreachedColumns = 8;

}  // namespace

// guassFilter works in place, so low first takes a copy of the image. Afterwards low plus image
// gives back the old image up to float rounding, which is why the bands split off a response add
// up to that response again.
int splitLowHigh_32f_C1(ImageBuf<float>& image, ImageBuf<float>& low, float sigma) {
    copyImage_32f_C1(image, low);
    guassFilter(low, sigma, sigma);
    subtract(image.data, image.step, low.data, low.step, image.size);
    return 1;
}

namespace zdwl {

// Works on raw planes and sizes nothing: low and work must already have the given size, and work
// must belong to this call alone while it runs.
void splitPlane(float* image, int imageStep, float* low, int lowStep, float* work, int workStep, ImageSize size,
                float sigma) {
    // The blur leaves the low-pass's side columns as they were; they take
    // the image, so what they held before never reaches the detail.
    if (qv::gaussSigmaBlurs(sigma)) {
        // Copied before the blur, so the blur overwrites whichever of these columns it does reach
        // and the rest keep the image. In those the subtraction below gives 0.
        detail::copyFrame(static_cast<const float*>(image), imageStep, low, lowStep, size, kUnreachedColumns, 0);
        guassFilterPlane(image, imageStep, low, lowStep, work, workStep, size, sigma);
    } else {
        // With no blur low equals the image, so the subtraction leaves a detail of zeros and the
        // whole signal passes to low.
        prim::copy(static_cast<const float*>(image), imageStep, low, lowStep, {size.width, size.height});
    }
    subtract(image, imageStep, low, lowStep, size);
}

}  // namespace zdwl

int splitLowHigh_32f_P3(ImageBuf3<float>& image, ImageBuf3<float>& low, ImageBuf<float>& scratch, float sigma) {
    const ImageSize size = image.size;
    detail::fitTo(low, size);
    detail::fitTo(scratch, size);
    // One scratch plane serves the three planes, so they are split one after another.
    // ThreePlaneBands::split has a work plane for each and can run them together.
    for (int i = 0; i < 3; ++i)
        zdwl::splitPlane(image.plane[i], image.step, low.plane[i], low.step, scratch.data, scratch.step, size, sigma);
    return 1;
}

namespace zdwl {
namespace {

// low += g * e in the interior, g the ramp of |e| + |d| for one band.
void addBand(ImageBuf<float>& low, const ImageBuf<float>& e, const ImageBuf<float>& d, float t, float f, float lower,
             float upper) {
    const int w = low.size.width - 2 * kMargin;
    forInteriorRows(low.size, 4, [&](int y) {
        const float* ev = interiorRow(static_cast<const float*>(e.data), e.step, y);
        const float* od = interiorRow(static_cast<const float*>(d.data), d.step, y);
        float* l = interiorRow(low.data, low.step, y);
        // Both responses decide the gain, but just the even one is added. With t = 10 and slope 2
        // the factor is 1 / 20, so |e| + |d| = 20 gives 0.5 and 30 gives 1 before the bounds
        // apply.
        PRIM_SIMD
        for (int x = 0; x < w; ++x) l[x] += rampGain(std::fabs(ev[x]) + std::fabs(od[x]), t, f, lower, upper) * ev[x];
    });
}

// low_i += g * e_i in the interior, g shared by the planes.
void addBand3(ImageBuf3<float>& low, const ImageBuf3<float>& e, const ImageBuf3<float>& d, const float t[3],
              const float k[3], float lower, float upper) {
    float f[3];
    // Dividing by 3 turns the sum of the three ramps into their mean. When t * k is 0 the floor in
    // guardedFactor keeps the factor finite but huge, so that plane's ramp becomes a step at its
    // threshold.
    for (int i = 0; i < 3; ++i) f[i] = guardedFactor(t[i], k[i]) / 3.0f;
    const int w = low.size.width - 2 * kMargin;
    forInteriorRows(low.size, 10, [&](int y) {
        const float* ev[3];
        const float* od[3];
        float* l[3];
        for (int i = 0; i < 3; ++i) {
            ev[i] = interiorRow(static_cast<const float*>(e.plane[i]), e.step, y);
            od[i] = interiorRow(static_cast<const float*>(d.plane[i]), d.step, y);
            l[i] = interiorRow(low.plane[i], low.step, y);
        }
        PRIM_SIMD
        for (int x = 0; x < w; ++x) {
            // The terms are summed before they are bounded, so a plane under its threshold takes
            // away from the others. With thresholds 10 and slopes 1, energies of 30, 10 and 5 give
            // (20 + 0 - 5) / 30 = 0.5.
            float g = (std::fabs(ev[0][x]) + std::fabs(od[0][x]) - t[0]) * f[0];
            g += (std::fabs(ev[1][x]) + std::fabs(od[1][x]) - t[1]) * f[1];
            g += (std::fabs(ev[2][x]) + std::fabs(od[2][x]) - t[2]) * f[2];
            // The thresholds and factors are already in g, so 0 and 1 leave rampGain nothing but
            // its two bounds to apply.
            g = rampGain(g, 0.0f, 1.0f, lower, upper);
            l[0][x] += g * ev[0][x];
            l[1][x] += g * ev[1][x];
            l[2][x] += g * ev[2][x];
        }
    });
}

}  // namespace

// Has to come before run, which passes these planes to respond as raw pointers.
void OnePlaneBands::alloc(ImageSize size) {
    for (ImageBuf<float>* plane : {&evenBand, &oddBand, &evenLow, &oddLow}) plane->alloc(size.width, size.height);
}

void OnePlaneBands::run(const ImageBuf<float>& detail, ImageBuf<float>& low, const Bank& bank, int scales,
                        const BandRamps& r) {
    const ImageSize size = detail.size;
    const int count = zdwlScaleCount(scales);
    const float* sigmas = zdwlScaleSigmas(scales);
    // The response planes are refilled for each orientation, while low keeps adding up across them
    // and is not cleared here.
    for (int o = 0; o < bank.orientations; ++o) {
        respond(detail.data, detail.step, evenBand.data, evenBand.step, size, bank, bank.even(o));
        respond(detail.data, detail.step, oddBand.data, oddBand.step, size, bank, bank.odd(o));
        // sigmas[0] has already split the image into detail and low, so band s uses sigmas[s + 1].
        // Each turn moves the blurred part of a response to evenLow or oddLow and leaves the rest
        // for the next turn. Four scales make three splits, with sigmas[1] to sigmas[3].
        for (int s = 0; s < count - 1; ++s) {
            splitLowHigh_32f_C1(evenBand, evenLow, sigmas[s + 1]);
            splitLowHigh_32f_C1(oddBand, oddLow, sigmas[s + 1]);
            addBand(low, evenLow, oddLow, r.threshold[s], guardedFactor(r.threshold[s], r.slope[s]), r.lower,
                    r.upper[s]);
        }
        // What the last split left behind is the finest band. With a single scale the loop above
        // does not run and the whole response is band 0.
        const int last = count - 1;
        addBand(low, evenBand, oddBand, r.threshold[last], guardedFactor(r.threshold[last], r.slope[last]), r.lower,
                r.upper[last]);
    }
}

void ThreePlaneBands::alloc(ImageSize size) {
    for (ImageBuf3<float>* planes : {&even, &odd, &evenBand, &oddBand, &work[0], &work[1]})
        planes->alloc(size.width, size.height);
}

void ThreePlaneBands::split(ImageBuf3<float>& planes, ImageBuf3<float>& low, float sigma) {
    qv::parallelFor(
        0, 3,
        [&](int i) {
            // Plane i of work[0] belongs to task i alone. run uses the same work planes, so split
            // must have finished before run starts; low must already be allocated, as splitPlane
            // does not size it.
            splitPlane(planes.plane[i], planes.step, low.plane[i], low.step, work[0].plane[i], work[0].step,
                       planes.size, sigma);
        },
        qv::Schedule::Dynamic);
}

// The six chains of an orientation (even and odd response of each plane)
// run as tasks of their own, each with its own work plane: a few large
// tasks a step instead of a parallel loop over rows for every pass.
void ThreePlaneBands::run(const ImageBuf3<float>& detail, ImageBuf3<float>& low, const Bank& bank, int scales,
                          const BandRamps& r) {
    const ImageSize size = detail.size;
    const int count = zdwlScaleCount(scales);
    const float* sigmas = zdwlScaleSigmas(scales);
    // c / 2 is the plane and c % 2 picks the odd response: c = 5 is the odd response of plane 2.
    // No two tasks therefore write the same plane, which the steps below rely on.
    auto chains = [&](auto step) { qv::parallelFor(0, 6, [&](int c) { step(c / 2, c % 2); }, qv::Schedule::Dynamic); };
    for (int o = 0; o < bank.orientations; ++o) {
        chains([&](int i, int isOdd) {
            ImageBuf3<float>& response = isOdd ? odd : even;
            respond(detail.plane[i], detail.step, response.plane[i], response.step, size, bank,
                    isOdd ? bank.odd(o) : bank.even(o));
        });
        for (int s = 0; s < count - 1; ++s) {
            // Here even and odd hold the responses and lose one band a turn, while evenBand and
            // oddBand receive it. In OnePlaneBands the members called evenBand and oddBand are the
            // responses themselves.
            chains([&](int i, int isOdd) {
                ImageBuf3<float>& response = isOdd ? odd : even;
                ImageBuf3<float>& band = isOdd ? oddBand : evenBand;
                splitPlane(response.plane[i], response.step, band.plane[i], band.step, work[isOdd].plane[i],
                           work[isOdd].step, size, sigmas[s + 1]);
            });
            // The shared gain needs all six bands, so this follows the parallel step. Band s = 2
            // reads threshold[6] to threshold[8] and slope likewise, but just upper[2].
            addBand3(low, evenBand, oddBand, r.threshold + 3 * s, r.slope + 3 * s, r.lower, r.upper[s]);
        }
        const int last = count - 1;
        addBand3(low, even, odd, r.threshold + 3 * last, r.slope + 3 * last, r.lower, r.upper[last]);
    }
}

}  // namespace zdwl

namespace {

// The one-plane cores after their input became a float plane: detail and
// low from it, the bands, and the accumulator in low.
void oneMultiScale(ImageBuf<float>& detail, ImageBuf<float>& low, zdwl::OnePlaneBands& bands, const zdwl::Bank& bank,
                   int scales, const zdwl::BandRamps& ramps) {
    // detail comes in as the whole image and leaves as its high part. This must precede run, which
    // filters that high part and adds its bands onto the low part.
    splitLowHigh_32f_C1(detail, low, zdwlScaleSigmas(scales)[0]);
    bands.run(detail, low, bank, scales, ramps);
}

}  // namespace

int zdwlMultiScale_16s_C1(ImageBuf<short>& image, int medianType, const float* threshold, const float* slope,
                          const float* upper, int orientations, float lower, int scales) {
    const ImageSize size = image.size;
    // A side of 25 leaves 25 - 2 * 8 = 9 interior samples. This refusal and the next come before
    // the median, so a return of 0 leaves the image as it was.
    if (!zdwl::sidesAtLeast(size, zdwl::kMultiScaleSide)) return 0;
    zdwl::Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;
    ImageBuf<float> detail, low;
    detail.alloc(size.width, size.height);
    low.alloc(size.width, size.height);
    zdwl::OnePlaneBands bands;
    bands.alloc(size);
    // The median changes the caller's image in place and must precede the conversion, so that
    // detail and low are both made from the filtered samples.
    if (zdwl::medianAsked(medianType)) medianFilter_16s_C1(image, medianType);
    convertImage_16s32f_C1(image, detail);
    // The braces fill BandRamps by position: lower comes last there, whatever its place in the
    // parameter list.
    oneMultiScale(detail, low, bands, bank, scales, {threshold, slope, upper, lower});
    convertImage_32f16s_C1(low, image);
    return 1;
}

// The image keeps its values until the end: the detail is a plane of its own.
int zdwlMultiScale_32f_C1IR(ImageBuf<float>& image, const float* threshold, const float* slope, const float* upper,
                            int orientations, int scales, float lower) {
    const ImageSize size = image.size;
    if (!zdwl::sidesAtLeast(size, zdwl::kMultiScaleSide)) return 0;
    zdwl::Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;
    ImageBuf<float> detail, low;
    detail.alloc(size.width, size.height);
    low.alloc(size.width, size.height);
    zdwl::OnePlaneBands bands;
    bands.alloc(size);
    copyImage_32f_C1(image, detail);
    oneMultiScale(detail, low, bands, bank, scales, {threshold, slope, upper, lower});
    // low now holds the low-pass plus the gained bands inside the interior; in the frame it is the
    // low-pass alone, so the image's border comes out blurred.
    copyImage_32f_C1(low, image);
    return 1;
}

int zdwlMultiScale_16s_P3(ImageBuf3<short>& image, int medianType, const float* threshold, const float* slope,
                          const float* upper, int orientations, float lower, int scales) {
    const ImageSize size = image.size;
    if (!zdwl::sidesAtLeast(size, zdwl::kMultiScaleSide)) return 0;
    zdwl::Bank bank;
    if (!zdwl::bankFor(orientations, &bank)) return 0;
    // Both are sized here because ThreePlaneBands::split writes through plane pointers and does
    // not fit low to the image.
    ImageBuf3<float> detail(size.width, size.height), low(size.width, size.height);
    zdwl::ThreePlaneBands bands;
    bands.alloc(size);
    if (zdwl::medianAsked(medianType)) medianFilter_16s_P3(image, medianType);
    convertImage_16s32f_P3(image, detail);
    // The first sigma is used up here; run goes on with the second.
    bands.split(detail, low, zdwlScaleSigmas(scales)[0]);
    bands.run(detail, low, bank, scales, {threshold, slope, upper, lower});
    convertImage_32f16s_P3(low, image);
    return 1;
}

}  // namespace zazor
