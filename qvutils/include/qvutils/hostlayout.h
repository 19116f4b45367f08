// Host pixel layouts and the converters between host buffers and the
// engine's float images (1.0 = full scale).
//
// Layout codes: 1 RGB 8-bit, 3 RGB 16-bit, 5 / 6 four samples a pixel with
// red, green, blue in samples 1..3 (sample 0 never read or written), 7 grey
// 8-bit, 8 grey 16-bit. 16-bit host samples use 0..32768 as full scale; the
// engine never writes a 16-bit sample above 32768.
//
// Host to float: v -> v * s (+ 0.49 * s where the converter reads with the
// offset), s = 1/256 or 1/32768. Float to host: the source is multiplied in
// place by 1/s (it keeps the scaled values), rounded halves to even and
// saturated. Converters return 1, or 0 untouched for a code they refuse.
#pragma once

#include <cstdint>

#include "prim/core.h"
#include "qvutils/img.h"

namespace qv {

enum HostLayout : int {
    kHostRGB8 = 1,
    kHostRGB16 = 3,
    kHostXRGB8 = 5,
    kHostXRGB16 = 6,
    kHostGrey8 = 7,
    kHostGrey16 = 8,
};

constexpr float kScale8 = 0.00390625f;          // 2^-8
constexpr float kScale16 = 0.000030517578125f;  // 2^-15
constexpr float kHostOffset = 0.49f;
constexpr int kHostMax16 = 32768;

int psChannelCount(int code);
int psBytesPerSample(int code);
int psColorPixelBytes(int code);
std::uint8_t* psPixelAddress(int code, std::uint8_t* base, int rowBytes, int x, int y);
const std::uint8_t* psPixelAddress(int code, const std::uint8_t* base, int rowBytes, int x, int y);

using FloatPlanes = GIMG<float>*[3];

int psRegionToFloatC3(int code, const std::uint8_t* base, int rowBytes, int x, int y, IMG<float, 3>* dst);
int psBlockToFloatC3(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x,
                     int y, IMG<float, 3>* dst);
int psBlockToFloatP3(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x,
                     int y, GIMG<float>* const planes[3]);
int psColorBlockToFloatP3(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x,
                          int y, GIMG<float>* const planes[3]);
int psRegionToFloatP3(int code, const std::uint8_t* first, int rowBytes, GIMG<float>* const planes[3]);
int psGreyToFloat(int code, const std::uint8_t* base, int rowBytes, IMG<float, 1>* dst);
int psGreyBlockToFloat(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x,
                       int y, IMG<float, 1>* dst);

int psFetchPlanes(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x, int y,
                  int width, int height, GIMG<float>* planes[3]);

int psFloatC3ToHost(IMG<float, 3>* src, int code, std::uint8_t* host, int rowBytes);
int psFloatP3ToHost(GIMG<float>* const planes[3], int code, std::uint8_t* host, int rowBytes);
int psFloatBuffersToHost(float* const buffers[3], const int steps[3], const prim::Size& size, int code,
                         std::uint8_t* host, int rowBytes);
int psFloatToGrey(IMG<float, 1>* src, int code, std::uint8_t* host, int rowBytes);

// One 8-bit plane to the 16-bit host scale, dst = (src + 1) * 128, and back,
// dst = min(255, round_even(max(src - 128, 0) / 128)). Steps in bytes.
// 1 when done (also for an empty size); 0, with dst untouched, for a
// missing plane, a step shorter than a row or a row beyond 32-bit byte
// counts.
int planeU8toU15(const std::uint8_t* src, int srcStep, int width, int height, std::uint16_t* dst, int dstStep);
int planeU15toU8(const std::uint16_t* src, int srcStep, int width, int height, std::uint8_t* dst, int dstStep);

bool canAllocateFloatImages(int width, int height, int count);

}  // namespace qv
