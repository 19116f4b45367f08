// Host rows to the window's 32-bit display image: each pixel R, G, B becomes
// the bytes B, G, R, 255 in memory order. 16-bit samples (0..32768) keep
// their top eight of fifteen bits, 255 from 32640 up. Both return the number
// of rows converted.
#pragma once

#include <cstdint>

int rgb8ToQImage(int width, int height, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst,
                 int dstBytesPerLine);
int rgb16ToQImage(int width, int height, const std::uint8_t* src, int srcRowBytes, std::uint8_t* dst,
                  int dstBytesPerLine);
