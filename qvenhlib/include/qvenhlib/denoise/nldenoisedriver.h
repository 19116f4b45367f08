// End-to-end non-local denoising of a luminance plane and two chroma
// planes.
//
// estimateNoise measures the luminance on a one-level Gaussian pyramid,
// setup chooses the block-matching settings of a CNLImDnCn from that noise,
// and process runs on request: a joint pass over the half-size luminance
// and both chroma planes, a pass over the full-size luminance detail that
// the half-size pass leaves, a guided re-estimation of the luminance (high
// quality only), Lucy-Richardson sharpening and bilateral-grid smoothing.
// The luminance lies in 0..1 and the chroma planes in -0.61176..0.46275,
// the ranges of the bilateral grids; noise levels are in the same units.
//
// Failures pass through as raised codes: image creation (102, 112, 113),
// guard rows (103), the non-local denoiser's (106, 107, 108, 111), the
// deconvolution's (108) and the grids' (1, 104).
#pragma once

#include <memory>

#include "qvenhlib/denoise/nlimdncn.h"
#include "qvutils/img.h"

namespace qv {

struct NoiseEstimate {
    float mean;             // mean of the half-size level
    float noise;            // 1.5 x the noise of the full-size level
    float noiseFactor;      // its correction factor
    float halfMean;         // = mean
    float halfNoise;        // 1.5 x the noise of the half-size level
    float halfNoiseFactor;  // its correction factor
};

class CNLDenoiseDriver {
public:
    CNLDenoiseDriver() = default;
    ~CNLDenoiseDriver() = default;
    CNLDenoiseDriver(const CNLDenoiseDriver&) = delete;
    CNLDenoiseDriver& operator=(const CNLDenoiseDriver&) = delete;

    // CNoiseEstbyMedf::estimate on the plane itself: result[0] the noise,
    // result[1] the factor. Returns 1.
    int estimatePlaneNoise(GIMG<float>* plane, float result[2]);
    // Fills all six fields from a one-level Gaussian pyramid of the plane.
    // Returns 1.
    int estimateNoise(GIMG<float>* plane, NoiseEstimate* out);
    // Stores the estimate and the flags, chooses the settings from the
    // noise (a mean of 0.5 or less makes it count as noisier, a mean of 0
    // as the smallest positive mean) and makes the denoiser. Returns 0.
    int setup(const NoiseEstimate* estimate, bool fast, bool highQuality);
    // Denoises planes {luminance, chroma 1, chroma 2} in place. 0; 4, with
    // nothing changed, before any setup or when the search window exceeds
    // the half size of the luminance (rounded up) in either direction.
    int process(GIMG<float>* planes[3], float gainFloor, float strength, float fineFactor, float rampTop,
                float localNoise, float chromaWeight, float sharpen, float lumaSmooth, float chromaSmooth);

    NoiseEstimate noiseEstimate{};
    std::unique_ptr<CNLImDnCn> denoiser;
    int blockSize = 0;
    int blockStep = 4;
    int searchWindow = 0;
    int groupSize = 0;
    bool highQuality = true;
    bool fast = false;
    // Bilateral settings chosen by the caller: active when the cell size is
    // above 0; nothing in the driver writes them.
    float lumaCellOverride = -1.0f, lumaRangeOverride = -1.0f;
    float chromaCellOverride = -1.0f, chromaRangeOverride = -1.0f;

    // Chroma value range of the planes (the chroma grid's range).
    static constexpr float kChromaMin = -0.61176f, kChromaMax = 0.46275f;
    // The least range sampling of the chroma grid, also for overrides.
    static constexpr float kChromaRangeFloor = 0.0053725503f;

private:
    void halfResolutionPass(GIMG<float>* planes[3], class CLapPyramid& pyramid, float gainFloor, float strength,
                            float rampTop, float localNoise, float chromaWeight);
    void detailPass(GIMG<float>& luma, CLapPyramid& pyramid, float gainFloor, float strength, float rampTop,
                    float localNoise);
    void guidedPass(GIMG<float>& luma, GIMG<float>& original, float gainFloor, float strength, float rampTop,
                    float localNoise);
    void smoothLuma(GIMG<float>& luma, float s);
    void smoothChroma(GIMG<float>& c1, GIMG<float>& c2, float s);
};

}  // namespace qv
