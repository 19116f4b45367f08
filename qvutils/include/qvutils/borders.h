// Border repairs after interior-only filters, border band copies and
// fills, padding by replication, and three small 8-bit rasterisers.
//
// Argument order differs by overload on purpose: raw buffers take
// (top, bottom, left, right), images take (left, top, right, bottom) and
// work on their region of interest. Widths of 0 or less do nothing. Callers
// keep top + bottom < height and left + right < width.
#pragma once

#include "prim/core.h"
#include "qvutils/img.h"

namespace qv {

void replicateBorder(float* data, int step, prim::Size size, int top, int bottom, int left, int right);
void replicateBorder(unsigned char* data, int step, prim::Size size, int top, int bottom, int left, int right);
// Three interleaved 8-bit channels a pixel.
void replicateBorderC3(unsigned char* data, int step, prim::Size size, int top, int bottom, int left, int right);

void replicateBorder(IMG<float, 1>* img, int left, int top, int right, int bottom);
void replicateBorder(IMG<float, 3>* img, int left, int top, int right, int bottom);
void replicateBorder(IMG<short, 1>* img, int left, int top, int right, int bottom);
void replicateBorder(IMG<unsigned short, 1>* img, int left, int top, int right, int bottom);
void replicateBorder(IMG<unsigned char, 1>* img, int left, int top, int right, int bottom);

void copyBorder(IMG<float, 1>* src, IMG<float, 1>* dst, int top, int bottom, int left, int right);
void copyBorder(IMG<short, 1>* src, IMG<short, 1>* dst, int side, int topBottom);
void copyBorder(IMG<unsigned char, 1>* src, IMG<unsigned char, 1>* dst, int side, int topBottom);
void copyBorder(IMG<unsigned short, 1>* src, IMG<unsigned short, 1>* dst, int side, int topBottom);
void copyBorder(const short* src, int srcStep, short* dst, int dstStep, prim::Size size, int side, int topBottom);

void fillBorder(IMG<unsigned char, 1>* img, unsigned char value, int side, int topBottom);

int padReplicate_32f(IMG<float, 1>* src, IMG<float, 1>* dst);

int fillSpan_8u(unsigned char* buf, int step, int width, int height, int x0, int x1, int y, unsigned char value);
int fillDisc_8u(unsigned char* buf, int step, int width, int height, int cx, int cy, int radius,
                unsigned char value);
int drawThickLine_8u(unsigned char* buf, int step, int width, int height, int x0, int y0, int x1, int y1,
                     int radius, unsigned char value);

}  // namespace qv
