// What the non-local denoise drivers share: the noise estimate of the
// luminance, the block-matching settings chosen from it, the non-local
// passes (half-size, full-size detail, guided re-estimation), the
// Lucy-Richardson sharpening and the bilateral smoothing over the fixed
// value ranges. The luminance lies in 0..1 and the chroma planes in
// -0.61176..0.46275; noise levels are in the same units.
//
// Failures pass through as raised codes: image creation (102, 112, 113),
// guard rows (103), the non-local denoiser's (106, 107, 108, 111), the
// deconvolution's (108) and the grids' (1, 104).
#pragma once

#include <initializer_list>
#include <memory>

#include "qvenhlib/denoise/nlimdncn.h"
#include "qvutils/img.h"

namespace qv {

class CLapPyramid;

struct NoiseEstimate {
    float mean;             // mean of the half-size level
    float noise;            // 1.5 x the noise of the full-size level
    float noiseFactor;      // its correction factor
    float halfMean;         // = mean
    float halfNoise;        // 1.5 x the noise of the half-size level
    float halfNoiseFactor;  // its correction factor
};

// Block-matching settings of one noise class.
struct NLSettings {
    int group, block, step, window;
};

// Exclusion radius and blur sigma of the half-size and the full-size
// non-local passes.
struct NLPassBlur {
    int halfRadius = 1;
    float halfSigma = 0.0f;
    int fullRadius = 1;
    float fullSigma = 0.0f;
};

class CNLDriverBase {
public:
    CNLDriverBase(const CNLDriverBase&) = delete;
    CNLDriverBase& operator=(const CNLDriverBase&) = delete;

    // CNoiseEstbyMedf::estimate on the plane itself: result[0] the noise,
    // result[1] the factor. Returns 1; 0, writing nothing, for a plane
    // missing or not usable (entrychecks.h) or without a result array.
    int estimatePlaneNoise(GIMG<float>* plane, float result[2]);
    // Fills all six fields from a one-level Gaussian pyramid of the plane.
    // Returns 1; 0, writing nothing, as estimatePlaneNoise.
    int estimateNoise(GIMG<float>* plane, NoiseEstimate* out);

    NoiseEstimate noiseEstimate{};
    std::unique_ptr<CNLImDnCn> denoiser;
    int blockSize = 0;
    int blockStep = 4;
    int searchWindow = 0;
    int groupSize = 0;
    bool highQuality = true;
    bool fast = false;
    // Bilateral settings chosen by the caller: active when the cell size is
    // above 0; nothing in the drivers writes them.
    float lumaCellOverride = -1.0f, lumaRangeOverride = -1.0f;
    float chromaCellOverride = -1.0f, chromaRangeOverride = -1.0f;

    // Chroma value range of the planes (the chroma grid's range).
    static constexpr float kChromaMin = -0.61176f, kChromaMax = 0.46275f;
    // The least range sampling of the chroma grid, also for overrides.
    static constexpr float kChromaRangeFloor = 0.0053725503f;

protected:
    CNLDriverBase() = default;
    ~CNLDriverBase() = default;

    // Stores the estimate and the flags, chooses the settings from the
    // noise (a mean of 0.5 or less makes it count as noisier, a mean of 0
    // as the smallest positive mean), the high-quality fast row from the
    // driver's own three classes, and makes the denoiser. Returns 0; 4,
    // with nothing changed, without an estimate or for one whose fields are
    // not all finite.
    int setupWith(const NoiseEstimate* estimate, bool fast, bool highQuality, const NLSettings highQualityFast[3]);
    // Whether a run may start: three usable whole images (entrychecks.h), of
    // one size when oneSize (the joint passes halve the chroma planes to the
    // luminance's half size), every value finite, and searchWindowFits.
    bool accepts(GIMG<float>* const planes[3], std::initializer_list<double> values, bool oneSize = true) const;
    // False before any setup or when the search window exceeds the half
    // size of the luminance (rounded up) in either direction.
    bool searchWindowFits(const GIMG<float>& luma) const;

    // The whole run of the joint driver: the three non-local passes (when
    // strength > 0.009; fineStrength drives the full-size ones), sharpening
    // (sharpenIterations 0: chosen from the sigma), then both smoothings.
    void processJoint(GIMG<float>* planes[3], float gainFloor, float strength, float fineStrength, float rampTop,
                      float localNoise, float chromaWeight, const NLPassBlur& blur, float sharpen,
                      int sharpenIterations, float lumaSmooth, float chromaSmooth);
    // The three non-local passes on the luminance alone.
    void lumaPasses(GIMG<float>& luma, const GIMG<float>& original, float gainFloor, float strength,
                    float rampTop, float localNoise, const NLPassBlur& blur);
    // Lucy-Richardson with sigma sharpen + 0.2; scratch receives the result
    // on the way. sharpenIterations 0: chosen from the sigma.
    void sharpenLuma(GIMG<float>& luma, GIMG<float>& scratch, float sharpen, int sharpenIterations);

    float halfStrengthFactor() const { return highQuality ? 2.0f : 1.75f; }
    float detailStrengthFactor() const { return highQuality ? 1.5f : 1.25f; }

private:
    void halfResolutionPass(GIMG<float>* planes[3], CLapPyramid& pyramid, float gainFloor, float strength,
                            float rampTop, float localNoise, float chromaWeight, const NLPassBlur& blur);
    void halfLumaPass(CLapPyramid& pyramid, float gainFloor, float strength, float rampTop, float localNoise,
                      const NLPassBlur& blur);
    void detailPass(GIMG<float>& luma, CLapPyramid& pyramid, float gainFloor, float strength, float rampTop,
                    float localNoise, const NLPassBlur& blur);
    void guidedPass(GIMG<float>& luma, const GIMG<float>& original, float gainFloor, float strength,
                    float rampTop, float localNoise, const NLPassBlur& blur);
    void smoothLuma(GIMG<float>& luma, float s);
    void smoothChroma(GIMG<float>& c1, GIMG<float>& c2, float s);
};

}  // namespace qv
