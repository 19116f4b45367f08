/*
 * Fills Gaussian kernels and applies separable filters to float and 16-bit images. The bordered
 * filter runs the row pass into a work image and then the column pass through a table of row
 * pointers, so that rows outside the image need no filtering of their own. The in-place blur goes
 * the other way, columns into a temporary and rows back into the image, and leaves a margin
 * instead of inventing border pixels. A GaussKernel needs a successful setKernel before apply,
 * which uses its one kernel in both directions.
 */
#include "qvutils/gauss.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "prim/copy.h"
#include "prim/filter.h"
#include "prim/memory.h"
#include "prim/vector.h"

namespace qv {
namespace {

// exp(-m^2 / (2 sigma^2)) in double, the centre exactly 1 (also for sigma 0).
float gaussTap(int m, double sigma2) {
    // With sigma 0 the centre would be 0 / 0, while every other tap is exp(-infinity) = 0; fixing
    // the centre at 1 turns that kernel into a unit impulse.
    if (m == 0) return 1.0f;
    return static_cast<float>(std::exp(-0.5 * m * m / sigma2));
}

bool toBorder(int mode, prim::Border* kind) {
    switch (mode) {
        case 0: *kind = prim::Border::Const; return true;
        case 1: *kind = prim::Border::Repl; return true;
        case 2: *kind = prim::Border::MirrorR; return true;
        case 3: *kind = prim::Border::Wrap; return true;
        default: return false;
    }
}

// Everything a separable filter call borrows, released on every return.
template <class T>
struct SeparableWork {
    T* rows = nullptr;   // the row-filtered image, with border rows
    int rowsStep = 0;
    T** inner = nullptr;        // row pass destinations
    const T** column = nullptr; // column pass sources, border rows included
    std::uint8_t* rowBuffer = nullptr;
    std::uint8_t* columnBuffer = nullptr;
    ~SeparableWork() {
        prim::imageFree(rows);
        prim::vectorFree(inner);
        prim::vectorFree(column);
        prim::vectorFree(rowBuffer);
        prim::vectorFree(columnBuffer);
    }
};

template <class T>
int separableFilterBorder(const T* src, int srcStep, T* dst, int dstStep, prim::Size size, const T* kernelV, int kV,
                          const T* kernelH, int kH, int borderMode, T borderValue, int divisor) {
    prim::Border kind;
    if (!toBorder(borderMode, &kind)) return kBorderModeError;
    if (prim::Status s = prim::detail::checkRoi(size)) return s;
    if (!src || !dst || !kernelV || !kernelH) return prim::StsNullPtrErr;
    if (kV < 1 || kH < 1) return prim::StsSizeErr;
    const int W = size.width, H = size.height;
    // An even kernel reaches one row less above than below: kV = 4 gives hV = 2 and above = 1, so
    // H + 3 source rows, while kV = 5 gives 2 above and 2 below.
    const int hV = kV / 2, eV = kV % 2 == 0 ? 1 : 0, above = hV - eV;
    const int hH = kH / 2, eH = kH % 2 == 0 ? 1 : 0;
    const int sourceRows = H + kV - 1;  // above + H + hV

    SeparableWork<T> work;
    work.rows = prim::imageAlloc<T>(W, H + 2 * hV, &work.rowsStep);
    if (!work.rows) return prim::StsMemAllocErr;
    prim::set(T{}, work.rows, work.rowsStep, {W, sourceRows});
    int rowBytes = 0, columnBytes = 0;
    if (prim::Status s = prim::filterRowBorderPipelineBufferSize<T>(size, kH, &rowBytes)) return s;
    if (prim::Status s = prim::filterColumnPipelineBufferSize<T>(size, kV, &columnBytes)) return s;
    work.inner = prim::vectorAlloc<T*>(H);
    work.column = prim::vectorAlloc<const T*>(sourceRows);
    work.rowBuffer = static_cast<std::uint8_t*>(prim::vectorAllocBytes(rowBytes));
    work.columnBuffer = static_cast<std::uint8_t*>(prim::vectorAllocBytes(columnBytes));
    if (!work.inner || !work.column || !work.rowBuffer || !work.columnBuffer) return prim::StsMemAllocErr;

    // Work row e holds image row e - above; the column sources outside the
    // image follow the border rule the row filter applies along the rows.
    auto workRow = [&](int e) { return prim::rowAt(work.rows, work.rowsStep, e); };
    for (int r = 0; r < H; ++r) work.inner[r] = workRow(above + r);
    for (int e = 0; e < sourceRows; ++e) {
        // A non-negative index only points the column pass at a work row that the row pass fills
        // further down, so an outside row costs a pointer and no copy.
        const int r = prim::borderIndex(e - above, H, kind);
        if (r >= 0) {
            work.column[e] = workRow(above + r);
        } else {
            // The row pass never writes this row, so it holds borderValue itself and not
            // borderValue filtered by the horizontal kernel.
            prim::vectorSet(borderValue, workRow(e), W);
            work.column[e] = workRow(e);
        }
    }

    // The anchor follows the same even rule as the rows: tap 1 for kH = 4, tap 2 for kH = 5. The
    // divisor is handed to this pass and again to the column pass.
    if (prim::Status s = prim::filterRowBorderPipeline(src, srcStep, work.inner, size, kernelH, kH, hH - eH, kind,
                                                       borderValue, work.rowBuffer, divisor))
        return s;
    return prim::filterColumnPipeline(work.column, dst, dstStep, size, kernelV, kV, work.columnBuffer, divisor);
}

}  // namespace

// The taps are truncated and not normalised, and their sum is returned: size 3, scale 256 and
// sigma 1 give 155, 256, 155 and return 566. The centre tap equals scale, so scale has to fit a
// short.
int computeGaussFilter(short* kernel, int size, int scale, float sigma) {
    if (!kernel || size <= 0) return 0;
    const double sigma2 = static_cast<double>(sigma * sigma);
    int sum = 0;
    for (int i = 0; i < size; ++i) {
        kernel[i] = static_cast<short>(static_cast<int>(static_cast<double>(scale) * gaussTap(i - size / 2, sigma2)));
        sum += kernel[i];
    }
    return sum;
}

int guassFilter(IMG<float, 1>* img, float sigmaX, float sigmaY) {
    if (!img || !img->data) return 0;
    const int W = img->roiWidth, H = img->roiHeight;
    const int kV = gaussColumnTaps(sigmaY), kH = gaussRowTaps(sigmaX);
    const int rV = kV / 2, rH = kH / 2;
    // A pass runs only when at least one row or column has its whole kernel inside the image.
    const bool vertical = gaussSigmaBlurs(sigmaY) && H > 2 * rV && W > 0;
    const bool horizontal = gaussSigmaBlurs(sigmaX) && W > 2 * rH && H > 0;
    if (!vertical && !horizontal) return 0;

    GIMG<float> tmp(W, H);
    float kernel[17];
    if (vertical) {
        computeGaussFilter(kernel, kV, sigmaY);
        // Starting at row rV lets the kernel read from row 0 on. With H = 10 and 5 taps, rows 2 to
        // 7 are filtered and rows 0, 1, 8 and 9 are copied, because the row pass reads all of tmp.
        prim::filterColumn(img->row(rV), img->step, tmp.row(rV), tmp.step, {W, H - 2 * rV}, kernel, kV, rV);
        prim::copy(img->row(0), img->step, tmp.row(0), tmp.step, {W, rV});
        prim::copy(img->row(H - rV), img->step, tmp.row(H - rV), tmp.step, {W, rV});
    } else {
        prim::copy(img->data, img->step, tmp.data, tmp.step, {W, H});
    }
    if (horizontal) {
        computeGaussFilter(kernel, kH, sigmaX);
        prim::filterRow(tmp.data + rH, tmp.step, img->data + rH, img->step, {W - 2 * rH, H}, kernel, kH, rH);
        // The outer rH columns have no full row kernel and keep the result of the vertical step.
        prim::copy(tmp.data, tmp.step, img->data, img->step, {rH, H});
        prim::copy(tmp.data + W - rH, tmp.step, img->data + W - rH, img->step, {rH, H});
    } else {
        img->status = prim::copy(tmp.data, tmp.step, img->data, img->step, {W, H});
    }
    tmp.release();
    // The width of the margin within which some pixels missed a pass; 0 means that the image was
    // left unchanged.
    return std::max(vertical ? rV : 0, horizontal ? rH : 0);
}

int separableFilterBorder_32f(const float* src, int srcStep, float* dst, int dstStep, prim::Size size,
                              const float* kernelV, int sizeV, float borderValue, const float* kernelH, int sizeH,
                              int borderMode) {
    return separableFilterBorder(src, srcStep, dst, dstStep, size, kernelV, sizeV, kernelH, sizeH, borderMode,
                                 borderValue, 1);
}

int separableFilterBorder_16s(const short* src, int srcStep, short* dst, int dstStep, prim::Size size,
                              const short* kernelV, int sizeV, const short* kernelH, int sizeH, int borderMode,
                              short borderValue, short divisor) {
    return separableFilterBorder(src, srcStep, dst, dstStep, size, kernelV, sizeV, kernelH, sizeH, borderMode,
                                 borderValue, divisor);
}

GaussKernel::~GaussKernel() { prim::vectorFree(kernel); }

int GaussKernel::setKernel(int newSize, float sigma) {
    // A refused size returns before the old kernel is freed, so the previous kernel and size stay
    // usable.
    if (newSize < 3 || newSize > 512) return 4;
    prim::vectorFree(kernel);
    kernel = prim::vectorAlloc<float>(newSize + 10);
    if (!kernel) {
        size = 0;
        raiseCode(kErrGaussKernel);
    }
    size = newSize;
    computeGaussFilter(kernel, size, sigma);
    return 0;
}

// The extent comes from src alone, so dst must hold at least the source's region. Mode 2 selects
// MirrorR at the edges.
int GaussKernel::apply(IMG<float, 1>* src, IMG<float, 1>* dst) const {
    // The source's region, not its whole width and height: a moved region
    // would otherwise reach past the pixels.
    separableFilterBorder_32f(src->data, src->step, dst->data, dst->step, src->roiSize(), kernel, size, 0.0f, kernel,
                              size, 2);
    return 0;
}

}  // namespace qv
