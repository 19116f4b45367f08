// Refinement of an 8-bit mask (0 background, 255 foreground, partial values
// between) from a colour guide of the same size, by closed-form matting on
// 3x3 windows: pixels whose value is certain are tied to it by a strong
// constraint, every other pixel takes the value that keeps the mask locally
// an affine function of the guide's colours.
//
// Maps: the known map holds the constraint weight of each pixel (0: the
// value is undetermined; makeTrimap writes 255 for certain pixels); the
// fixed map is the known map eroded by a 3x3 minimum: a pixel is fixed
// where its whole neighbourhood is known, and no window is centred on it.
// Pixels count row-major over the whole image, p = y * width + x. Every map
// is worked over its region of interest.
//
// The system (L + K) alpha = K m / 255 over the free pixels (those within
// two pixels of an undetermined one), L the matting Laplacian, K the
// diagonal of weights, m the mask; solved directly or by two passes of
// preconditioned conjugate gradients; the solution, scaled to 0..255 and
// clamped, replaces the mask where the known map is 0, truncated.
//
// Guides: 8-bit guides are scaled to 0..1; float guide planes are taken as
// they are, and `epsilon` (an absolute regulariser of the window colour
// covariance) is meant for planes in 0..1.
//
// Results and codes: see each operation. Thrown ints: 102, 112, 113 (an
// image cannot be made), 103 (a work image's guard row was overwritten),
// 121, 122, 123, 125 (the sparse solve), 130 (an array of the solver cannot
// be allocated, or the system would be too large to index).
#pragma once

#include "qvutils/img.h"

namespace qv {

class MaskSolver {
public:
    MaskSolver();
    ~MaskSolver();
    MaskSolver(const MaskSolver&) = delete;
    MaskSolver& operator=(const MaskSolver&) = delete;

    // Frees every array and nulls it.
    void release();
    // Frees the builders' arrays (values, diag, rows, cols) and freeIndex.
    void freeLaplacian();

    // The known map from the mask: with stretch, and unless low is 0 and
    // high 255, the mask is first rescaled in place, mask = (mask - low)+ *
    // f / 64 with f = min(16320 / (high - low), 255) (integer division;
    // saturating 8-bit steps rounding half to even); then known = 255 where
    // the mask is <= 0 (<= low without stretch) or >= 255 (>= high), else 0,
    // and foreground = 255 where it is >= 255 (>= high). With low >= high
    // nothing is written.
    void makeTrimap(bool stretch, GIMG<unsigned char>& mask, GIMG<unsigned char>& known,
                    GIMG<unsigned char>& foreground);

    // The 3x3 minimum of the map, borders replicated, in place.
    void markFixed(GIMG<unsigned char>& map);

    // The matting Laplacian's triplets (row <= column) and degrees over the
    // windows centred on the interior pixels that are not fixed. The guide
    // has the fixed map's size (float planes: plane 0's region, each plane
    // read with its own row step). Returns 0 with the triplet count in
    // *count, or 4 with nothing allocated when there is no window (an image
    // narrower or lower than 3 pixels, every interior pixel fixed); throws
    // 130 (after releasing every array) when an array cannot be allocated.
    int buildLaplacian(GIMG<unsigned char>& fixed, const unsigned char* rgb, int rgbStep, int* count);
    int buildLaplacian(GIMG<unsigned char>& fixed, const unsigned char* const planes[3], int planeStep, int* count);
    int buildLaplacian(GIMG<unsigned char>& fixed, GIMG<float>* const planes[3], int* count);

    // Forms and solves the system of the triplets left by a builder (which
    // it frees). On return `solution` holds one value in 0..255 for each
    // free pixel in row-major order, and the fixed map is eroded once more
    // (its 0s are the free pixels). Returns 0; throws the codes above.
    int solve(int width, int height, int count, GIMG<unsigned char>& known, GIMG<unsigned char>& fixed,
              GIMG<unsigned char>& mask);

    // Writes the solution of each free pixel (fixed map 0), truncated, into
    // the mask where the known map is 0.
    void scatterResult(const float* solution, int width, int height, GIMG<unsigned char>& known,
                       GIMG<unsigned char>& fixed, GIMG<unsigned char>& mask);

    // Drivers. Results: 0 refined; 2 a pixel count outside the driver's
    // limits, a guide smaller than the mask, or arguments that cannot be
    // used: a null plane or buffer, a row step shorter than the width, a
    // size whose pixels an int cannot number, a non-finite epsilon; 4 no
    // window to solve, no pixel that the known map determines (nothing ties
    // the mask down), or low >= high (where a trimap is made). The mask is
    // changed only on 0, except that a 4 after the trimap leaves the mask
    // rescaled. Arguments are checked before anything is read.
    //
    // refine: the known map is the caller's (0 undetermined, any other value
    // the constraint weight); planes share one row step.
    int refine(const unsigned char* const planes[3], int planeStep, int width, int height,
               unsigned char* known, int knownStep, unsigned char* mask, int maskStep);
    // refineMask: the known map from makeTrimap with stretch. The float
    // overload takes plane 0's region (at most 25,000,000 pixels, the mask
    // at least that large); the 8-bit one width x height (10 .. 25,000,000
    // pixels).
    int refineMask(GIMG<float>* const planes[3], GIMG<unsigned char>& mask);
    int refineMask(const unsigned char* const planes[3], int planeStep, int width, int height,
                   GIMG<unsigned char>& mask);
    // refineBuffer: the 8-bit refineMask on a copy of the caller's mask,
    // then, when sharpenAmount > 0.2, sharpenMask; the copy goes back to
    // the caller's buffer. Returns 0 whatever refineMask answered (the
    // buffer then holds what it left), 4 with nothing changed for
    // low >= high, 2 with nothing changed for arguments that cannot be
    // used (as above, or a non-finite sharpenAmount).
    int refineBuffer(const unsigned char* const planes[3], int planeStep, int width, int height,
                     unsigned char* mask, int maskStep);

    // Edge-aware contrast: m = g + (m - g) * e / 64 clamped to 0..255, g the
    // 5x5 Gaussian of m (inside a two-pixel margin, m itself on it), e the
    // gain 64 + (255 - r) * k / 256 with r the 3x3 range of m (0 on a
    // one-pixel margin) and k = trunc(64 * sharpenAmount) within 0..255.
    // A mask without pixels or with a step shorter than its width, or a
    // non-finite sharpenAmount, is left as it is.
    void sharpenMask(GIMG<unsigned char>& mask);

    float* values = nullptr;         // affinity of each triplet
    float* diag = nullptr;           // degree of each pixel, width x height
    int* rows = nullptr;             // row pixel of each triplet
    int* cols = nullptr;             // column pixel of each triplet (>= row)
    int* freeIndex = nullptr;        // system position of each free pixel
    unsigned char* weights = nullptr;     // constraint weight of each free pixel
    unsigned char* maskValues = nullptr;  // mask value of each free pixel
    bool useDirect = true;           // direct solve; false: conjugate gradients
    float* solution = nullptr;       // right-hand side, then the solution
    double epsilon = 1e-7;           // regulariser of the window covariance
    unsigned char low = 0;           // at or below: certain background
    unsigned char high = 255;        // at or above: certain foreground
    float sharpenAmount = 0.0f;      // strength of sharpenMask in refineBuffer
};

// The window operations: from a pointer to a 3x3 window's top-left element
// and the gap from the end of one window row to the start of the next (in
// elements, or bytes for 8-bit sources), the nine samples in row-major
// order; 8-bit samples scaled by 1/255. The interleaved RGB form writes
// channel k of window pixel j at 9k + j.
void gatherWindow3x3(const int* src, int gap, int (&out)[9]);
void gatherWindow3x3(const float* src, int gap, double (&out)[9]);
void gatherWindow3x3(const unsigned char* src, int gap, double (&out)[9]);
void gatherWindow3x3(const unsigned char* rgb, int gap, double (&out)[27]);
// The pixel indices of the window centred on (x, y) in an image `width`
// wide, row-major.
void windowIndices3x3(int x, int y, int width, int (&out)[9]);

}  // namespace qv
