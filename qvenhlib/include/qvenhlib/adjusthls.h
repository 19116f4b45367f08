// Tone of a colour tile: lightness contrast and brightness, saturation and
// a boost of weak saturation, worked on hue, lightness and saturation
// planes. Hue is never changed.
#pragma once

#include "qvutils/img.h"

namespace qv {

class AdjustHLS {
public:
    // planes: R, G, B (whole regions), rewritten in place. Through H, L, S:
    //   L' = (L - 0.5) contrast + (brightness + 0.5)
    //   S' = S saturation, then, unless boost is 1 (within 0.0001),
    //   remapped by mx (S' / mx)^boost through a cubic table of 9 points,
    //   mx = min(1, max S') (values at or above mx stay)
    // and back to R, G, B after H, L, S are clamped to 0..1. Returns 1.
    int Proc(IMG<float, 1>** planes, float contrast, float brightness, float saturation, float boost);

    // Proc in two steps, for a tile worked in bands of rows: toHls leaves
    // H, L', S' in the planes; boostsSaturation says whether the largest S'
    // of the whole tile (as prim::maxValue finds it) is needed; fromHls
    // applies the boost with it and goes back to R, G, B.
    static void toHls(IMG<float, 1>** planes, float contrast, float brightness, float saturation);
    static bool boostsSaturation(float boost);
    static void fromHls(IMG<float, 1>** planes, float boost, float largestSaturation);
};

}  // namespace qv
