// Edge-aware contrast of a mask: its difference from its 5x5 Gaussian
// amplified where the mask is flat nearby, all in saturating 8-bit steps.
#include <algorithm>
#include <cmath>

#include "entry_checks.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/filter.h"
#include "prim/morph.h"
#include "qvmasklib/masksolver.h"
#include "qvutils/borders.h"

namespace qv {

void MaskSolver::sharpenMask(GIMG<unsigned char>& m) {
    if (!mask_entry::imageUsable(&m) || !std::isfinite(sharpenAmount)) return;
    const int w = m.roiWidth, h = m.roiHeight;
    // Below 5 x 5 the Gaussian's two-pixel frame is the whole mask: g = m,
    // and the result is m.
    if (w < 5 || h < 5) return;
    const prim::Size all = m.roiSize();
    GIMG<unsigned char> g(w, h), e(w, h), d(w, h);

    g.status = prim::filterGauss(m.row(2) + 2, m.step, g.row(2) + 2, g.step, {w - 4, h - 4}, prim::GaussMask::Size5x5);
    copyBorder(&m, &g, 2, 2);
    e.status = prim::erode3x3(m.row(1) + 1, m.step, e.row(1) + 1, e.step, {w - 2, h - 2});
    d.status = prim::dilate3x3(m.row(1) + 1, m.step, d.row(1) + 1, d.step, {w - 2, h - 2});
    copyBorder(&m, &e, 1, 1);
    copyBorder(&m, &d, 1, 1);

    d.status = prim::subInPlace(e.data, e.step, d.data, d.step, all);  // d: the 3x3 range r
    e.status = prim::set<unsigned char>(255, e.data, e.step, all);
    e.status = prim::subInPlace(d.data, d.step, e.data, e.step, all);  // e: 255 - r
    const float scaled = std::trunc(64.0f * sharpenAmount);
    const auto k = static_cast<unsigned char>(scaled > 0.0f ? std::min(scaled, 255.0f) : 0.0f);
    e.status = prim::mulC<unsigned char>(k, e.data, e.step, all, 8);
    e.status = prim::addC<unsigned char>(64, e.data, e.step, all, 0);  // e: the gain in 64ths

    d.status = prim::sub(g.data, g.step, m.data, m.step, d.data, d.step, all);  // (g - m)+
    d.status = prim::mulInPlace(e.data, e.step, d.data, d.step, all, 6);
    m.status = prim::subInPlace(g.data, g.step, m.data, m.step, all);  // (m - g)+
    m.status = prim::mulInPlace(e.data, e.step, m.data, m.step, all, 6);
    g.status = prim::addInPlace(m.data, m.step, g.data, g.step, all);
    g.status = prim::subInPlace(d.data, d.step, g.data, g.step, all);
    m.status = prim::copy(g.data, g.step, m.data, m.step, all);

    g.release();
    e.release();
    d.release();
}

}  // namespace qv
