// The known map (trimap) from a rough mask, and the fixed map eroded from it.
#include <algorithm>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "prim/morph.h"
#include "qvmasklib/masksolver.h"
#include "qvutils/borders.h"

namespace qv {

void MaskSolver::makeTrimap(bool stretch, GIMG<unsigned char>& mask, GIMG<unsigned char>& known,
                            GIMG<unsigned char>& foreground) {
    if (low >= high) return;  // no range to stretch or to leave undetermined
    unsigned char background = low, certain = high;
    if (stretch) {
        if (high - low < 255) {
            // 16320 = 255 * 64: low .. high becomes about 0 .. 255; the
            // truncated factor can leave high itself a little below 255.
            const int factor = std::min(16320 / (high - low), 255);
            mask.status = prim::subC<unsigned char>(low, mask.data, mask.step, mask.roiSize(), 0);
            mask.status = prim::mulC<unsigned char>(static_cast<unsigned char>(factor), mask.data, mask.step,
                                                    mask.roiSize(), 6);
        }
        background = 0;
        certain = 255;
    }
    known.status = prim::compareC<unsigned char>(mask.data, mask.step, background, known.data, known.step,
                                                 known.roiSize(), prim::Cmp::LessEq);
    foreground.status = prim::compareC<unsigned char>(mask.data, mask.step, certain, foreground.data, foreground.step,
                                                      foreground.roiSize(), prim::Cmp::GreaterEq);
    known.status = prim::orInPlace(foreground.data, foreground.step, known.data, known.step, known.roiSize());
}

void MaskSolver::markFixed(GIMG<unsigned char>& map) {
    const int w = map.roiWidth, h = map.roiHeight;
    GIMG<unsigned char> framed(w + 2, h + 2);
    framed.status = prim::copy(map.data, map.step, framed.row(1) + 1, framed.step, map.roiSize());
    replicateBorder(&framed, 1, 1, 1, 1);
    map.status = prim::erode3x3(framed.row(1) + 1, framed.step, map.data, map.step, map.roiSize());
    framed.release();
}

}  // namespace qv
