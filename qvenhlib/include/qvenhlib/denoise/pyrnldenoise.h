// Multi-scale non-local denoising of an interleaved RGB float image.
//
// Each colour channel becomes a Laplacian pyramid and the luminance a
// Gaussian one; every detail level of the three channels is denoised by a
// CNLImDenoise matched on the luminance level of the same scale, with the
// block geometry and group size of that level, and the pyramids are
// collapsed back into the image. The coarsest level is not denoised.
// estimateLevelNoise measures the noise of every level of the colour
// pyramids over mid-tone pixels; it also guards a run against an image too
// small for the chosen depth.
//
// All fields are public parameters and results; every table entry holds a
// defined value from construction. Failures raised by the pyramids and the
// denoiser pass through (102, 112, 113, 103, 106, 107, 111).
#pragma once

#include "qvenhlib/denoise/lappyramid.h"
#include "qvutils/img.h"

namespace qv {

class CPyrNLDenoise {
public:
    // Levels whose per-level tables the constructor fills with tuned values.
    static constexpr int kTunedLevels = 4;
    // Levels the noise measurement has offsets for (0 .. 5).
    static constexpr int kMeasuredLevels = 5;

    CPyrNLDenoise();
    ~CPyrNLDenoise();
    CPyrNLDenoise(const CPyrNLDenoise&) = delete;
    CPyrNLDenoise& operator=(const CPyrNLDenoise&) = delete;

    // Builds the four pyramids of the image and measures the level noise.
    // 0; 4, with nothing changed, for a level count outside 1..5 or an image
    // that is not usable (entrychecks.h).
    int analyse(IMG3<float>& image);
    // 1 when every level's noise was measured; 0 when a level is too small
    // for its margin (the measurement stops there), the level count is
    // outside 1..5 or the pyramids are not built.
    int estimateLevelNoise();
    // Denoises the image in place. 0 when done or when all three channel
    // switches (factors 2, 3, 4) are below 0.1; 4 for a level count outside
    // 1..4, a pyramid level smaller than its search window, an image that
    // is not usable (entrychecks.h) or a tone, factor or gain that is not
    // finite; 7 when
    // measure is set and the measurement refuses. Every refusal leaves the
    // image as it was.
    int denoise(IMG3<float>& image, bool measure);

    CLapPyramid* pyramids[4];  // red, green, blue (Laplacian), luminance (Gaussian)
    float upperTone = 0.95f;
    float lowerTone = 0.05f;
    int levels = 3;
    int groupCode[8];
    int exclusionRadius[8];
    int block[8];
    int step[8];
    int window[8];
    float factors[5] = {2.0f, 3.0f, 1.6f, 1.3f, 1.6f};  // 2, 3, 4: channel switches
    float levelFactor[8];
    float detailGain[8];
    float levelNoise[3][8];  // per channel and level

private:
    void buildPyramids(IMG3<float>& image, GIMG<float>& work);
    bool levelsFit(int width, int height) const;
    bool measureLevel(int channel, int level, int margin);
};

}  // namespace qv
