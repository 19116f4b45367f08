/*
 * Turns a three-channel host image with 8-bit or 16-bit samples into display pixels of four bytes:
 * blue, green, red and 255. hostToDisplay checks the layout, sizes and buffers first. It then
 * copies the region common to image and display, or, when previewScales accepts the scale, resizes
 * one channel at a time through 8-bit planes. It returns -3 for a refused layout or buffer, and 1
 * otherwise, even when there is nothing to draw.
 */
#include "qvutils/preview.h"

#include <algorithm>
#include <cmath>

#include "prim/copy.h"
#include "prim/resize.h"
#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"
#include "qvutils/hostlayout.h"
#include "qvutils/img.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

constexpr int kDisplayPixelBytes = 4;

// Where the colour samples of a layout sit.
struct ColourSamples {
    int pixelSamples;  // samples a pixel: 3, or 4 for layouts 5 and 6
    int first;         // index of red
    bool wide;         // 16-bit samples
};

// The four-sample layouts have their extra sample in front, so red sits at index 1 and green and
// blue follow it.
ColourSamples colourSamplesOf(int type) {
    const bool four = type == kHostXRGB8 || type == kHostXRGB16;
    return {four ? 4 : 3, four ? 1 : 0, psBytesPerSample(type) == 2};
}

inline std::uint8_t displayValue(std::uint8_t v) { return v; }
// The 16-bit scale puts full intensity at 32768, which shifts to 256 and is capped at 255; 16384
// gives 128. Without the cap, larger values would wrap in the cast.
inline std::uint8_t displayValue(std::uint16_t v) {
    const unsigned d = static_cast<unsigned>(v) >> 7;
    return static_cast<std::uint8_t>(d > 255 ? 255 : d);
}

template <class S>
const S* sampleRow(const HostPixels& image, const ColourSamples& L, int y) {
    // Row steps are in bytes, so the row is found before the cast to samples; the shift to red
    // comes after it, in samples.
    return reinterpret_cast<const S*>(prim::rowAt(image.data, image.rowBytes, y)) + L.first;
}

template <class S>
void copyToDisplay(const HostPixels& image, const ColourSamples& L, std::uint8_t* dst, int bytesPerLine, int width,
                   int height) {
    parallelFor(0, height, [&](int y) {
        const S* s = sampleRow<S>(image, L, y);
        std::uint8_t* d = prim::rowAt(dst, bytesPerLine, y);
        for (int x = 0; x < width; ++x, s += L.pixelSamples, d += 4) {
            d[0] = displayValue(s[2]);
            d[1] = displayValue(s[1]);
            d[2] = displayValue(s[0]);
            d[3] = 255;
        }
    });
}

// Colour sample c of every host pixel into an 8-bit plane of the image size.
template <class S>
void channelToPlane(const HostPixels& image, const ColourSamples& L, int c, GIMG<unsigned char>& plane) {
    parallelFor(0, image.height, [&](int y) {
        const S* s = sampleRow<S>(image, L, y) + c;
        unsigned char* d = plane.row(y);
        for (int x = 0; x < image.width; ++x, s += L.pixelSamples) d[x] = displayValue(*s);
    });
}

void resizeToDisplay(const HostPixels& image, const ColourSamples& L, std::uint8_t* dst, int bytesPerLine, int width,
                     int height, float scale) {
    // Both planes are reused for the three channels, so each channel has to be copied out before
    // the next one overwrites them.
    GIMG<unsigned char> source(image.width, image.height);
    GIMG<unsigned char> resized(width, height);
    const prim::Size area{width, height};
    for (int c = 0; c < 3; ++c) {
        if (L.wide) channelToPlane<std::uint16_t>(image, L, c, source);
        else channelToPlane<std::uint8_t>(image, L, c, source);
        // Only the tap tables can fail here; an unwritten plane must never
        // reach the display.
        if (prim::resize(source.data, source.step, source.size(), resized.data, resized.step, area, scale, scale) !=
            prim::StsNoErr)
            raiseCode(kErrFilterBuffer);
        // Host order is red first and display order blue first, so channel 0 goes to byte 2 and
        // channel 2 to byte 0 of each pixel.
        prim::copyChannel<std::uint8_t>(resized.data, resized.step, 1, dst + (2 - c), bytesPerLine, 4, area);
    }
    prim::setChannel<std::uint8_t>(255, dst + 3, bytesPerLine, 4, area);
    resized.release();
    source.release();
}

}  // namespace

bool previewScales(float scale) {
    const double s = scale;
    // Scales within about one percent of 1, such as 1.005, count as unscaled and take the plain
    // copy. So do zero, negative, infinite and NaN scales: NaN fails both comparisons.
    return (s > 1.01 || s < 0.99) && std::isfinite(s) && s > 0;
}

int hostToDisplay(const HostPixels& image, std::uint8_t* dst, int bytesPerLine, int width, int height, float scale) {
    if (psChannelCount(image.type) != 3) return -3;
    const ColourSamples L = colourSamplesOf(image.type);
    const int w = std::min(width, image.width);
    const int h = std::min(height, image.height);
    const bool scales = previewScales(scale);
    // Scaling maps the whole image onto the whole display area, so all four sizes must be
    // positive; a copy needs only a common region that is not empty.
    if (scales ? width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0 : w <= 0 || h <= 0) return 1;
    const int pixelBytes = L.pixelSamples * (L.wide ? 2 : 1);
    if (!usableBuffer(image.data, image.rowBytes, image.width, image.height, pixelBytes) ||
        !usableBuffer(dst, bytesPerLine, width, height, kDisplayPixelBytes))
        return -3;
    if (scales) {
        resizeToDisplay(image, L, dst, bytesPerLine, width, height, scale);
        return 1;
    }
    // Only the common w by h region is written: a 100-pixel-wide image on a 120-pixel-wide display
    // leaves the last 20 columns as they were.
    if (L.wide) copyToDisplay<std::uint16_t>(image, L, dst, bytesPerLine, w, h);
    else copyToDisplay<std::uint8_t>(image, L, dst, bytesPerLine, w, h);
    return 1;
}

}  // namespace qv
