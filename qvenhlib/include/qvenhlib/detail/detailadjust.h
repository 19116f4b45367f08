// The point operations of the multi-scale detail enhancement, on one-plane
// float images in place over their regions of interest.
//
// Every curve step samples its curve at 32 points into the object's table,
// clamps the image to the curve's domain and maps it through the cubic
// look-up of the first 31 points (prim/lut.h: samples at or beyond the 31st
// level are left as they are). One object serves any sequence of steps, one
// step at a time.
//
// An amount counts as zero within [-0.001, 0.001]; detailCurve and
// levelsCurve count only the open (-0.001, 0.001) as zero. A step whose
// amounts are all zero changes nothing.
//
// A step leaves everything as it was for a missing image, one that is not
// usable (entrychecks.h), a second image (v, the G and B planes) smaller
// than the first, or an amount that is not finite.
//
// Curves whose formulas break down are kept finite: toneCurve limits its
// shift h = d b to 0.49 (1 - 2h divides), shadowsHighlights raises its
// amounts to -0.49 (1 / (2 amount + 1) is the exponent), and detailCurve
// runs without its power curve when the knee c times the gain is not
// above 0.
#pragma once

#include "qvutils/img.h"

namespace qv {

class DetailAdjust {
public:
    DetailAdjust();
    ~DetailAdjust();
    DetailAdjust(const DetailAdjust&) = delete;
    DetailAdjust& operator=(const DetailAdjust&) = delete;

    // Gamma from the amount a (scaled by c) and contrast from b (scaled by
    // d) over [1e-9, 1.1]; b <= -0.99 sets the region to 0.5.
    void toneCurve(IMG<float, 1>* image, float a, float b, float c, float d);
    // Compresses the values above 0.75 (h) and lifts those below 0.25 (s)
    // over [-1, 2], then clamps to [0, 1].
    void shadowsHighlights(IMG<float, 1>* image, float s, float h);
    // Signed power curve of shape a and gain b (boosted by k when positive)
    // around the knee c over [lo, hi]; b < -0.99 sets the region to 0.
    void detailCurve(IMG<float, 1>* image, float a, float b, float c, float lo, float hi, float k);
    // Saturation a with shape b on the chroma magnitude, hue turn c
    // (0.785 c radians, wrapped into (-pi, pi]), and a tint of strength d
    // toward hue e (pi e). Without a hue turn the pairs are scaled by the
    // magnitude's change instead of going through polar form and back;
    // with no amount at all they stay as they are.
    void chromaAdjust(IMG<float, 1>* u, IMG<float, 1>* v, float a, float b, float c, float d, float e);
    // Mid spread a, contrast b, low end c and high end d over [-1, 2];
    // b < -0.99 sets the region to 0.5.
    void levelsCurve(IMG<float, 1>* image, float a, float b, float c, float d);
    // Saturation a with shape b and hue turn c (0.5 c of the hue circle) of
    // three R, G, B planes, through hue, lightness and saturation.
    void hlsAdjust(IMG<float, 1>** planes, float a, float b, float c);

    int count = 32;
    float* values;  // the curve's outputs
    float* levels;  // its inputs, ascending

private:
    void applyCurve(IMG<float, 1>* image, float lo, float hi);
    void saturationCurve(IMG<float, 1>* image, float a, float b);
};

// For each scale, (int)(scale 1.25 + 0.49) raised to 1 and lowered to the
// limit; the largest of the three.
int detailLevelCount(int limit, float scale0, float scale1, float scale2);

struct DetailLevels {
    DetailLevels();
    ~DetailLevels();
    int limit;
    float tolerance;
};

}  // namespace qv
