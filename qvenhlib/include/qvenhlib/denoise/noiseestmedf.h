// Noise level of one float plane (values in -1..1, nominally 0..1) from the
// residual of a small median filter.
//
// The plane is taken to 16 bits (x 32767), median filtered with a cross,
// and the absolute residual is median filtered again with the 5 x 5 cross.
// Over the pixels whose median level lies between a dark limit and the
// bright limit, the chosen quantile of that smoothed residual, x 1.54, is
// the noise in plane units. estimate() measures with the 3 x 3 and the
// 5 x 5 cross and turns the ratio of the two into a correction factor.
//
// The plane is only read: the 16-bit samples are scaled on the fly, which
// gives the samples that scaling the plane in place would, so other readers
// may share it. The three 16-bit work images are kept between measurements
// of planes of one size. Image creation raises 112, 113 or 102; a work
// image whose guard row changed raises 103 when it is released.
#pragma once

#include "qvutils/img.h"

namespace qv {

class CNoiseEstbyMedf {
public:
    CNoiseEstbyMedf() = default;
    ~CNoiseEstbyMedf();
    CNoiseEstbyMedf(const CNoiseEstbyMedf&) = delete;
    CNoiseEstbyMedf& operator=(const CNoiseEstbyMedf&) = delete;

    // out[0] = the 5 x 5 measurement b, out[1] = the factor of a / (b + 1e-8)
    // with a the 3 x 3 measurement. Returns 1; the median size stays 5. 0,
    // writing nothing, without `out`, for a plane that is not usable as a
    // whole image (entrychecks.h) or when settingsUsable() is false.
    int estimate(GIMG<float>& plane, float out[2]);
    // The measurement with the current median size, also kept in `noise`;
    // -1.0 when the size is neither 3 nor 5, the plane is smaller than 5 x 5
    // or not usable as a whole image, or settingsUsable() is false. Never
    // below 0.5 / 32767 x 1.54 otherwise; about 1.54 when every pixel is
    // masked out.
    float estNoise(GIMG<float>& plane);
    // The smallest mean absolute difference of 16 x 16 blocks of the signed
    // residual two pixels apart diagonally, over mid-level blocks, x 1.09;
    // 1e-5 when no block fits (a plane of 36 x 36 or less); -1.0 for a plane
    // smaller than 5 x 5 or not usable as a whole image. Also kept in
    // `noise`.
    float estNoiseMinBlock(GIMG<float>& plane);
    // Whether the fractions and the bright factor are finite.
    bool settingsUsable() const;
    // Keeps the work images when they have this size, else makes new ones.
    void allocate(int width, int height);

    // The correction factor of a ratio of the 3 x 3 to the 5 x 5
    // measurement: 0 above the table, 1.5 at or below its end, linear
    // between its points (0.5 on the first step).
    static float noiseFactor(float ratio);

    GIMG<short>* workA = nullptr;  // converted plane, later the smoothed residual
    GIMG<short>* workB = nullptr;  // median image, later the absolute residual
    GIMG<short>* workG = nullptr;  // copy of the median image (tone masks)
    float minimum = 0.0f;          // smallest converted sample / 32767
    float meanLevel = 0.0f;        // mean of the median image / 32767
    float noise = 0.0f;            // the last measurement
    int medianSize = 5;            // 3 or 5: the cross of the first median
    float histogramFraction = 0.5f;
    float darkFraction = 0.1f;
    float brightFactor = 1.0f;

private:
    enum class Rounding { Zero, Near };
    // Steps shared by both measurements: A = the scaled plane, minimum,
    // B = A with its interior cross-median filtered, G = B, mean level.
    void medianImages(const GIMG<float>& plane, Rounding rounding, int crossSize);
    void releaseWork();
};

}  // namespace qv
