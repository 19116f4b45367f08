// Preview auto-level: brightening an 8-bit RGB image (three samples a pixel,
// red first, rows `step` bytes apart) in place towards a wanted level, or
// replacing it by one colour component shown as grey with its contrast
// raised.
//
// Brightening step: m = the largest channel mean + 0.0001, g = target / m;
// when g is above 1, every sample is multiplied by k / 8 with
// k = min(trunc(8 g), 250), rounded halves to even and saturated at 255.
// Gains below 1.125 (k = 8) thus leave the image as it is.
//
// Chroma stretch of a plane P (target at least 1): s = the spread of P
// around 128, g = target / (s + 1); when g is above 1.12, with
// h = min(trunc(8 g), 120), P = (P - (128 - 1024 / h)) saturated at 0, then
// times h / 8 rounded and saturated: deviations from neutral grow by about
// h / 8.
//
// Modes of the component functions: 0 brighten only; 1 luma (Y or G) as
// grey, brightened; 2 chroma: luma set to 128, the two chroma planes
// stretched together, back to RGB through BT.601; 3 and 4 the first or
// second chroma plane stretched and shown as grey.
//
// Answers: 1 done, 0 for an argument outside its range, a target that is
// not finite, missing pixels, a row step shorter than a row (or a row beyond
// 32-bit byte counts); the image is then untouched.
// A working plane that cannot be allocated raises the image allocation
// codes (102, 112, 113) before the image is changed. Empty sizes change
// nothing.
#pragma once

#include <cstdint>

#include "prim/core.h"

namespace qv {

// The brightening step alone; 1 or a refusal (the sums of a huge image may still fail
// to allocate: the allocator's out-of-memory error).
int previewAutoLevel(std::uint8_t* data, int step, int width, int height, float target);

// channel 0 none, 1 red, 2 green, 3 blue: copied into the other two samples
// first; then the brightening step when target is above 1.
int _qvRGBAutoLevel(std::uint8_t* data, int step, int width, int height, int channel, int target);

// Components Y, Cb, Cr (BT.601 video range, prim/colour.h).
int rgbToYCbCrAutoLevel(std::uint8_t* data, int step, int width, int height, int mode, int target);

// Components G, Db = (B - G) / 2 + 128, Dr = (R - G) / 2 + 128, halves
// truncated toward zero; mode 2 goes back through the YCbCr conversion.
int _qvRGB2GDbDrAutoLevel(std::uint8_t* data, int step, int width, int height, int mode, int target);

// Spread: the larger of the means of (P - 128) and (128 - P), each
// saturated at 0. 0 when target is below 1.
int _qvChromaAutoLevel(std::uint8_t* plane, int step, prim::Size size, int target);
// Spread: the larger of the means of (P1 - 128) and (P2 - 128), saturated
// at 0; one gain for both planes. 0 when target is below 1.
int _qvChromaPairAutoLevel(std::uint8_t* plane1, std::uint8_t* plane2, int step, prim::Size size, int target);

}  // namespace qv
