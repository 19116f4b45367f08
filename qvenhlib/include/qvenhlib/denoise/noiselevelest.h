// Noise level of one float plane from a second-difference response over
// its flat pixels.
//
// N = |K * I| with the 3 x 3 kernel K = (1 -2 1; -2 4 -2; 1 -2 1), whose
// response to white noise of sigma s has a mean magnitude of about 4.76 s.
// The edge strength E is 76.5 x (|Sobel x| + |Sobel y|) of the 3 x 3 median
// of the plane, truncated to 0..255. A pixel 2 or more in from every edge
// is flat when E is at most the `fraction` quantile u of the edge
// strengths (u at least 1) and its value lies in [lower, upper]; the level
// is the mean N over the flat pixels / 4.76. The mean square root of their
// values (negative values count as 0) and their count are kept beside it.
// A plane of 4 x 4 or less has no such pixels: level, mean root and count
// are 0. Work images are made per call (112, 113 or 102 when they cannot
// be); the plane is only read.
#pragma once

#include "qvutils/img.h"

namespace qv {

class CNoiseLevelEst {
public:
    CNoiseLevelEst(float fraction, float lower, float upper);
    ~CNoiseLevelEst();
    CNoiseLevelEst(const CNoiseLevelEst&) = delete;
    CNoiseLevelEst& operator=(const CNoiseLevelEst&) = delete;

    // The level; -1.0, with the mean root and count as they were, for a
    // plane that is not usable as a whole image (entrychecks.h) or a
    // fraction or bound that is not finite.
    float estimate(GIMG<float>& plane);

    float fraction;
    float lower;
    float upper;
    float kernel[9] = {1, -2, 1, -2, 4, -2, 1, -2, 1};
    int* counts;  // 258: the edge-strength histogram, then its cumulative counts
    int* levels;  // 258: the histogram's levels
    float meanRoot;
    float count = 0.0f;

private:
    // The smallest k in 1..255 whose cumulative count reaches the target;
    // 256 when none does.
    int flatnessLimit(const GIMG<unsigned char>& strength, int width, int height);
};

}  // namespace qv
