// One plane of the dual-tree complex wavelet transform: the full-size plane
// that enters and leaves the transform, or one subband of one tree at one
// level.
//
// The plane (the interior) sits inside a one-plane float image with a
// border of `border` samples on every side and one spare column and row
// after the border, so the filter passes read past both ends of every row
// and column without index arithmetic. The transform treats every plane as
// one period of a periodic signal: whenever a filter reads the border it
// holds the periodic continuation of the interior.
//
// Between operations the image's region of interest is exactly the
// interior: image->data is interior sample (0, 0), border cells are at
// negative indices and at bandWidth() .. bandWidth() + border - 1.
#pragma once

#include "qvutils/img.h"

namespace qv {

class CDTDWT2dBand {
public:
    // type 0: the interior is width x height; any other type: half of it.
    // Throws 2 for an odd or negative width or height, a negative border or
    // a bordered image beyond 32-bit sizes (before anything is allocated),
    // 1 when no image object can be made, and the image allocation codes.
    // The image starts cleared, so whole-image transposes and sums only
    // ever carry defined values.
    CDTDWT2dBand(int width, int height, int type, int border);
    // The same band in a caller's cleared area of imageSize() floats with
    // rows `step` bytes apart, which must outlive the band. Throws 2 as
    // above, and for a missing area or rows closer than a bordered row.
    CDTDWT2dBand(int width, int height, int type, int border, float* pixels, int step);
    ~CDTDWT2dBand();
    CDTDWT2dBand(const CDTDWT2dBand&) = delete;
    CDTDWT2dBand& operator=(const CDTDWT2dBand&) = delete;

    // Copies a caller's plane into the interior and fills everything else
    // periodically: where the plane is smaller than the band, the rest of
    // the band repeats it from its first column and row (period = plane
    // size); a larger plane is cut to the band. Returns 2, with the band
    // untouched, for a plane narrower or lower than half the band, missing,
    // or with rows closer than a row.
    int load(const float* data, int stepBytes, int width, int height);
    // Copies the band-sized top-left part of the image's region and fills
    // the border periodically. Returns 0; 2, with the band untouched, for an
    // image that is not usable (entrychecks.h) or does not cover the band.
    int loadImage(const GIMG<float>& source);
    // Copies min(width, band width) x min(height, band height) interior
    // samples out. Returns 0; 2, writing nothing, for missing pixels or rows
    // closer than a row.
    int store(float* data, int stepBytes, int width, int height) const;
    // Refills the whole border from the interior (period = band size).
    void wrapBorder();
    // Transposes the whole bordered image into another band, whose
    // interior must be this band's transposed and whose border must be
    // equal; false otherwise.
    bool transposeTo(CDTDWT2dBand& destination);
    // Adds the other band into this one over the whole bordered images;
    // false unless sameSize.
    bool add(CDTDWT2dBand& other);
    bool sameSize(const CDTDWT2dBand& other) const;
    // Sets the region of interest back to the interior.
    void restoreRoi();

    // The bordered image of such a band.
    static prim::Size imageSize(int width, int height, int type, int border);

    int bandWidth() const { return type == 0 ? width : (width + 1) / 2; }
    int bandHeight() const { return type == 0 ? height : (height + 1) / 2; }
    float* row(int y) { return image->row(y); }
    const float* row(int y) const { return static_cast<const GIMG<float>*>(image)->row(y); }

    int type;
    GIMG<float>* image = nullptr;
    int width;  // the size given at construction (always even)
    int height;
    int border;

private:
    // Periodic fill of everything around the filled cw x ch area at the
    // interior origin: ew columns and eh rows beyond it inside the band,
    // then the border.
    void fillPeriodic(int cw, int ch, int ew, int eh);
};

}  // namespace qv
