// "I Feel Lucky!": a random parameter set. For most parameters a coin decides
// whether the value comes from the range above or below the parameter's
// default, so both halves are equally likely however wide they are. Every
// field consumes exactly two draws, the coin first; the output mode is kept.
#pragma once

#include <functional>

#include "ipclib/ipcrecords.h"

// One draw, a double in [0, 1].
using RandomDraw = std::function<double()>;

// Overwrites nineteen of the twenty fields of p (all but outputMode) with
// values from 38 draws. Doubles keep two decimals, trunc(100 v + 0.5) / 100;
// the integers are cut from that toward zero.
void drawRandomParams(piParam& p, const RandomDraw& draw);

// The standard generator, reseeded from the clock's milliseconds (0..999):
// rand() / 2147483647.0. Two calls within the same millisecond part give the
// same sequence.
RandomDraw clockSeededDraw();
