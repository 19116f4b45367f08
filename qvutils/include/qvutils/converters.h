// Bit-depth and colour-space converters for images held as three signed
// 16-bit planes.
//
// Planes: an array of three one-plane images (Y, U, V or R, G, B), each used
// at its region origin and row step; the size processed comes from plane
// 0's region. An interleaved image larger than that region is limited to
// it; a smaller one sits centred in every plane (offsets (W - w) / 2 and
// (H - h) / 2, rounded down). Steps are in bytes.
//
// Colour: analogue YUV with BT.601 luma weights and fixed coefficients,
//   Y = (0.299 R + 0.587 G) + 0.114 B, U = 0.492 (B - Y), V = 0.877 (R - Y),
//   R = Y + 1.14 V, G = Y - 0.394 U - 0.581 V, B = Y + 2.032 U,
// in single precision, results truncated toward zero (and saturated to the
// 16-bit range). 8-bit data live in the planes times 128; 16-bit data as
// they are, limited to 0..32767 where a limit applies.
//
// Each converter runs one parallel loop over rows (on the calling thread
// when called inside a parallel loop) and returns 1.
#pragma once

#include <cstdint>

#include "prim/core.h"
#include "qvutils/img.h"

namespace qv {

// Every 16-bit sample of the region in place: sample + 0x8000 modulo 2^16,
// which turns signed samples into unsigned ones and back.
int qvIppi16sTo16u(void* data, int step, const prim::Size& size);
int qvIppi16uTo16s(void* data, int step, const prim::Size& size);

// Interleaved RGB to Y, U, V planes, centred; the margins of the planes
// repeat the converted block's nearest row and column. 8-bit samples land on
// the 8-bit scale (times 128), signed 16-bit samples unscaled.
int qvRGBToYUV(const std::uint8_t* src, int srcStep, int width, int height, GIMG<short>* const planes[3]);
int qvRGBToYUV(const std::int16_t* src, int srcStep, int width, int height, GIMG<short>* const planes[3]);
// The centred block of Y, U, V planes to interleaved RGB, limited to 0..255
// or 0..32767.
int qvYUVToRGB(GIMG<short>* const planes[3], std::uint8_t* dst, int dstStep, int width, int height);
int qvYUVToRGB(GIMG<short>* const planes[3], std::int16_t* dst, int dstStep, int width, int height);

// In place over plane 0's region size: R, G, B to Y, U, V and back (the way
// back limited to 0..32767).
int qvP3RGB2YUV(GIMG<short>* const planes[3]);
int qvP3YUV2RGB(GIMG<short>* const planes[3]);

// Host RGB pixels (8-bit, or 16-bit on the 0..32768 scale when is16 is not
// 0) to three 15-bit planes, centred, and back. 8-bit samples are shifted
// left by 7, 16-bit ones limited to 32767; on the way back negative plane
// values give 0 and 8-bit samples are the value shifted right by 7. The
// margins are neither read nor written.
int qvRGBPSToP3(int is16, const void* src, int srcStep, int width, int height, GIMG<short>* const planes[3]);
int qvRGBP3ToPS(GIMG<short>* const planes[3], int is16, void* dst, int dstStep, int width, int height);

// Standard deviations of independent R, G, B noise to those of Y, U, V
// (three floats each), and back (the inverse of the squared matrix,
// negative variances taken as 0).
void rgbNoiseToYuvNoise(const float* rgb, float* yuv);
void yuvNoiseToRgbNoise(const float* yuv, float* rgb);

// Cap the thread count of the calling thread's parallel loops at n (at least
// 1), saving the current count; restoreThreadCount puts the saved count back
// (4 before any limit). Meant for one controlling thread.
void limitThreadCount(int n);
void restoreThreadCount();

}  // namespace qv
