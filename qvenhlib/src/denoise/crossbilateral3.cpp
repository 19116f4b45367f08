/*
 * Filters three float planes of one size together, in place. Each plane in turn guides a bilateral
 * grid that smooths copies of all three, which gives nine candidates. An output plane is then the
 * per-pixel weighted mean of its three candidates, where a guide's weight is the local detail
 * energy left in its own filtered plane. The inputs serve as guides until the grid is done and
 * only then become accumulators, so that order must stay.
 */
#include "qvenhlib/denoise/crossbilateral3.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "prim/arith.h"
#include "prim/copy.h"
#include "qvenhlib/detail/bilateralgridcn.h"
#include "qvutils/entrychecks.h"
#include "qvutils/gauss.h"
#include "qvutils/safeint.h"

namespace qv {
namespace {

using Plane = GIMG<float>;
using PlanePtr = std::unique_ptr<Plane>;

// The energy blur and the floor that keeps every weight above 0.
constexpr int kEnergyTaps = 7;
constexpr float kEnergySigma = 4.0f;
constexpr float kEnergyFloor = 1e-9f;

}  // namespace

void CCrossBilateral3::detailBlur(float spatialSize, float* sigma, int* taps) {
    // Sigma stays within 1 to 64 and the tap count is odd. Size 10 gives sigma 5.5 and 2 * 6 + 1 =
    // 13 taps.
    const float s = std::min(64.0f, std::max(1.0f, 0.55f * spatialSize));
    *sigma = s;
    *taps = 2 * static_cast<int>(s + 1.0f) + 1;
}

int CCrossBilateral3::spatialSampling(float spatialSize) {
    // Below 2 the grid refuses the set-up: the finest sampling it takes.
    const float s = spatialSize + 0.25f;
    // The negated test sends NaN to 2 as well. With the 0.25 added, 1.75 is the smallest size that
    // gets past it.
    return !(s >= 2.0f) ? 2 : truncClamp(s, 2, std::numeric_limits<int>::max());
}

int CCrossBilateral3::proc(Plane* planes[3], const float spatialSize[3], const float rangeStep[3]) {
    if (!wholeImagesOfOneSize(planes, 3) || !allFinite(spatialSize, 3) || !allFinite(rangeStep, 3) ||
        !allFinite(detailGain, 3))
        return 4;
    const int w = planes[0]->width, h = planes[0]->height;
    const prim::Size size{w, h};
    PlanePtr cand[3][3];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) {
            cand[k][j] = std::make_unique<Plane>(w, h);
            // Every guide needs fresh copies of the unfiltered planes, because the grid works on
            // the candidates themselves.
            cand[k][j]->status = prim::copy(planes[j]->base, planes[j]->step, cand[k][j]->base, cand[k][j]->step, size);
        }
    {
        BilateralFilterCn grid;
        for (int k = 0; k < 3; ++k) {
            grid.setup(3, w, h, spatialSampling(spatialSize[k]), 0.0f, 1.0f, rangeStep[k]);
            IMG<float, 1>* filtered[3] = {cand[k][0].get(), cand[k][1].get(), cand[k][2].get()};
            grid.proc(filtered, *planes[k]);
        }
        grid.release();
    }
    Plane detail(w, h), energy(w, h), energySum(w, h);
    for (int j = 0; j < 3; ++j) planes[j]->status = prim::set(0.0f, planes[j]->data, planes[j]->step, size);
    GaussKernel kernel;
    for (int k = 0; k < 3; ++k) {
        float sigma;
        int taps;
        detailBlur(spatialSize[k], &sigma, &taps);
        kernel.setKernel(taps, sigma);
        Plane& own = *cand[k][k];
        kernel.apply(&own, &detail);
        // The sign of this difference does not matter, as it is squared below.
        detail.status = prim::subInPlace(own.base, own.step, detail.base, detail.step, size);
        // Applied before the squaring, so a gain of 2 makes the weight four times as large.
        detail.status = prim::mulC(detailGain[k], detail.base, detail.step, size);
        detail.status = prim::sqrInPlace(detail.base, detail.step, size);
        kernel.setKernel(kEnergyTaps, kEnergySigma);
        kernel.apply(&detail, &energy);
        // In a flat area all three energies fall to this floor, which makes the result the plain
        // mean of the candidates. Without it the final division would be 0 / 0 there.
        energy.status = prim::addC(kEnergyFloor, energy.base, energy.step, size);
        // The first guide overwrites the sum, which is not cleared beforehand.
        if (k == 0) energySum.status = prim::copy(energy.base, energy.step, energySum.base, energySum.step, size);
        else energySum.status = prim::addInPlace(energy.base, energy.step, energySum.base, energySum.step, size);
        for (int j = 0; j < 3; ++j) {
            const Plane& c = *cand[k][j];
            planes[j]->status =
                prim::addProduct(c.base, c.step, energy.base, energy.step, planes[j]->base, planes[j]->step, size);
        }
    }
    for (int j = 0; j < 3; ++j)
        planes[j]->status = prim::divInPlace(energySum.base, energySum.step, planes[j]->base, planes[j]->step, size);
    detail.release();
    energy.release();
    energySum.release();
    for (auto& row : cand)
        for (auto& c : row) c->release();
    return 0;
}

}  // namespace qv
