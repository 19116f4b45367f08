// A noise-normalising intensity transform and the host colour transforms
// built on it.
//
// NoiseNormalize maps a 15-bit intensity (0..32767) through a forward table
// whose slope is inversely proportional to a modelled noise level, so that
// the noise becomes about even over the range; the inverse table maps back.
// The record does not own its tables: its creator provides two arrays of
// kNoiseTableSize entries, which setup() fills.
//
// The transforms move interleaved host RGB (8-bit, or 16-bit on the host's
// 0..32768 scale) into three signed 16-bit planes in the normalised domain
// and back. An 8-bit sample s is looked up at s * 128 and comes back as the
// table value shifted right by 7; a 16-bit sample at min(s, 32767) and back
// as the table value. The image is limited to the first plane's region and
// centred in it as in the plane converters (qvutils/converters.h); the two
// forward transforms then repeat the converted block into the margins. Rows
// are shared among threads; every transform returns 1.
#pragma once

#include <cstdint>

#include "qvutils/img.h"

namespace qv {

constexpr int kNoiseTableSize = 32768;

struct NoiseNormalize {
    short* fwdTable = nullptr;
    short* invTable = nullptr;
    float noiseLow = 0;   // noise standard deviation at black, as a fraction of full range
    float noiseMid = 0;   // at mid level
    float noiseHigh = 0;  // at white
    float clipFactor = 0; // how far, in multiples of the noise, it is limited near black and white
    float noiseLevel = 0; // the noise level after normalisation

    // Stores the levels (negative ones as 0) and fills both tables; returns
    // the new noiseLevel. All levels below 1e-6 give identity tables. Must
    // not run while a transform uses the tables.
    float setup(float low, float mid, float high, float clip);
};

// What the YUV pair reaches the tables through; only `table` is used here.
struct NoiseTableHolder {
    const void* owner = nullptr;
    NoiseNormalize* table = nullptr;
};

// Host RGB to Y, U, V of the normalised samples: Y = 0.299 R' + 0.587 G' +
// 0.114 B', U = 0.492 (B' - Y), V = 0.877 (R' - Y), truncated.
int qvRGBToYUV(const std::uint8_t* src, int srcRowBytes, int width, int height, GIMG<short>* const planes[3],
               const NoiseTableHolder& holder);
int qvRGBToYUV(const std::uint16_t* src, int srcRowBytes, int width, int height, GIMG<short>* const planes[3],
               const NoiseTableHolder& holder);
// And back: R = Y + 1.14 V, G = Y - 0.581 V - 0.394 U, B = Y + 2.032 U, each
// limited to 0..32767, truncated and looked up in the inverse table.
int qvYUVToRGB(GIMG<short>* const planes[3], std::uint8_t* dst, int dstRowBytes, int width, int height,
               const NoiseTableHolder& holder);
int qvYUVToRGB(GIMG<short>* const planes[3], std::uint16_t* dst, int dstRowBytes, int width, int height,
               const NoiseTableHolder& holder);

// Host RGB to G, B - G, R - G of the normalised samples.
int qvPSRGBToGDbDr(bool sixteenBit, const void* src, int srcRowBytes, int width, int height,
                   GIMG<short>* const planes[3], const NoiseNormalize* table);
// And back. With a mask (8-bit, the planes' size) the result is blended
// with the pixels already in the host buffer: where the mask is 255 the
// green there stays and the colour differences are mixed, `strength` of
// those already there; where it is 0 the result is the unmasked one.
int qvGDbDrToPSRGB(GIMG<short>* const planes[3], bool sixteenBit, void* dst, int dstRowBytes, int width,
                   int height, float strength, const NoiseNormalize* table, GIMG<unsigned char>* mask);

}  // namespace qv
