// JPEG artefact removal on three float planes (R, G, B on a 0..1 scale) in
// the engine's image containers: the shift-and-re-compress mean of the
// frame library (zazor/unblot.h) with the settings held in the object.
#pragma once

#include "qvutils/img.h"

namespace qv {

class UnblotRGB {
public:
    // Replaces the three planes by the artefact-reduced image; returns the
    // number of shifts averaged. Samples enter the JPEG as trunc(255.5 v)
    // saturated to 0..255 (1.0 enters as 255) and leave as the mean / 255.5.
    // Row shifts are spread over the threads, each running its column shifts
    // on a canvas, JPEG buffer and codec of its own; the mean does not
    // depend on the thread count.
    //
    // 0 with the planes untouched: a null plane, one without pixels or with
    // rows closer than a row, planes of unequal size or whose region of
    // interest does not cover the plane, an empty image, a
    // grid step below 1, or no round trip that succeeded (a failed one is
    // left out of the mean and the count). The planes are written only at
    // the end, so an exception leaves them unchanged: a JPEG buffer that
    // cannot be had raises 114, an image what its constructor raises, an
    // overwritten guard row 103. Each plane's status is that of the final
    // copy into it.
    int Proc(GIMG<float>** planes) const;

    // One JPEG round trip of 8-bit RGB rows (zazor::unblotRoundTrip).
    static bool roundTrip(unsigned char* pixels, int rowStep, int width, int height, unsigned char* jpegBuffer,
                          int jpegCapacity, int colourFlag, int subsampling, int quality);

    int subsampling = 0;  // 0 none, 1 chroma halved horizontally, other halved both ways
    int gridStep = 0;     // distance between shifts, at least 1
    int quality = 0;      // low 8 bits, limited to 1..100
    int ycbcr = 0;        // non-zero: YCbCr JPEG, zero: RGB JPEG
};

}  // namespace qv
