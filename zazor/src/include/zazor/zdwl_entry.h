// Entry points of the oriented edge filters on a region of a caller's pixel
// buffer. Each copies the region with a margin m on every side (the block,
// (w + 2m) x (h + 2m) pixels) into work images of its own, runs one core of
// zdwl_1s.h and writes the whole block, margins included, back in place
// (zdwlDenoise_RGB: only the region, into a second buffer).
//
// Buffers: rows of W samples (one plane) or 3 W samples (interleaved
// three-channel), no gaps; is16 nonzero means 16-bit samples, else 8-bit.
// Block addressing differs and is part of the interface: zdwlEdge_C1 and
// zdwlFilter_C1 take `data` as the block's first pixel (column x - m, row
// y - m of the buffer; x, y, W and H only serve the margin test), while
// zdwlFilter_C3 and zdwlEnhance_16s_P3 take it as the buffer's first pixel.
//
// 8-bit samples: zdwlFilter_C1/C3 work on them times 64 (thresholds too)
// and divide by 64 with rounding on the way out; zdwlEdge_C1 and
// zdwlEnhance_16s_P3 work on them as they are. Results are narrowed with
// saturation to 0..255.
//
// Results: 0 when a margin is short, or for a null buffer, one whose bytes
// leave the int range, an orientation count other than 4 and 8, or a
// setting (the arrays' values included) that is not a finite number, all
// before anything is allocated or written;
// otherwise the core's result, and a core's refusal still writes the block
// back (for 8-bit filters unchanged). A failed work image throws
// qv::MemoryException; the field buffer of zdwlEnhance_16u_C3 throws the
// plain int 402. Stateless; the cores run threads of their own.
#pragma once

namespace zazor {

// m = 8. weighted: zdwledge_16s_C1IR, else zdwlEdgeCore_16s_C1 (slope 3,
// upper = gain). strength above 1.1 (as double) then runs the edge
// enhancer with sigmas 0.75 sigma, eps 0.05.
int zdwlEdge_C1(int is16, void* data, int W, int H, int x, int y, float threshold, float gain, float mix, float lower,
                float strength, int w, int h, int medianType, const float* sigma, int orientations, int weighted,
                const float* orientationWeight);

// m = 12; the multi-scale cores. threshold: 4 values (C1) or 12 (C3, three
// a scale), slope the same layout, upper one a scale.
int zdwlFilter_C1(int is16, void* data, int W, int H, int x, int y, float lower, int w, int h, int medianType,
                  const float* threshold, const float* slope, const float* upper, int orientations, int scales);
int zdwlFilter_C3(int is16, void* data, int W, int H, int x, int y, float lower, int w, int h, int medianType,
                  const float* threshold, const float* slope, const float* upper, int orientations, int scales);

// Four samples a pixel (mode 1: 16-bit, 0: 8-bit, else refused), channels
// 1, 2, 3 denoised by zdwldn4scale_32fRGB_P3IR over the region with a
// 20-pixel margin, the margin replicated where it leaves the image; the
// region, clipped to the image, is written to dst (may be src). Refused
// (0, dst untouched): x > width, y > height, w or h not above 0, a block
// that does not overlap the image, a null buffer, another mode. Else 1.
int zdwlDenoise_RGB(int mode, const void* src, int srcStep, int width, int height, int x, float lower, int y, int w,
                    int h, void* dst, int dstStep, const float* threshold, const float* slope, const float* upper,
                    int orientations, int scales);

// m = 8 on interleaved RGB (16-bit on 0..32767). flags: 1 work in luma and
// chroma, 2 (with 1) write luma and offset chroma back, 4 run the edge and
// chroma stages; without 4 the block is converted there and back and the
// result is 0.
int zdwlEnhance_16s_P3(int is16, void* data, int W, int H, int x, int y, float threshold, float gain, float mix,
                       float lower, float chromaAmount, float chromaCoring, float chromaBaseAmount, float chromaScale,
                       int w, int h, int medianType, const float* sigma, int orientations, int flags,
                       const float* chromaSigma, float strength, int weighted, const float* orientationWeight);

// zdwlEnhance_16s_P3 on the whole frame (fieldMode 0) or on each field in
// turn (rows of one parity, region row y / 2 and height h / 2); an odd
// last row is left alone. Field mode returns 1 (0 for a request refused as
// above).
int zdwlEnhance_16u_C3(int is16, void* data, int W, int H, int x, int y, float threshold, float gain, float mix,
                       float lower, float chromaAmount, float chromaCoring, float chromaBaseAmount, float chromaScale,
                       int w, int h, int medianType, const float* sigma, int orientations, int flags,
                       const float* chromaSigma, float strength, int fieldMode, int weighted,
                       const float* orientationWeight);

}  // namespace zazor
