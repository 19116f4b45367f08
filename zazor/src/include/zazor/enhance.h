// The enhancement drivers: the edge enhancer run on whole pictures.
//
// enhancePlanes_32f is a fixed pipeline on three float planes (a luma-like
// plane 0, chroma-like planes 1 and 2): luma sharpening with the record's
// enhancer (only when gainOffset or gain is above 1 or a sigma above 0.45),
// a chroma blur (a chroma sigma above 0.4), a chroma shift (clamped to
// -7..7 and written back; positive moves right and down, the uncovered
// strip repeats the edge) and a luma-guided chroma refinement (a refinement
// sigma above 0.4). The drivers convert a pixel buffer into three planes,
// fill the record from their arguments and convert back.
//
// The common parameter list of the pipeline drivers: gainOffset, eps,
// sigmaX, sigmaY, gain, chromaSigmaX, chromaSigmaY, chromaShiftX,
// chromaShiftY, refineSigmaX, refineSigmaY, refineThreshold. Strides are in
// bytes. Every driver on a caller's buffer refuses (0, nothing written) a
// null buffer, a side that is not positive, a step shorter than a row, a
// buffer whose bytes leave the int range, a channel count or type it does
// not take, and settings that are not finite numbers (also as floats).
// Pictures smaller than 3 x 3 keep their luma (the enhancer has no
// neighbourhood there). A failed plane allocation throws
// qv::MemoryException. Nothing here runs threads of its own beyond the
// row-parallel plane operations, whose results do not depend on the thread
// count.
#pragma once

#include <cstdint>

#include "zazor/enhedge.h"
#include "zazor/imagebuf.h"

namespace zazor {

struct EnhanceParams {
    EnhanceParams() : edge(1.5f, 1.5f, 0.01f, 1.0, 1.0) {}
    EnhEdge edge;
    float refineSigmaX = 0.0f;
    float refineSigmaY = 0.0f;
    float refineThreshold = 0.0f;
    float chromaSigmaX = 0.0f;
    float chromaSigmaY = 0.0f;
    int chromaShiftX = 0;
    int chromaShiftY = 0;
};

// In place on the three planes (all of plane 0's size; planes of another
// size, and settings that are not finite, are refused with 0). Returns 1.
int enhancePlanes_32f(EnhanceParams& p, ImageBuf<float>& plane0, ImageBuf<float>& plane1, ImageBuf<float>& plane2);

// Each chroma pixel takes the chroma of the neighbour within the radii
// min(trunc(refine[0 or 1] + 0.4), 6) whose blurred luma (refine[0],
// refine[1]) best matches its own luma, farther offsets penalised by up to
// 30 %, ties to the earlier offset (rows, then columns, from -r); where the
// luma is flat (|blurred - luma| below refine[2]) it keeps its own. The
// frame outside the radii keeps its chroma. out1 and out2 are brought to
// the luma's size; chroma planes of another size are refused with 0.
int refineChroma_32f(const float refine[3], const ImageBuf<float>& luma, const ImageBuf<float>& chroma1,
                     const ImageBuf<float>& chroma2, ImageBuf<float>& out1, ImageBuf<float>& out2);

// Three 8-bit samples a pixel, pixelStride bytes apart; samples x
// 0.0039200312 in, x 255.1 truncated and limited to 0..255 out.
int enhanceImage_8u(unsigned char* data, int pixelStride, int rowStride, int width, int height, double gainOffset,
                    double eps, double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY,
                    int chromaShiftX, int chromaShiftY, double refineSigmaX, double refineSigmaY,
                    double refineThreshold);
// Three signed 16-bit samples a pixel; x 2^-16 in, x 65536 truncated and
// limited to -32767..32767 out.
int enhanceImage_16s(short* data, int rowStride, int width, int height, double gainOffset, double eps, double sigmaX,
                     double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                     int chromaShiftY, double refineSigmaX, double refineSigmaY, double refineThreshold);
// Three signed 64-bit samples a pixel, planes with an 8-pixel replicated
// frame; x 2^-16 in, x 65536 truncated out, limited to the 64-bit range
// (NaN gives 0).
int enhanceImage_64s(std::int64_t* data, int rowStride, int width, int height, double gainOffset, double eps,
                     double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY,
                     int chromaShiftX, int chromaShiftY, double refineSigmaX, double refineSigmaY,
                     double refineThreshold);
// Four samples a pixel (type 0: 8-bit, 1: 16-bit unsigned on 0..32768);
// samples 1, 2, 3 are enhanced, sample 0 is never touched. Planes with an
// 8-pixel replicated frame; x 1/255 or 2^-15 in, back rounded to nearest
// and saturated (16-bit results above 32768 become 32768). Another type:
// 0, nothing written.
int enhanceImage_C4(int type, void* data, int rowStride, int width, int height, double gainOffset, double eps,
                    double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY,
                    int chromaShiftX, int chromaShiftY, double refineSigmaX, double refineSigmaY,
                    double refineThreshold);
// Three RGB samples a pixel (is16: 16-bit unsigned, x 1/32768; else 8-bit,
// x 1/256), enhanced as float YUV; back truncated and limited to 0..32767
// or 0..255.
int enhanceImageRGB_C3(int is16, void* data, int rowStride, int width, int height, double gainOffset, double eps,
                       double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY,
                       int chromaShiftX, int chromaShiftY, double refineSigmaX, double refineSigmaY,
                       double refineThreshold);
// Channel 0 of 1, 3 or 4 channels (type 0: 8-bit, 1: 16-bit unsigned)
// sharpened by the enhancer alone, through a plane with an 8-pixel
// replicated frame; back rounded to nearest and saturated (16-bit above
// 32768 becomes 32768). Another type or channel count: 0, nothing written.
int enhanceFirstChannel_Cn(int type, void* data, int channels, int rowStride, int width, int height,
                           double gainOffset, double eps, double sigmaX, double sigmaY, double gain);

// In place on three 8-bit samples a pixel, with the primitive layer's
// offset-chroma YUV. Return 1 (0 for a refused buffer).
int convertRGBToYUV_8u_C3IR(unsigned char* data, int rowStride, int width, int height);
int convertYUVToRGB_8u_C3IR(unsigned char* data, int rowStride, int width, int height);

// In 16-bit steps: channel 0 unchanged, channel 1 = (c1 trunc(32 a) +
// trunc(4096 a)) / 32, channel 2 = (c2 trunc(32 b) + trunc(4096 a)) / 32,
// products saturated to 16 bits, quotients rounded (halves to even) and
// saturated to 0..255. So channel 1 is about a (c1 + 128) and channel 2
// about b c2 + 128 a. Returns 1 (0 for a refused buffer or a factor that is
// not finite).
int scaleChroma_8u_C3IR(unsigned char* data, int rowStride, int width, int height, float a, float b);

}  // namespace zazor
