// Host rows to and from the editor's 32-bit display images. A display pixel
// is the bytes B, G, R, A in memory order; host rows hold R, G, B with 8-bit
// samples or 16-bit samples on the host's 0..32768 scale. Every function
// returns the number of rows converted.
#pragma once

#include <cstdint>

// Host rows to display rows: alpha 255; 16-bit samples keep their top eight
// of fifteen bits, 255 from 32640 up (UINT16TOU8).
int rgb8ToQImage(int width, int height, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst,
                 int dstBytesPerLine);
int rgb16ToQImage(int width, int height, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst,
                  int dstBytesPerLine);

// Display rows to host rows: alpha dropped; 16-bit samples are v * 128
// (INT8TO16), so white becomes 32640.
int argb32QImageToRgb8(int width, int height, const std::uint8_t* src, int srcBytesPerLine, std::uint8_t* dst,
                       int dstRowBytes);
int argb32QImageToRgb16(int width, int height, const std::uint8_t* src, int srcBytesPerLine, std::uint8_t* dst,
                        int dstRowBytes);
