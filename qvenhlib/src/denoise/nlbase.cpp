#include "qvenhlib/denoise/nlbase.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blockgroup.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/cpuclones.h"
#include "prim/signal.h"
#include "prim/simd.h"
#include "prim/vector.h"
#include "qvutils/entrychecks.h"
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

// The correlation rows a search reads, from block height - 1 down to the
// window's last, taken two at a time (the last alone for an odd count).
int correlationRowPairs(int windowHeight, int blockHeight) { return (windowHeight - blockHeight + 2) / 2; }

// The two loops that run on every reference block, built for the wider
// vectors where the processor has them: every element is computed by the
// same operations in the same order on either path, so the bits agree.

// sum = a * b (first) or sum + a * b, as complex numbers.
PRIM_CPU_CLONES void addSpectrumProduct(const prim::f32c* a, const prim::f32c* b, prim::f32c* sum, int count,
                                        bool first) {
    if (first) {
        PRIM_SIMD
        for (int i = 0; i < count; ++i)
            sum[i] = prim::f32c{a[i].re * b[i].re - a[i].im * b[i].im, a[i].re * b[i].im + a[i].im * b[i].re};
    } else {
        PRIM_SIMD
        for (int i = 0; i < count; ++i) {
            const prim::f32c product{a[i].re * b[i].re - a[i].im * b[i].im, a[i].re * b[i].im + a[i].im * b[i].re};
            sum[i] = prim::f32c{sum[i].re + product.re, sum[i].im + product.im};
        }
    }
}

// out(x, y) = energySum + energies_0(x, y) [+ energies_p(x, y) ...] +
// correlation(x, y) x scale over the candidates' nx x ny part (strides in
// floats). The correlation's rows come in pairs, row 2p in the real and
// row 2p + 1 in the imaginary parts of pair line p, pairStride floats
// apart.
PRIM_CPU_CLONES void distanceRows(float energySum, const float* const* energies, int planes, int energyStride,
                                  const float* correlationPairs, int pairStride, float scale, float* out, int outStride,
                                  int nx, int ny) {
    // One pass a row, the sums in the order energySum + M_0 (+ M_1 + M_2) + scaled correlation.
    for (int y = 0; y < ny; ++y) {
        float* o = out + static_cast<std::ptrdiff_t>(y) * outStride;
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * energyStride;
        const float* e0 = energies[0] + row;
        const float* corr = correlationPairs + static_cast<std::ptrdiff_t>(y / 2) * pairStride + (y & 1);
        if (planes == 1) {
            PRIM_SIMD
            for (int x = 0; x < nx; ++x) o[x] = (energySum + e0[x]) + corr[2 * x] * scale;
        } else if (planes == 2) {
            const float* e1 = energies[1] + row;
            PRIM_SIMD
            for (int x = 0; x < nx; ++x) o[x] = ((energySum + e0[x]) + e1[x]) + corr[2 * x] * scale;
        } else {
            const float *e1 = energies[1] + row, *e2 = energies[2] + row;
            PRIM_SIMD
            for (int x = 0; x < nx; ++x) o[x] = (((energySum + e0[x]) + e1[x]) + e2[x]) + corr[2 * x] * scale;
        }
    }
}

// The half spectra of `rows` real rows from the full spectra of their
// pairs (line p, width values, the transform of row 2p + i x row 2p + 1),
// stored column by column: frequency k of row y at columns[k x height + y],
// k below width / 2 + 1. Row 2p's spectrum is the Hermitian part of line
// p's, (Z(k) + conj Z(-k)) / 2, row 2p + 1's the rest over i,
// (Z(k) - conj Z(-k)) / 2i.
void splitRowPairs(const prim::f32c* lines, int width, int height, int rows, prim::f32c* columns) {
    const int halfCount = width / 2 + 1;
    for (int p = 0; 2 * p < rows; ++p) {
        const prim::f32c* z = lines + static_cast<std::ptrdiff_t>(p) * width;
        prim::f32c* out = columns + 2 * p;
        if (2 * p + 1 < rows) {
            for (int k = 0; k < halfCount; ++k) {
                const prim::f32c a = z[k], m = z[k == 0 ? 0 : width - k];
                prim::f32c* at = out + static_cast<std::ptrdiff_t>(k) * height;
                at[0] = prim::f32c{0.5f * (a.re + m.re), 0.5f * (a.im - m.im)};
                at[1] = prim::f32c{0.5f * (a.im + m.im), 0.5f * (m.re - a.re)};
            }
        } else {  // a last row alone: the row after it stays as it is
            for (int k = 0; k < halfCount; ++k) {
                const prim::f32c a = z[k], m = z[k == 0 ? 0 : width - k];
                out[static_cast<std::ptrdiff_t>(k) * height] = prim::f32c{0.5f * (a.re + m.re), 0.5f * (a.im - m.im)};
            }
        }
    }
}

// The full spectra of rows firstRow + 2p + i x rows firstRow + 2p + 1 of a
// real image, p < pairs, from its half spectrum after the columns' inverse
// transforms (frequency k of row y at columns[k x height + y], k below
// width / 2 + 1): an inverse complex transform of line p (width values,
// `pairs` apart by width) then gives both rows at once. A row below the
// image counts as zero. As in a complex-to-real transform, the frequencies
// without a mirror partner (0, and width / 2 of an even width) count only
// with their real parts. Frequency k of row pair (a, b) is a + i b, and
// its mirror width - k is conj(a) + i conj(b).
void pairRows(const prim::f32c* columns, int width, int height, int firstRow, int pairs, prim::f32c* lines) {
    const int fullPairs = std::min(pairs, (height - firstRow) / 2);
    auto column = [&](int k) { return columns + static_cast<std::ptrdiff_t>(k) * height + firstRow; };
    auto line = [&](int p) { return lines + static_cast<std::ptrdiff_t>(p) * width; };
    auto rowB = [&](const prim::f32c* c, int p) { return p < fullPairs ? c[2 * p + 1] : prim::f32c{0.0f, 0.0f}; };
    auto unpaired = [&](int k) {
        const prim::f32c* c = column(k);
        for (int p = 0; p < pairs; ++p) line(p)[k] = prim::f32c{c[2 * p].re, rowB(c, p).re};
    };
    auto mirrored = [&](int k, int p, prim::f32c a, prim::f32c b) {
        line(p)[k] = prim::f32c{a.re - b.im, a.im + b.re};
        line(p)[width - k] = prim::f32c{a.re + b.im, b.re - a.im};
    };
    unpaired(0);
    if (width % 2 == 0) unpaired(width / 2);
    const int lastMirrored = (width - 1) / 2;
    int k = 1;
#if defined(__SSE2__)
    // Two frequencies of a pair at once, with the same operations as below:
    // (a.re, a.im, b.re, b.im) to (a.re - b.im, a.im + b.re, a.re + b.im,
    // -a.im + b.re).
    const __m128 negateLast = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, 0, 0));
    const __m128 negateFirst = _mm_castsi128_ps(_mm_set_epi32(0, 0, 0, INT32_MIN));
    auto both = [&](__m128 ab) {
        const __m128 aa = _mm_shuffle_ps(ab, ab, _MM_SHUFFLE(1, 0, 1, 0));
        const __m128 bb = _mm_shuffle_ps(ab, ab, _MM_SHUFFLE(2, 3, 2, 3));
        return _mm_add_ps(_mm_xor_ps(aa, negateLast), _mm_xor_ps(bb, negateFirst));
    };
    for (; k + 1 <= lastMirrored; k += 2) {
        const float* c0 = reinterpret_cast<const float*>(column(k));
        const float* c1 = reinterpret_cast<const float*>(column(k + 1));
        for (int p = 0; p < fullPairs; ++p) {
            const __m128 r0 = both(_mm_loadu_ps(c0 + 4 * p)), r1 = both(_mm_loadu_ps(c1 + 4 * p));
            float* out = reinterpret_cast<float*>(line(p));
            _mm_storeu_ps(out + 2 * k, _mm_movelh_ps(r0, r1));                // k, k + 1
            _mm_storeu_ps(out + 2 * (width - k - 1), _mm_movehl_ps(r0, r1));  // width - k - 1, width - k
        }
        for (int p = fullPairs; p < pairs; ++p) {
            mirrored(k, p, column(k)[2 * p], rowB(column(k), p));
            mirrored(k + 1, p, column(k + 1)[2 * p], rowB(column(k + 1), p));
        }
    }
#endif
    for (; k <= lastMirrored; ++k)
        for (int p = 0; p < pairs; ++p) mirrored(k, p, column(k)[2 * p], rowB(column(k), p));
}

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

namespace {

// The window's transform buffers hold no more floats than an int counts.
bool windowFits(int window) {
    return std::int64_t{window} * blockgroup::paddedRow(window) <= std::numeric_limits<int>::max();
}

}  // namespace

bool CNLBase::transformsFit(int block, int window) { return windowFits(window) && blockgroup::blockFits(block); }

bool CNLBase::geometryUsable() const {
    return blockWidth >= 1 && windowWidth > blockWidth && transformsFit(blockWidth, windowWidth);
}

void CNLBase::setupFFT() {
    fftWidth = windowWidth;
    fftHeight = windowHeight;
    fftRowLength = windowFits(fftWidth) ? static_cast<int>(blockgroup::paddedRow(fftWidth)) : 0;
    for (FftwPlan* plan : {&forwardWindowPlan, &inverseWindowPlan, &windowRowPairsPlan_, &blockRowPairsPlan_,
                           &forwardColumnsPlan_, &inverseColumnsPlan_, &inverseRowPairsPlan_})
        *plan = FftwPlan();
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
    setupPassPlans(scratch);
}

void CNLBase::setupPassPlans(FftwBuffer& scratch) {
    const int width = fftWidth, height = fftHeight, columns = fftRowLength / 2;
    const int mostPairs = (height + 1) / 2;
    FftwBuffer lines(floatsOf(height, fftRowLength)), pairLines(floatsOf(mostPairs, 2 * width)),
        pairOutput(floatsOf(mostPairs, 2 * width));
    if (!lines || !pairLines || !pairOutput) raiseCode(kErrFftBuffer);
    // `count` contiguous lines of `length` complex values, out of place:
    // faster than in place on these sizes, and a forward pass keeps its
    // input (the zeros of a block's rows and columns are written once).
    auto contiguous = [&](int length, int count, fftwf_complex* in, fftwf_complex* out, int sign) {
        return FftwPlan(makeFftwPlan([&](unsigned flags) {
            return fftwf_plan_many_dft(1, &length, count, in, nullptr, 1, length, out, nullptr, 1, length, sign,
                                       flags);
        }));
    };
    windowRowPairsPlan_ = contiguous(width, mostPairs, pairLines.complex(), pairOutput.complex(), FFTW_FORWARD);
    blockRowPairsPlan_ =
        contiguous(width, (blockHeight + 1) / 2, pairLines.complex(), pairOutput.complex(), FFTW_FORWARD);
    forwardColumnsPlan_ = contiguous(height, columns, lines.complex(), scratch.complex(), FFTW_FORWARD);
    inverseColumnsPlan_ = contiguous(height, columns, scratch.complex(), lines.complex(), FFTW_BACKWARD);
    inverseRowPairsPlan_ = contiguous(width, correlationRowPairs(height, blockHeight), pairLines.complex(),
                                      pairOutput.complex(), FFTW_BACKWARD);
    if (!windowRowPairsPlan_ || !blockRowPairsPlan_ || !forwardColumnsPlan_ || !inverseColumnsPlan_ ||
        !inverseRowPairsPlan_)
        raiseCode(kErrFftPlan);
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

// Summed in double, each stored value the rounded exact sum: a
// single-precision running sum drifts by a good part of a block's energy
// across a photograph. Every row's running sum goes left to right and
// every column's top to bottom, one addition at a time; the work is cut
// into strips of columns all the same: the rows' sums are first run to
// each strip's left edge (rows side by side), then each strip goes down
// the plane from those sums (strips side by side). The same additions in
// the same order on any number of threads.
void CNLBase::computeSSI(GIMG<float>** planes) {
    if (!squareSums[0] || !usableImages(planes, planeCount)) return;
    for (int p = 0; p < planeCount; ++p)
        if (planes[p]->width < squareSums[p]->width || planes[p]->height < squareSums[p]->height) return;
    constexpr int kStrip = 64;
    const int w = squareSums[0]->width, h = squareSums[0]->height;
    const int strips = (w + kStrip - 1) / kStrip;
    const bool threads = prim::detail::worthThreads(prim::Size{w, h * planeCount});
    // entering[(p x h + y) x strips + s]: the sum of row y of plane p left of strip s.
    std::vector<double> entering(static_cast<std::size_t>(planeCount) * h * strips);
    parallelFor(
        0, planeCount * h,
        [&](int py) {
            const int p = py / h, y = py % h;
            const float* squares = planeAt(*squareSums[p], 0, y);
            prim::sqr(planeAt(*planes[p], 0, y), planes[p]->step, planeAt(*squareSums[p], 0, y),
                      squareSums[p]->step, {w, 1});
            double* edges = entering.data() + static_cast<std::size_t>(py) * strips;
            double rowSum = 0.0;
            for (int x = 0; x < w; ++x) {
                if (x % kStrip == 0) edges[x / kStrip] = rowSum;
                rowSum += squares[x];
            }
        },
        Schedule::Static, threads);
    parallelFor(
        0, planeCount * strips,
        [&](int ps) {
            const int p = ps / strips, s = ps % strips;
            const int x0 = s * kStrip, x1 = std::min(w, x0 + kStrip);
            double columnSums[kStrip] = {};
            for (int y = 0; y < h; ++y) {
                float* row = planeAt(*squareSums[p], 0, y);
                double rowSum = entering[(static_cast<std::size_t>(p) * h + y) * strips + s];
                for (int x = x0; x < x1; ++x) {
                    rowSum += row[x];
                    columnSums[x - x0] += rowSum;
                    row[x] = static_cast<float>(columnSums[x - x0]);
                }
            }
        },
        Schedule::Dynamic, threads);
}

int CNLBase::refuseRun(GIMG<float>* const* planes, int count) const {
    if (count < 1 || count > 3 || !planes) return 4;
    if (!forwardWindowPlan || !inverseWindowPlan) return 4;
    if (stepX < 1 || stepY < 1) return 4;
    if (windowWidth < blockWidth + stepX || windowHeight < blockHeight + stepY) return 4;
    for (int p = 0; p < count; ++p) {
        if (!usableImage(planes[p])) return 4;
        if (planes[p]->width != planes[0]->width || planes[p]->height != planes[0]->height) return 4;
    }
    if (planes[0]->width < windowWidth || planes[0]->height < windowHeight) return 4;
    return 0;
}

// The buffers of one band and the work on its windows. Spectra are
// stored column by column (see setupPassPlans): frequency (kx, ky) at
// kx x window + ky.
struct CNLBase::Band {
    const CNLBase& nl;
    GIMG<float>** planes;
    const int W, H, block, window, rowLength;
    const int nx, ny;  // candidate positions across and down
    const int columns;  // frequency columns of a half spectrum
    const int rowPairs;
    GIMG<float> distance;
    std::vector<std::unique_ptr<GIMG<float>>> energies;   // M_p: candidate block energies
    std::vector<FftwBuffer> windowSpectra;  // A_p
    FftwBuffer windowRows;   // a window's rows, two to a complex line
    FftwBuffer blockRows;    // a turned reference block's rows likewise, zero right of it
    FftwBuffer rowSpectra;   // the transforms of either
    FftwBuffer lines;        // a window's rows transformed, later a correlation's columns
    FftwBuffer blockLines;   // a reference block's rows transformed, zero below them
    FftwBuffer product;  // sum over p of A_p B_p, later the correlation's row pairs' spectra
    FftwBuffer correlationPairs;  // the correlation's rows, two to a complex line
    // Spectra of the latest reference blocks, slot k's plane p in
    // kept[k x planes + p]: the right-hand blocks of a quad are the left-hand ones of the
    // next quad (the window moves by one step, the quad spans two), so
    // every other block transform is found here.
    static constexpr int kKept = 8;
    std::vector<FftwBuffer> kept;
    int keptX[kKept], keptY[kKept];
    int nextKept = 0;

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
          columns(rowLength / 2),
          rowPairs(correlationRowPairs(window, block)),
          distance(window, window),
          windowRows(spectrumFloats()),
          blockRows(spectrumFloats()),
          rowSpectra(spectrumFloats()),
          lines(spectrumFloats()),
          blockLines(spectrumFloats()),
          product(spectrumFloats()),
          correlationPairs(floatsOf(rowPairs, 2 * window)) {
        for (const FftwBuffer* buffer :
             {&windowRows, &blockRows, &rowSpectra, &lines, &blockLines, &product, &correlationPairs})
            if (!*buffer) raiseCode(kErrSliceBuffer);
        prim::vectorZero(blockRows.get(), static_cast<int>(spectrumFloats()));
        prim::vectorZero(blockLines.get(), static_cast<int>(spectrumFloats()));
        for (int p = 0; p < nl.planeCount; ++p) {
            energies.push_back(std::make_unique<GIMG<float>>(window, window));
            windowSpectra.emplace_back(spectrumFloats());
            if (!windowSpectra.back()) raiseCode(kErrSliceBuffer);
        }
        for (int k = 0; k < kKept; ++k) {
            for (int p = 0; p < nl.planeCount; ++p) {
                kept.emplace_back(spectrumFloats());
                if (!kept.back()) raiseCode(kErrSliceBuffer);
            }
            keptX[k] = keptY[k] = -1;
        }
    }

    std::size_t spectrumFloats() const { return floatsOf(window, rowLength); }

    // The slot of the spectra of the reference block at (bx, by) turned by
    // a half turn: the product of spectra is then the correlation, each
    // candidate at its bottom-right corner.
    int referenceSpectra(int bx, int by) {
        for (int k = 0; k < kKept; ++k)
            if (keptX[k] == bx && keptY[k] == by) return k;
        const int k = nextKept;
        nextKept = (nextKept + 1) % kKept;
        keptX[k] = keptY[k] = -1;  // until the transforms are done
        for (int p = 0; p < nl.planeCount; ++p) {
            // Only the block's own samples are written: the rest of its rows
            // and of its rows' transforms stay zero.
            for (int r = 0; r < block; ++r) {
                const float* src = planeAt(*planes[p], bx, by + block - 1 - r);
                float* dst = blockRows.get() + static_cast<std::ptrdiff_t>(r / 2) * 2 * window + (r & 1);
                for (int c = 0; c < block; ++c) dst[2 * c] = src[block - 1 - c];
            }
            fftwf_execute_dft(nl.blockRowPairsPlan_.get(), blockRows.complex(), rowSpectra.complex());
            splitRowPairs(reinterpret_cast<const prim::f32c*>(rowSpectra.complex()), window, window, block,
                          reinterpret_cast<prim::f32c*>(blockLines.complex()));
            fftwf_execute_dft(nl.forwardColumnsPlan_.get(), blockLines.complex(),
                              kept[static_cast<std::size_t>(k * nl.planeCount + p)].complex());
        }
        keptX[k] = bx;
        keptY[k] = by;
        return k;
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
            auto* rows = reinterpret_cast<prim::f32c*>(windowRows.complex());
            for (int r = 0; r < window; r += 2) {
                const float* a = planeAt(*planes[p], wx, wy + r);
                prim::f32c* line = rows + static_cast<std::ptrdiff_t>(r / 2) * window;
                if (r + 1 < window) {
                    const float* b = planeAt(*planes[p], wx, wy + r + 1);
                    PRIM_SIMD
                    for (int x = 0; x < window; ++x) line[x] = prim::f32c{a[x], b[x]};
                } else {
                    for (int x = 0; x < window; ++x) line[x] = prim::f32c{a[x], 0.0f};
                }
            }
            fftwf_execute_dft(nl.windowRowPairsPlan_.get(), windowRows.complex(), rowSpectra.complex());
            splitRowPairs(reinterpret_cast<const prim::f32c*>(rowSpectra.complex()), window, window, window,
                          reinterpret_cast<prim::f32c*>(lines.complex()));
            fftwf_execute_dft(nl.forwardColumnsPlan_.get(), lines.complex(), windowSpectra[p].complex());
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
        const int complexCount = columns * window;
        float energySum = 0.0f;
        const int slot = referenceSpectra(bx, by);
        auto* sum = reinterpret_cast<prim::f32c*>(product.complex());
        for (int p = 0; p < nl.planeCount; ++p) {
            energySum += blockEnergy(*nl.squareSums[p], bx, by, block);
            const auto* blockSpectrum =
                reinterpret_cast<const prim::f32c*>(kept[static_cast<std::size_t>(slot * nl.planeCount + p)].get());
            const auto* windowSpectrum = reinterpret_cast<const prim::f32c*>(windowSpectra[p].complex());
            addSpectrumProduct(blockSpectrum, windowSpectrum, sum, complexCount, p == 0);
        }
        fftwf_execute_dft(nl.inverseColumnsPlan_.get(), product.complex(), lines.complex());
        // Only the rows from block - 1 down are read by the searches.
        pairRows(reinterpret_cast<const prim::f32c*>(lines.complex()), window, window, block - 1, rowPairs, sum);
        fftwf_execute_dft(nl.inverseRowPairsPlan_.get(), product.complex(), correlationPairs.complex());

        // Only the candidates' part of the map is read by the searches.
        const float scale = -2.0f / static_cast<float>(window * window);
        const float* perPlane[3] = {};
        for (int p = 0; p < nl.planeCount; ++p) perPlane[p] = energies[p]->data;
        distanceRows(energySum, perPlane, nl.planeCount, energies[0]->step / static_cast<int>(sizeof(float)),
                     correlationPairs.get() + 2 * (block - 1), 2 * window, scale, distance.data,
                     distance.step / static_cast<int>(sizeof(float)), nx, ny);
    }
};

// One reference position: the search window around the quad of blocks whose
// top-left block is at (x, y) is transformed once, then each of the four
// blocks is matched in it and handed to the denoiser.
void CNLBase::matchQuad(Band& band, void* record, int x, int y) {
    const int marginX = (windowWidth - blockWidth - stepX) / 2;
    const int marginY = (windowHeight - blockHeight - stepY) / 2;
    const int wx = std::clamp(x - marginX, 0, band.W - windowWidth);
    const int wy = std::clamp(y - marginY, 0, band.H - windowHeight);
    band.loadWindow(wx, wy);
    for (int kk = 0; kk < 2; ++kk)
        for (int ll = 0; ll < 2; ++ll) {
            const int by = std::min(y + kk * stepY, band.H - blockHeight);
            const int bx = std::min(x + ll * stepX, band.W - blockWidth);
            band.fillDistances(bx, by);
            TFdoABlock(record, bx, by, wx, wy, band.distance);
        }
}

void CNLBase::runBand(GIMG<float>** planes, int firstPair, int endPair) {
    Band band(*this, planes);
    void* record = allocThreadData();
    try {
        for (int q = firstPair; q < endPair; ++q)
            for (int x = 0; x < band.W - 2 * stepX + 1; x += stepX) matchQuad(band, record, x, q * 2 * stepY);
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

namespace {

// Runs worked out on any thread in any order whose commits must follow
// one another in run order. The thread that finishes a run commits it and
// every run after it that is ready, unless another thread is committing
// already (which then takes them over): no thread waits for a slow run,
// except one that would start a run more than `ahead` runs in front of
// the commits; it sleeps until the commits catch up. Committed records
// go back to a pool for the next runs.
//
// Nothing on the way of a run takes a lock: on a busy machine a thread
// may be descheduled for milliseconds at any point, and one holding a lock
// then would hold up every thread that wants it, each sleeping and waking
// again behind other programs' threads. Finished runs, the commit turn and
// the pool are atomics; the lock and the condition serve only a thread
// that has got `ahead` runs in front of the commits.
class OrderedCommits {
public:
    // `records`: at least min(ahead, runs) of them, all pooled.
    OrderedCommits(int runs, int ahead, const std::vector<void*>& records)
        : done_(static_cast<std::size_t>(runs)),
          records_(records),
          below_(records.size()),
          runs_(runs),
          ahead_(ahead) {
        for (int k = 0; k < static_cast<int>(records.size()); ++k) push(k);
    }

    // Sleeps while run i lies too far ahead; false once stopped.
    bool waitTurn(int i) {
        if (stopped_.load()) return false;
        if (i - committed_.load() < ahead_) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The count this run waits for, made known (only holders of the
            // lock change it) before the count is read: a commit that
            // reaches it after the read sees it and wakes the sleepers, once
            // this thread sleeps (it holds the lock until then).
            if (const int wanted = i - ahead_ + 1; wanted < wakeAt_.load()) wakeAt_.store(wanted);
            if (stopped_.load() || i - committed_.load() < ahead_) return !stopped_.load();
            caughtUp_.wait(lock);
        }
    }

    // A pooled record: never absent for a run that waitTurn let start, as
    // at most `ahead` runs are started and not yet committed.
    int takeRecord() { return pop(); }
    void* record(int k) const { return records_[static_cast<std::size_t>(k)]; }

    // Run i is done with record k: commits what is ready, in order.
    template <class Commit>
    void finish(int i, int k, Commit&& commit) {
        done_[static_cast<std::size_t>(i)].store(k + 1);
        while (!committing_.exchange(true)) {
            int next = committed_.load();
            while (!stopped_.load() && next < runs_) {
                const int ready = done_[static_cast<std::size_t>(next)].load();
                if (!ready) break;
                try {
                    commit(record(ready - 1));
                } catch (...) {
                    committing_.store(false);
                    stop();
                    throw;
                }
                push(ready - 1);  // pooled before the count lets a run start on it
                committed_.store(++next);
                if (next >= wakeAt_.load()) wakeSleepers();
            }
            committing_.store(false);
            // A run made ready while this thread was leaving is committed
            // by this thread: its own finisher found the commits taken.
            // (Every access here is sequentially consistent: either that
            // finisher saw the turn free or this thread sees its run.)
            next = committed_.load();
            if (stopped_.load() || next == runs_ || !done_[static_cast<std::size_t>(next)].load()) break;
        }
    }

    // Wakes every sleeper; no run starts or commits after it.
    void stop() {
        stopped_.store(true);
        wakeSleepers();
    }

private:
    // Every sleeper wakes and looks again; those still too far ahead make
    // their counts known anew. The lock is taken only when a sleeper's
    // count is reached, not at every commit: a woken sleeper holds it until
    // it has looked, and a committer that waits for it holds up the commits.
    void wakeSleepers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wakeAt_.store(kNoSleeper);
        }
        caughtUp_.notify_all();
    }

    // The pool: a stack of record numbers whose top carries a count of its
    // changes, so a top popped and pushed back between another thread's
    // look and its exchange fails that exchange.
    static std::uint64_t top(std::uint64_t head) { return head & 0xFFFFFFFFu; }
    static std::uint64_t changed(std::uint64_t head, std::uint64_t newTop) {
        return ((head >> 32) + 1) << 32 | newTop;
    }
    void push(int k) {
        std::uint64_t head = head_.load(std::memory_order_relaxed);
        do below_[static_cast<std::size_t>(k)].store(static_cast<int>(top(head)), std::memory_order_relaxed);
        while (!head_.compare_exchange_weak(head, changed(head, static_cast<std::uint64_t>(k) + 1),
                                            std::memory_order_release, std::memory_order_relaxed));
    }
    int pop() {
        std::uint64_t head = head_.load(std::memory_order_acquire);
        for (;;) {
            const int k = static_cast<int>(top(head)) - 1;
            if (k < 0) return -1;
            const int below = below_[static_cast<std::size_t>(k)].load(std::memory_order_relaxed);
            if (head_.compare_exchange_weak(head, changed(head, static_cast<std::uint64_t>(below)),
                                            std::memory_order_acquire, std::memory_order_acquire))
                return k;
        }
    }

    std::vector<std::atomic<int>> done_;  // record number + 1 of every finished run
    const std::vector<void*>& records_;
    std::vector<std::atomic<int>> below_;  // record number + 1 under each pooled one, 0 at the bottom
    std::atomic<std::uint64_t> head_{0};
    std::atomic<int> committed_{0};
    std::atomic<bool> committing_{false}, stopped_{false};
    static constexpr int kNoSleeper = std::numeric_limits<int>::max();
    std::atomic<int> wakeAt_{kNoSleeper};  // the least count a sleeper waits for
    std::mutex mutex_;
    std::condition_variable caughtUp_;
    const int runs_, ahead_;
};

}  // namespace

void CNLBase::runSplit(GIMG<float>** planes, const std::vector<int>& firstPair) {
    const int W = planes[0]->width;
    const int quadsPerRow = std::max(0, (W - 2 * stepX + 1 + stepX - 1) / stepX);
    // A run: quads first .. end - 1 of row pair q; runs listed band by band,
    // the even bands first, each band's rows and quads in order.
    struct Run {
        int q, first, end;
    };
    constexpr int kQuadsPerRun = 16;
    std::vector<Run> runs;
    const int bands = static_cast<int>(firstPair.size()) - 1;
    for (int round = 0; round < 2; ++round)
        for (int b = round; b < bands; b += 2)
            for (int q = firstPair[b]; q < firstPair[b + 1]; ++q)
                for (int first = 0; first < quadsPerRow; first += kQuadsPerRun)
                    runs.push_back({q, first, std::min(first + kQuadsPerRun, quadsPerRow)});

    // A band of buffers for every thread of the team and a record for every
    // run that may be on its way at once, made here: the same allocations
    // on every run, whichever threads take part.
    const int runCount = static_cast<int>(runs.size());
    const int threads = std::clamp(runCount, 1, std::max(1, prim::threadCount()));
    // Runs may get this far ahead of the commits: on a busy machine the
    // thread holding the oldest run may be descheduled for several
    // milliseconds, and the others keep working meanwhile instead of
    // sleeping. Records are reused most recently returned first, so the
    // ones beyond the few a steady flow needs fill up only while commits
    // are held up.
    const int ahead = 16 * threads;
    std::vector<std::unique_ptr<Band>> threadBands;
    std::vector<void*> records;
    auto freeRecords = [&]() {
        std::exception_ptr first;
        for (void* record : records) {
            try {
                freeThreadData(record);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        records.clear();
        if (first) std::rethrow_exception(first);
    };
    auto runOne = [&](OrderedCommits& commits, int i) {
        if (!commits.waitTurn(i)) return;
        Band& band = *threadBands[static_cast<std::size_t>(prim::threadSlot())];
        const int k = commits.takeRecord();
        void* record = commits.record(k);
        const Run& run = runs[static_cast<std::size_t>(i)];
        for (int q = run.first; q < run.end; ++q) matchQuad(band, record, q * stepX, run.q * 2 * stepY);
        commits.finish(i, k, [&](void* r) { commit(r); });
    };
    try {
        for (int t = 0; t < threads; ++t) threadBands.push_back(std::make_unique<Band>(*this, planes));
        records.reserve(static_cast<std::size_t>(std::min(ahead, runCount)));
        while (static_cast<int>(records.size()) < std::min(ahead, runCount)) records.push_back(allocThreadData());
        OrderedCommits commits(runCount, ahead, records);
        parallelFor(
            0, runCount,
            [&](int i) {
                try {
                    runOne(commits, i);
                } catch (...) {
                    commits.stop();
                    throw;
                }
            },
            Schedule::Dynamic);
    } catch (...) {
        try {
            freeRecords();
        } catch (...) {
            // the first failure is the one reported
        }
        throw;
    }
    freeRecords();
    for (auto& band : threadBands) band->release();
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

    if (splitsCommits()) {
        runSplit(planes, firstPair);
        return 0;
    }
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
