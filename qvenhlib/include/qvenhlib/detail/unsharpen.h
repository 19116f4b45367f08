// Gaussian unsharp mask of a float plane, in place over its region of
// interest: plane := B + amount (plane - B), B the plane blurred by a 7-tap
// Gaussian of standard deviation `radius` along columns, then rows, with
// the nearest row or column repeated beyond the edges.
#pragma once

#include "qvutils/img.h"

namespace qv {

class Unsharpen {
public:
    // Sharpens (amount above 1) or softens (below 1) unless amount is
    // within 0.001 of 1 or radius is not above 0.4. 0; 2 for a plane that is
    // not usable (entrychecks.h) and 4 for an amount or radius that is not
    // finite, both with nothing changed.
    int proc(IMG<float, 1>& plane);

    float amount = 1.0f;  // 1 is the identity
    float radius = 0.5f;  // pixels
};

}  // namespace qv
