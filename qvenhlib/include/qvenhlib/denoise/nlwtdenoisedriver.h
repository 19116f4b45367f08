// The non-local denoise driver with deconvolution and a wavelet chroma
// path, for a luminance plane and two chroma planes.
//
// process is CNLDenoiseDriver::process with the non-local passes
// deconvolving a Gaussian blur (blurSigma; the exclusion radius follows
// it), the full-size passes at the plain strength and the sharpening
// iterations chosen by sharpenSteps. processWavelet denoises only the
// luminance with the non-local passes, smooths it over its own value range,
// then shrinks the chroma planes' wavelet coefficients steered by the
// luminance before and after its denoising (CDTDWT2dDnCbCr, 6 levels),
// smooths each chroma plane over its own range and sharpens last.
// Failures pass through as raised codes (see nldriverbase.h), plus 115 when
// the chroma wavelet denoiser cannot be set up and 116 when it refuses the
// planes (a chroma plane of another size than the luminance).
#pragma once

#include <memory>

#include "qvenhlib/denoise/dtdwt2d_dncbcr.h"
#include "qvenhlib/denoise/dtdwt2d_dncr.h"
#include "qvenhlib/denoise/nldriverbase.h"

namespace qv {

class CNLWTDenoiseDriver : public CNLDriverBase {
public:
    CNLWTDenoiseDriver();
    ~CNLWTDenoiseDriver();

    // As CNLDenoiseDriver::setup, with its own high-quality fast row.
    int setup(const NoiseEstimate* estimate, bool fast, bool highQuality);
    // 0; 4, with nothing changed, before any setup, when the search window
    // exceeds the half size of the luminance in either direction, or for
    // what CNLDriverBase::accepts refuses (planes, values).
    int process(GIMG<float>* planes[3], float gainFloor, float strength, float blurSigma, float rampTop,
                float localNoise, float chromaWeight, float sharpen, float sharpenSteps, float lumaSmooth,
                float chromaSmooth);
    // 0; 4, with nothing changed, as process (except that the chroma planes
    // may have sizes of their own: the wavelet step refuses them, 116), and
    // for planes smaller than 64 samples in either direction (the 6-level
    // wavelet step).
    int processWavelet(GIMG<float>* planes[3], float gainFloor, float strength, float blurSigma, float rampTop,
                       float localNoise, float sharpen, float lumaSmooth, float lumaDetail, float chroma1Detail,
                       float chroma2Detail, float chromaSmooth);

    // Exclusion radius of a pass deconvolving blur sigma b: 2 b + 0.5
    // truncated, within 1..3 (a NaN sigma gives 1).
    static int exclusionRadius(float blurSigma);
    // Lucy-Richardson iterations: trunc(steps x 10 x sigma) within 3..35.
    static int sharpenIterations(float steps, float sigma);
    // Threshold of a chroma plane in the wavelet step: 1 for a detail below
    // 0.001, else max(0, base x strength x noise x (1 - detail^(1/4))).
    static float chromaThreshold(float detail, float base, float strength, float noise);
    // The blur passes of a blur sigma: the half-size pass deconvolves half
    // of it.
    static NLPassBlur passBlur(float blurSigma);

    std::unique_ptr<CDTDWT2dDnCR> guidedDenoiser;  // made, never set up or run
    std::unique_ptr<CDTDWT2dDnCbCr> chromaDenoiser;

private:
    void smoothOwnRange(GIMG<float>& plane, int cell, float base);
    void waveletChroma(GIMG<float>* planes[3], GIMG<float>& original, float strength, float blurSigma,
                       float lumaDetail, float chroma1Detail, float chroma2Detail);
};

}  // namespace qv
