// Field deinterlace drivers: five consecutive interlaced frames in, the
// middle frame deinterlaced out. One field of the middle frame (the current
// field) is kept; the other is made anew by a field kernel (sr_di_v3.h) from
// the current field and the eight fields around it in time.
//
// Field selectors: 0 the top field (frame rows 0, 2, 4, ...), 1 the bottom
// field (rows 1, 3, 5, ...), 2 the top field one line down (rows 2, 4, ...),
// whose row y lies between rows y and y + 1 of the bottom field. Field row
// r of selector s is frame row s + 2r.
//
// currentIsTop != 0: the current field is the top field of frame 2 and the
// bottom rows are made; else the other way round. topFieldFirst != 0: in
// every frame the top field is the earlier one in time. The nine fields
// around the current one are taken by fieldArrangement().
//
// Tiled drivers cut every field as a window of (W + 76) x Hf with
// Hf = H / 2 + 76 rounded up to even, origin column x0 - 38 and frame row
// y0 - 76, so the tile sits at (38, 38) of every window; window pixels
// outside the frame repeat the nearest frame pixel of the field. Whole-frame
// drivers take fields of fw x fh / 2.
//
// Rows written: pairs (current row y0 + parity + 2i, made row y0 + parity +
// 2i + 1) for i < H / 2, only while the made row is at most fh - 2 (or the
// one pair of a tile two rows above the bottom): rows the drivers do not
// write keep the destination's content.
//
// Four-sample frames are xRGB (RedAt 1) or RGBx (RedAt 0), see frameconv.h.
// All drivers return 1, or 0 with nothing written for frames or a
// destination refused as the frame conversions refuse theirs (frameconv.h),
// ImageBuf frames without samples or of other sizes, a tile whose corner
// lies outside the frame or whose size is not positive, and (C-style
// drivers) settings that are not finite; allocations failing throw
// qv::MemoryException. The window and merge routines touch nothing for a
// frame refused so, a selector other than 0..2, a parity other than 0 and 1
// or a block whose columns leave the frame.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// The nine fields around the current one: {frame, selector} of current,
// prev1..prev4, next1..next4 (in that order) by the two field flags.
struct FieldRef {
    int frame, selector;
};
void fieldArrangement(int currentIsTop, int topFieldFirst, FieldRef out[9]);

// ---- drivers ----

template <int RedAt = 1>
int deinterlaceFields_8u(const unsigned char* const frames[5], const int strides[5], int frameCount,
                         unsigned char* dst, int dstStride, int fw, int fh, int x0, int y0, int tileW, int tileH,
                         int currentIsTop, int topFieldFirst, int slotCount, int showWeights, float strength,
                         float baseWeight, float balance);
int deinterlaceFrame_8u(ImageBuf<unsigned char>* const frames[], int frameCount, ImageBuf<unsigned char>* dst,
                        int x0, int y0, int tileW, int tileH, int currentIsTop, int topFieldFirst, int slotCount,
                        float strength, float baseWeight, float balance);
int deinterlaceFrame_16s(ImageBuf<short>* const frames[], int frameCount, ImageBuf<short>* dst, int x0, int y0,
                         int tileW, int tileH, int currentIsTop, int topFieldFirst, int slotCount, float strength,
                         float baseWeight, float balance);
// Packed RGB frames (rows of 3 * fw bytes); frames[2] receives the result.
int deinterlaceFieldsTile_8u(unsigned char* const frames[5], int fw, int fh, int currentIsTop, int topFieldFirst,
                             int slotCount, float strength, float baseWeight, float chromaWeight, float balance,
                             const float noiseLevels[2], int showWeights);
int deinterlaceFields9_8u(unsigned char* const frames[5], int fw, int fh, int currentIsTop, int topFieldFirst,
                          int showConfidence, float missingStrength, float ownStrength, int slotCount);

// ---- field windows ----

// A window of dst's size (height in field rows) whose origin is column x
// and frame row y + selector, every second frame row, outside repeated.
// Luma: 0.257 R + 0.504 G + 0.098 B rounded, plus 16 (prim/colour.h).
template <int RedAt = 1>
void extractFieldWindowLuma_8u_AC4C1(const unsigned char* data, int stride, int fw, int fh, int x, int y,
                                     int selector, ImageBuf<unsigned char>& dst);
template <int RedAt = 1>
void extractFieldWindowYCbCr_8u_AC4P3(const unsigned char* data, int stride, int fw, int fh, int x, int y,
                                      int selector, ImageBuf3<unsigned char>& ycbcr,
                                      ImageBuf3<unsigned char>& rgbScratch);
void extractFieldWindow_8u_C1(const unsigned char* data, int stride, int fw, int fh, int x, int y, int selector,
                              ImageBuf<unsigned char>& dst);
void extractFieldWindow_16s_C1(const short* data, int stride, int fw, int fh, int x, int y, int selector,
                               ImageBuf<short>& dst);

// The W x (H / 2) block at (mx, my) of both windows into the row pairs
// above, columns x0 .. x0 + W - 1; YCbCr converted to RGB when convert != 0
// (through the scratch at the same offset), else written as it is.
template <int RedAt = 1>
void mergeFieldWindowsYCbCr_8u_P3AC4(ImageBuf3<unsigned char>& current, ImageBuf3<unsigned char>& interpolated,
                                     int mx, int my, unsigned char* dst, int dstStride, int fw, int fh, int x0,
                                     int y0, int W, int H, int parity, int convert,
                                     ImageBuf3<unsigned char>& scratch);
void mergeFieldWindows_8u_C1(ImageBuf<unsigned char>& current, ImageBuf<unsigned char>& interpolated, int mx,
                             int my, unsigned char* data, int stride, int fw, int fh, int x0, int y0, int W, int H,
                             int parity);
void mergeFieldWindows_16s_C1(ImageBuf<short>& current, ImageBuf<short>& interpolated, int mx, int my, short* data,
                              int stride, int fw, int fh, int x0, int y0, int W, int H, int parity);

// Whole fields of packed RGB frames: rows selector + 2i inside the frame
// into Y, Cb, Cr of dst's size; a field row below the frame (the last row
// of selector 2 when fh is even) repeats the field's last row inside it.
void extractFieldYCbCr_8u_C3P3(const unsigned char* data, int fw, int fh, int selector,
                               ImageBuf3<unsigned char>& ycbcr, ImageBuf3<unsigned char>& rgbScratch);
// Both fields back into rows parity + 2i (current) and parity + 2i + 1
// (interpolated) while inside the frame and i below the field height.
void mergeFieldsYCbCr_8u_P3C3(ImageBuf3<unsigned char>& current, ImageBuf3<unsigned char>& interpolated,
                              unsigned char* data, int fw, int fh, int parity, int convert,
                              ImageBuf3<unsigned char>& scratch);

}  // namespace zazor
