/*
 * Turns slider values into pixel lengths on a curve and squares four of the five into areas.
 * tessoraArguments does this through the two helpers and lets the output mode override some
 * strengths; nothing is kept between calls.
 */
#include "engineargs.h"

#include <cmath>
#include <limits>

float relativeSize(float x, float scale, float lin, int power) {
    const float linear = lin * x;
    const float rest = 1.0f - lin;
    const double sum = static_cast<double>(linear) + static_cast<double>(rest) * std::pow(static_cast<double>(x), power);
    return static_cast<float>(static_cast<double>(scale) * sum);
}

std::int32_t truncateToInt32(double v) {
    // Checked before the cast, because converting NaN or an out-of-range double to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

TessoraArgs tessoraArguments(const piParam& p, int fullSide) {
    const float side = static_cast<float>(fullSide);
    const float tenth = 0.1f * side;
    const float t = relativeSize(static_cast<float>(p.tessoraSize), tenth, 0.25f, 4);
    const float d = relativeSize(static_cast<float>(p.detailsSize), tenth, 0.25f, 4);
    // Lin 1 cancels the power term, so this is a plain fraction of d and shrinks with it.
    const float s = relativeSize(static_cast<float>(p.removeSmall), d, 1.0f, 1);
    const float e = relativeSize(static_cast<float>(p.tessoraEdge), tenth, 0.25f, 4);
    const float r = relativeSize(static_cast<float>(p.reduceSmall), 0.5f * side, 0.25f, 4);

    double brightness = p.brightness;
    double contrast = p.contrast;
    double detailsStrength = p.detailsStrength;
    double edgeStrength = p.edgeStrength;
    if (p.outputMode == 1) {  // base layer only
        edgeStrength = 0.0;
    } else if (p.outputMode == 2) {  // edges only, on white or on black
        brightness = p.inverseEdgeColor != 0 ? -1.0 : 1.0;
        contrast = 0.0;
        detailsStrength = 0.0;
    }

    TessoraArgs a{};
    a.colorspace = p.colorspace;
    // Two settings share one number: edgeType 2 with inverseEdgeColor 1 gives 1002. The sum is
    // formed in 64 bits so it can't overflow before narrowing.
    a.edgeMode = static_cast<std::int32_t>(std::int64_t{p.edgeType} + 1000 * std::int64_t{p.inverseEdgeColor});
    a.reduceWeak = truncateToInt32(p.reduceWeak);
    a.featureBoost = static_cast<float>(p.featureBoost);
    a.tessoraArea = t * t;
    a.contrast = static_cast<float>(contrast);
    a.brightness = static_cast<float>(brightness);
    a.saturation = static_cast<float>(p.saturation);
    a.invSaturationBoost = static_cast<float>(1.0 / p.saturationBoost);
    a.detailsStrength = static_cast<float>(detailsStrength);
    a.invDetailsBoost = static_cast<float>(1.0 / p.detailsBoost);
    a.detailsArea = d * d;
    a.removeSmallArea = s * s;
    a.removeWeak = static_cast<float>(p.removeWeak);
    a.edgeArea = e * e;
    a.edgeStrength = static_cast<float>(edgeStrength);
    a.reduceSmallSize = r;
    a.fattenEdge = static_cast<float>(p.fattenEdge);
    return a;
}
