// Discrete cosine transforms of small float blocks.
//
// Layouts: an 8x8 block is 64 contiguous floats, row-major; coefficient
// (v, u) lands at v * 8 + u, u the horizontal frequency. An 8x8x8 stack is
// eight such blocks one after another; coefficient (w, v, u) at
// w * 64 + v * 8 + u, w along the slice axis. A 4x4 block is 16 floats.
//
// Two scalings:
//  - unnormalised (the 8-point kernels and the blocks built from them):
//      X_k = 2 sum_n x_n cos(pi (2n+1) k / 16), every k including 0;
//      x_n = X_0 + 2 sum_{k>0} X_k cos(pi (2n+1) k / 16);
//    a forward and inverse pass multiplies by 16 per axis.
//  - orthonormal (the 4-point kernels and the 8x8x8 pair nDCT/nIDCT):
//      X_k = c_k sum_n x_n cos(pi (2n+1) k / (2N)), c_0 = sqrt(1/N),
//      c_k = sqrt(2/N); the inverse is the transpose.
// Every kernel reads all its inputs before writing, so dst may equal src.
// Nothing is allocated and nothing is checked: pointers are trusted.
#pragma once

#include <cstdint>

namespace qv {

void dct8(float* dst, const float* src);
// Elements src[k * srcStride] to dst[k * dstStride].
void dct8Stride(float* dst, const float* src, std::uint32_t dstStride, std::uint32_t srcStride);
// Every whole 8x8 block of a float image (step in floats): rows from src
// into dst, then columns in place in dst. Columns from 8 * (width / 8) and
// rows from 8 * (height / 8) on are not touched.
void dct8x8Blocks(float* dst, const float* src, std::uint32_t step, int height, int width);
// The column pass alone, src columns into dst columns.
void dct8x8Cols(float* dst, const float* src);
// Unnormalised inverse: rows of src into dst, then columns in place.
void idct8x8(float* dst, const float* src);
// Unnormalised inverse of a stack, in place: each slice, then the slice axis.
void idct8x8x8(float* stack);

// Orthonormal 4-point transform of values[0], values[stride], ..., in place.
void dct4Stride(float* values, int stride);
void dct4x4Cols(float* dst, const float* src);
// Orthonormal 2-D transform in place: rows, then columns.
void dct4x4(float* block);

// Orthonormal 3-D transform of a stack and its inverse, in place: the
// slices through the primitive layer's 8x8 DCT, then the slice axis. A
// stack is far less work than pays for waking threads, so both steps run
// on the calling thread.
void nDCT8x8x8(float* stack);
void nIDCT8x8x8(float* stack);
// The same transforms under the names the loops that transform one stack
// after another call.
void nDCT8x8x8Serial(float* stack);
void nIDCT8x8x8Serial(float* stack);

}  // namespace qv
