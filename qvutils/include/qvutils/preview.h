// Host pixels to display pixels for the editor's preview.
//
// Display pixels are four bytes in memory order blue, green, red, 255 (the
// 32-bit word 0xAARRGGBB stored little-endian). 8-bit host samples are
// taken as they are; 16-bit ones (host scale 0..32768) become
// min(v >> 7, 255), so 32640..32768 give 255.
//
// A factor within 0.99..1.01 copies min(width, imageWidth) x min(height,
// imageHeight) pixels from the top left corner and leaves the rest of the
// destination alone; so does a factor that cannot scale (not a number, not
// above 0, infinite). Any other factor resizes each colour channel
// bilinearly (prim::resize) into the whole width x height destination and
// sets its alpha to 255.
#pragma once

#include <cstdint>

namespace qv {

// The host image: layout code (hostlayout.h), first sample, row step,
// size. Layouts 5 and 6 are read at their four-sample stride.
struct HostPixels {
    int type;
    const std::uint8_t* data;
    int rowBytes;
    int width;
    int height;
};

// True when the factor calls for a resize rather than a copy.
bool previewScales(float scale);

// Returns 1 (also with nothing to convert), or -3, with nothing written, for
// a layout without three colour channels, missing pixels on either side, a
// row step shorter than a row of the image or of the destination, or a row
// beyond 32-bit byte counts. Failures raise the image codes (102, 112, 113 before the
// destination is written, 103) or the allocator's out-of-memory error.
int hostToDisplay(const HostPixels& image, std::uint8_t* dst, int bytesPerLine, int width, int height, float scale);

}  // namespace qv
