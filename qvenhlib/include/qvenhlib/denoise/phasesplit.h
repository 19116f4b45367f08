// Polyphase components of float planes.
//
// For factors fx and fy, phase (k, j) of a plane holds every fx-th column
// from column k and every fy-th row from row j: at (x, y) the plane's pixel
// (k + fx x, j + fy y). All phases of one object have ceil(W / fx) x
// ceil(H / fy) samples; a phase whose last column (row) lies past the plane
// repeats the column (row) before it, so every phase sample is defined.
// Phase images are indexed plane fastest, then x phase, then y phase:
// i = p + (k + j fx) count.
#pragma once

#include "qvutils/img.h"

namespace qv {

class CPhaseSplit {
public:
    static constexpr int kMaxPhaseImages = 48;

    // Splits planes[0 .. count - 1], all of planes[0]'s size. Planes missing,
    // not usable as whole images (entrychecks.h) or of other sizes leave the
    // object without phases (plane count 0).
    CPhaseSplit(int count, GIMG<float>** planes, int fx, int fy);
    // count x fx x fy phase images of ceil(width / fx) x ceil(height / fy)
    // with undefined contents, to receive results.
    CPhaseSplit(int count, int width, int height, int fx, int fy);
    ~CPhaseSplit();
    CPhaseSplit(const CPhaseSplit&) = delete;
    CPhaseSplit& operator=(const CPhaseSplit&) = delete;

    // destinations[p] = the mean of plane p's phases over the destination's
    // region (at most the phase size). 4 when count is not the plane count,
    // the object holds no phases, or a destination is missing, not usable
    // (entrychecks.h) or larger than a phase (nothing changed), else 0.
    int average(int count, GIMG<float>** destinations);
    // Writes the phases back into planes of the constructed size. With
    // fx = 2 every pixel is written; with fx = 3 or 4 the columns (rows)
    // past the last whole phase column (row) keep their values. 4 when count
    // is not the plane count, the object holds no phases or the planes are
    // not usable whole images (entrychecks.h) of one size, 7 when fx is not
    // 2, 3 or 4 (nothing written), else 0.
    int merge(int count, GIMG<float>** planes);
    // The inverse of the image index; returns the x phase.
    int indexToPhase(int index, int* xPhase, int* yPhase, int* plane) const;

    // Number of phase images held: fx x fy x count, or 0 when that is above
    // kMaxPhaseImages or a factor is below 1.
    int phaseCount() const;
    GIMG<float>* phase(int plane, int k, int j) const { return phaseImages[plane + (k + j * factorX) * planeCount]; }

    int factorX;
    int factorY;
    int planeCount;
    GIMG<float>* phaseImages[kMaxPhaseImages] = {};

private:
    void createPhases(int width, int height);
    void mergeInterleaved(GIMG<float>& plane, int p, int cols, int rows);
    void mergeStrided(GIMG<float>& plane, int p, int cols, int rows);
    int phaseWidth = 0;
    int phaseHeight = 0;
};

}  // namespace qv
