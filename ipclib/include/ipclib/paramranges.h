// The range the editor's controls offer for each real parameter (a slider's
// minimum and maximum), and the bounding of a parameter set that comes from
// outside the window: a preset file, a host's recorded step, the channel.
// Such a set may hold anything a double can (1e308, NaN); bounded, it is
// what the sliders can show and what the engine is given.
#pragma once

#include <array>

#include "ipclib/ipcrecords.h"

struct ParamRange {
    double piParam::*field;
    double minimum;
    double maximum;
};

// The sixteen real fields, in record order.
inline constexpr std::array<ParamRange, 16> kParamRanges{{
    {&piParam::tessoraSize, 0.0, 1.0},
    {&piParam::featureBoost, 0.0, 10.0},
    {&piParam::detailsStrength, 0.0, 2.0},
    {&piParam::detailsBoost, 0.2, 5.0},
    {&piParam::detailsSize, 0.0, 1.0},
    {&piParam::removeSmall, 0.0, 0.5},
    {&piParam::removeWeak, 0.0, 1.0},
    {&piParam::brightness, -1.0, 1.0},
    {&piParam::contrast, 0.0, 4.0},
    {&piParam::saturation, 0.0, 4.0},
    {&piParam::saturationBoost, 0.2, 5.0},
    {&piParam::edgeStrength, 0.0, 5.0},
    {&piParam::tessoraEdge, 0.0, 1.0},
    {&piParam::reduceWeak, 0.0, 100.0},
    {&piParam::reduceSmall, 0.0, 1.0},
    {&piParam::fattenEdge, 0.0, 10.0},
}};

constexpr const ParamRange& paramRange(double piParam::*field) {
    for (const ParamRange& r : kParamRanges)
        if (r.field == field) return r;
    throw "not a real field of piParam";
}

// p with every real field within its range: a value beyond a bound takes
// that bound, NaN the field's default. The integer fields stay as they are:
// they are whole numbers already, and the controls show any value of them.
piParam boundedParams(const piParam& p);
