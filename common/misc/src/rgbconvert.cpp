/*
 * Converts images between rows of three samples a pixel, 8 or 16 bits each, and rows of four-byte
 * pixels. Two templates hold the loops, one for each direction, and the four functions below them
 * supply just the sample type and the conversion of one sample. The caller owns both buffers and
 * must size them for height rows of the given strides. The result is the number of rows converted,
 * 0 for an empty image.
 */
#include "misc/rgbconvert.h"

#include <cstring>

#include "misc/samples.h"

namespace {

template <class Sample, class ToByte>
int convertRows(int width, int height, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst,
                int dstBytesPerLine, ToByte toByte) {
    if (width <= 0 || height <= 0) return 0;
    for (int y = 0; y < height; ++y) {
        // The row offset is worked out in 64 bits: row 60000 of 40000-byte rows starts at
        // 2400000000, past what an int holds.
        const std::uint8_t* in = src + static_cast<std::int64_t>(y) * srcRowBytes;
        std::uint8_t* out = dst + static_cast<std::int64_t>(y) * dstBytesPerLine;
        for (std::int64_t x = 0; x < width; ++x) {
            Sample rgb[3];
            // Copied out rather than read through a Sample pointer, since a row need not be
            // aligned for 16-bit samples.
            std::memcpy(rgb, in + x * static_cast<std::int64_t>(sizeof rgb), sizeof rgb);
            std::uint8_t* pixel = out + 4 * x;
            // The sample order is reversed and the fourth byte is opaque: 10, 20, 30 becomes 30,
            // 20, 10, 255.
            pixel[0] = toByte(rgb[2]);
            pixel[1] = toByte(rgb[1]);
            pixel[2] = toByte(rgb[0]);
            pixel[3] = 255;
        }
    }
    return height;
}

template <class Sample, class FromByte>
int convertToHostRows(int width, int height, const std::uint8_t* src, int srcBytesPerLine, std::uint8_t* dst,
                      int dstRowBytes, FromByte fromByte) {
    if (width <= 0 || height <= 0) return 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = src + static_cast<std::int64_t>(y) * srcBytesPerLine;
        std::uint8_t* out = dst + static_cast<std::int64_t>(y) * dstRowBytes;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* pixel = in + 4 * x;
            // Takes the samples back out of the reversed order. pixel[3] is not looked at, so
            // transparency has no effect on the result.
            const Sample rgb[3] = {fromByte(pixel[2]), fromByte(pixel[1]), fromByte(pixel[0])};
            std::memcpy(out + x * static_cast<std::int64_t>(sizeof rgb), rgb, sizeof rgb);
        }
    }
    return height;
}

}  // namespace

int rgb8ToQImage(int width, int height, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst,
                 int dstBytesPerLine) {
    return convertRows<std::uint8_t>(width, height, src, srcRowBytes, dst, dstBytesPerLine,
                                     [](std::uint8_t v) { return v; });
}

int rgb16ToQImage(int width, int height, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst,
                  int dstBytesPerLine) {
    return convertRows<std::uint16_t>(width, height, src, srcRowBytes, dst, dstBytesPerLine,
                                      [](std::uint16_t v) { return UINT16TOU8(v); });
}

int argb32QImageToRgb8(int width, int height, const std::uint8_t* src, int srcBytesPerLine, std::uint8_t* dst,
                       int dstRowBytes) {
    return convertToHostRows<std::uint8_t>(width, height, src, srcBytesPerLine, dst, dstRowBytes,
                                           [](std::uint8_t v) { return v; });
}

int argb32QImageToRgb16(int width, int height, const std::uint8_t* src, int srcBytesPerLine, std::uint8_t* dst,
                        int dstRowBytes) {
    return convertToHostRows<std::uint16_t>(width, height, src, srcBytesPerLine, dst, dstRowBytes,
                                            [](std::uint8_t v) { return INT8TO16(v); });
}
