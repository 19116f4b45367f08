// The effect parameters turned into the engine's arguments. Sizes are
// lengths in pixels of the full image (its larger side), whatever region and
// reduction is processed: the engine divides them by its reduction factor.
#pragma once

#include <cstdint>

#include "ipclib/ipcrecords.h"

// scale * (lin * x + (1 - lin) * x^power): a slider value 0..1 as a length.
// lin * x and 1 - lin in single precision, the power and the sum in double,
// the result rounded to single precision.
float relativeSize(float x, float scale, float lin, int power);

// The engine's arguments after its processing record and reserved word, in
// the engine's order.
struct TessoraArgs {
    std::int32_t colorspace;
    std::int32_t edgeMode;
    std::int32_t reduceWeak;
    float featureBoost;
    float tessoraArea;
    float contrast;
    float brightness;
    float saturation;
    float invSaturationBoost;
    float detailsStrength;
    float invDetailsBoost;
    float detailsArea;
    float removeSmallArea;
    float removeWeak;
    float edgeArea;
    float edgeStrength;
    float reduceSmallSize;
    float fattenEdge;
};

// fullSide: the larger side of the full image in pixels.
TessoraArgs tessoraArguments(const piParam& p, int fullSide);

// A double to int32 toward zero, saturated; NaN gives 0.
std::int32_t truncateToInt32(double v);
