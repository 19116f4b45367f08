#include "qvenhlib/denoise/nlbase.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "blockgroup.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/signal.h"
#include "prim/vector.h"
#include "qvutils/errors.h"
#include "qvutils/parallel.h"

namespace qv {
namespace {

using blockgroup::planeAt;

// S(x, y) of an inclusive square-sum image, 0 left of column 0 or above row 0.
float squareSumAt(const GIMG<float>& sums, int x, int y) { return (x < 0 || y < 0) ? 0.0f : *planeAt(sums, x, y); }

float blockEnergy(const GIMG<float>& sums, int x, int y, int block) {
    const int r = x + block - 1, b = y + block - 1;
    return squareSumAt(sums, r, b) - squareSumAt(sums, x - 1, b) - squareSumAt(sums, r, y - 1) +
           squareSumAt(sums, x - 1, y - 1);
}

std::size_t floatsOf(int rows, int rowLength) { return static_cast<std::size_t>(rows) * rowLength; }

}  // namespace

CNLBase::CNLBase() {
    initDefaults();
    setupFFT();
}

CNLBase::CNLBase(int block, int window) {
    initDefaults();
    blockWidth = blockHeight = block;
    stepX = stepY = static_cast<int>(block / 3.0 + 0.5);
    windowWidth = windowHeight = window;
    setupFFT();
}

CNLBase::~CNLBase() {
    for (GIMG<float>*& sums : squareSums) {
        delete sums;
        sums = nullptr;
    }
}

void CNLBase::initDefaults() {
    blockWidth = blockHeight = 8;
    stepX = stepY = 3;
    windowWidth = windowHeight = 32;
    planeWidth = planeHeight = planeCount = 0;
    for (GIMG<float>*& sums : squareSums) sums = nullptr;
    fftWidth = fftHeight = 32;
    fftRowLength = 34;
}

void CNLBase::setupFFT() {
    fftWidth = windowWidth;
    fftHeight = windowHeight;
    fftRowLength = (fftWidth & ~1) + 2;
    forwardWindowPlan = FftwPlan();
    inverseWindowPlan = FftwPlan();
    if (!geometryUsable()) return;

    FftwBuffer scratch(floatsOf(fftHeight, fftRowLength));
    if (!scratch) raiseCode(kErrFftBuffer);
    forwardWindowPlan = FftwPlan(makeFftwPlan([&](unsigned flags) {
        return fftwf_plan_dft_r2c_2d(fftHeight, fftWidth, scratch.get(), scratch.complex(), flags);
    }));
    if (!forwardWindowPlan) raiseCode(kErrFftPlan);
    inverseWindowPlan = FftwPlan(makeFftwPlan([&](unsigned flags) {
        return fftwf_plan_dft_c2r_2d(fftHeight, fftWidth, scratch.complex(), scratch.get(), flags);
    }));
    if (!inverseWindowPlan) raiseCode(kErrFftPlan);
}

void CNLBase::setupPlanes(int width, int height, int count) {
    if (count < 1 || count > 3) return;
    if (count != planeCount) {
        for (GIMG<float>*& sums : squareSums) releaseAndDelete(sums);
        planeCount = count;
    }
    for (int p = 0; p < count; ++p) {
        GIMG<float>*& sums = squareSums[p];
        if (sums && (sums->width != width || sums->height != height)) releaseAndDelete(sums);
        if (!sums) sums = new GIMG<float>(width, height);
    }
    planeWidth = width;
    planeHeight = height;
}

void CNLBase::computeSSI(GIMG<float>** planes) {
    parallelFor(
        0, planeCount,
        [&](int p) {
            const GIMG<float>& plane = *planes[p];
            GIMG<float>& sums = *squareSums[p];
            const int w = plane.width, h = plane.height;
            prim::copy(plane.base, plane.step, sums.data, sums.step, sums.roiSize());
            prim::sqrInPlace(sums.data, sums.step, sums.roiSize());
            // Summed in double, each stored value the rounded exact sum: a
            // single-precision running sum drifts by a good part of a
            // block's energy across a photograph.
            std::vector<double> columnSums(static_cast<std::size_t>(w), 0.0);
            for (int y = 0; y < h; ++y) {
                float* row = planeAt(sums, 0, y);
                double rowSum = 0.0;
                for (int x = 0; x < w; ++x) {
                    rowSum += row[x];
                    columnSums[x] += rowSum;
                    row[x] = static_cast<float>(columnSums[x]);
                }
            }
        },
        Schedule::Dynamic);
}

int CNLBase::refuseRun(GIMG<float>* const* planes, int count) const {
    if (count < 1 || count > 3 || !planes) return 4;
    if (!forwardWindowPlan || !inverseWindowPlan) return 4;
    if (stepX < 1 || stepY < 1) return 4;
    if (windowWidth < blockWidth + stepX || windowHeight < blockHeight + stepY) return 4;
    for (int p = 0; p < count; ++p) {
        if (!planes[p] || !planes[p]->base) return 4;
        if (planes[p]->width != planes[0]->width || planes[p]->height != planes[0]->height) return 4;
    }
    if (planes[0]->width < windowWidth || planes[0]->height < windowHeight) return 4;
    return 0;
}

// The buffers of one band and the work on its windows.
struct CNLBase::Band {
    const CNLBase& nl;
    GIMG<float>** planes;
    const int W, H, block, window, rowLength;
    const int nx, ny;  // candidate positions across and down
    GIMG<float> distance;
    std::vector<std::unique_ptr<GIMG<float>>> energies;   // M_p: candidate block energies
    std::vector<FftwBuffer> windowSpectra, blockSpectra;  // A_p, B_p

    Band(const CNLBase& nl, GIMG<float>** planes)
        : nl(nl),
          planes(planes),
          W(planes[0]->width),
          H(planes[0]->height),
          block(nl.blockWidth),
          window(nl.windowWidth),
          rowLength(nl.fftRowLength),
          nx(window - block + 1),
          ny(window - block + 1),
          distance(window, window) {
        for (int p = 0; p < nl.planeCount; ++p) {
            energies.push_back(std::make_unique<GIMG<float>>(window, window));
            windowSpectra.emplace_back(floatsOf(window, rowLength));
            blockSpectra.emplace_back(floatsOf(window, rowLength));
            if (!windowSpectra.back() || !blockSpectra.back()) raiseCode(kErrSliceBuffer);
        }
    }

    // The images' guard rows, checked when the band ends normally.
    void release() {
        distance.release();
        for (auto& e : energies) e->release();
    }

    // M_p and A_p of the window at (wx, wy).
    void loadWindow(int wx, int wy) {
        for (int p = 0; p < nl.planeCount; ++p) {
            fillEnergies(*nl.squareSums[p], *energies[p], wx, wy);
            float* spectrum = windowSpectra[p].get();
            for (int r = 0; r < window; ++r)
                prim::vectorCopy(planeAt(*planes[p], wx, wy + r), spectrum + static_cast<std::ptrdiff_t>(r) * rowLength,
                                 window);
            fftwf_execute_dft_r2c(nl.forwardWindowPlan.get(), spectrum, windowSpectra[p].complex());
        }
    }

    void fillEnergies(const GIMG<float>& sums, GIMG<float>& map, int wx, int wy) const {
        for (int cy = 0; cy < ny; ++cy) {
            const int top = wy + cy - 1, bottom = wy + cy + block - 1;
            const float* lower = planeAt(sums, 0, bottom);
            const float* upper = top >= 0 ? planeAt(sums, 0, top) : nullptr;
            float* out = map.row(cy);
            int cx = 0;
            if (wx == 0) {  // the left column of candidates starts at column 0
                out[0] = blockEnergy(sums, 0, wy + cy, block);
                cx = 1;
            }
            const int left = wx - 1, right = wx + block - 1;
            if (upper) {
                for (; cx < nx; ++cx)
                    out[cx] = lower[right + cx] - lower[left + cx] - upper[right + cx] + upper[left + cx];
            } else {
                for (; cx < nx; ++cx) out[cx] = lower[right + cx] - lower[left + cx];
            }
        }
    }

    // The SSD map of the reference block at (bx, by) against the window
    // whose spectra and energies are loaded: the sum over the planes of
    // E_p + M_p(cx, cy) - 2 x correlation. The correlations of all planes
    // come from one inverse transform of the sum of their spectrum
    // products.
    void fillDistances(int bx, int by) {
        const int complexCount = window * (rowLength / 2);
        float energySum = 0.0f;
        for (int p = 0; p < nl.planeCount; ++p) {
            energySum += blockEnergy(*nl.squareSums[p], bx, by, block);
            float* spectrum = blockSpectra[p].get();
            prim::vectorZero(spectrum, window * rowLength);
            // The block turned by a half turn: the product of spectra is
            // then the correlation, each candidate at its bottom-right corner.
            for (int r = 0; r < block; ++r) {
                const float* src = planeAt(*planes[p], bx, by + block - 1 - r);
                float* dst = spectrum + static_cast<std::ptrdiff_t>(r) * rowLength;
                for (int c = 0; c < block; ++c) dst[c] = src[block - 1 - c];
            }
            auto* blockSpectrum = reinterpret_cast<prim::f32c*>(blockSpectra[p].complex());
            const auto* windowSpectrum = reinterpret_cast<const prim::f32c*>(windowSpectra[p].complex());
            fftwf_execute_dft_r2c(nl.forwardWindowPlan.get(), spectrum, blockSpectra[p].complex());
            prim::vectorMulComplex(blockSpectrum, windowSpectrum, blockSpectrum, complexCount);
            if (p > 0) prim::vectorAdd(blockSpectra[0].get(), spectrum, blockSpectra[0].get(), 2 * complexCount);
        }
        float* correlation = blockSpectra[0].get();
        fftwf_execute_dft_c2r(nl.inverseWindowPlan.get(), blockSpectra[0].complex(), correlation);

        // Only the candidates' part of the map is read by the searches.
        const float scale = -2.0f / static_cast<float>(window * window);
        for (int y = 0; y < ny; ++y) {
            float* out = distance.row(y);
            const float* e0 = energies[0]->row(y);
            for (int x = 0; x < nx; ++x) out[x] = energySum + e0[x];
            for (int p = 1; p < nl.planeCount; ++p) {
                const float* e = energies[p]->row(y);
                for (int x = 0; x < nx; ++x) out[x] += e[x];
            }
            const float* corr = correlation + static_cast<std::ptrdiff_t>(y + block - 1) * rowLength + block - 1;
            for (int x = 0; x < nx; ++x) out[x] += corr[x] * scale;
        }
    }
};

void CNLBase::runBand(GIMG<float>** planes, int firstPair, int endPair) {
    Band band(*this, planes);
    void* record = allocThreadData();
    try {
        const int W = band.W, H = band.H;
        const int marginX = (windowWidth - blockWidth - stepX) / 2;
        const int marginY = (windowHeight - blockHeight - stepY) / 2;
        for (int q = firstPair; q < endPair; ++q) {
            const int y = q * 2 * stepY;
            for (int x = 0; x < W - 2 * stepX + 1; x += stepX) {
                const int wx = std::clamp(x - marginX, 0, W - windowWidth);
                const int wy = std::clamp(y - marginY, 0, H - windowHeight);
                band.loadWindow(wx, wy);
                for (int kk = 0; kk < 2; ++kk)
                    for (int ll = 0; ll < 2; ++ll) {
                        const int by = std::min(y + kk * stepY, H - blockHeight);
                        const int bx = std::min(x + ll * stepX, W - blockWidth);
                        band.fillDistances(bx, by);
                        TFdoABlock(record, bx, by, wx, wy, band.distance);
                    }
            }
        }
    } catch (...) {
        try {
            freeThreadData(record);
        } catch (...) {
            // the first failure is the one reported
        }
        throw;
    }
    freeThreadData(record);
    band.release();
}

int CNLBase::proc(GIMG<float>** planes, int count) {
    if (int refused = refuseRun(planes, count)) return refused;
    const int W = planes[0]->width, H = planes[0]->height;
    setupPlanes(W, H, count);
    computeSSI(planes);

    // Row pairs q at y = 2 q stepY below the row limit; the window of pair q
    // spans rows top(q) .. top(q) + window - 1. A band closes once its
    // windows' tops lie a window apart, so bands b and b + 2 never reach a
    // common row.
    const int rowLimit = H - stepY + 1;
    const int pairs = rowLimit > 0 ? (rowLimit + 2 * stepY - 1) / (2 * stepY) : 0;
    const int marginY = (windowHeight - blockHeight - stepY) / 2;
    auto top = [&](int q) { return std::clamp(q * 2 * stepY - marginY, 0, H - windowHeight); };
    std::vector<int> firstPair;  // band b holds pairs firstPair[b] .. firstPair[b + 1] - 1
    for (int q = 0; q < pairs;) {
        firstPair.push_back(q);
        const int start = q;
        do ++q;
        while (q < pairs && top(q - 1) - top(start) < windowHeight);
    }
    firstPair.push_back(pairs);

    const int bands = static_cast<int>(firstPair.size()) - 1;
    for (int round = 0; round < 2; ++round) {
        parallelFor(
            0, (bands - round + 1) / 2,
            [&](int i) {
                const int b = 2 * i + round;
                runBand(planes, firstPair[b], firstPair[b + 1]);
            },
            Schedule::Dynamic);
    }
    return 0;
}

}  // namespace qv
