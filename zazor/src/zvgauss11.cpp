// Gaussian kernel tables and the separable Gaussian blurs of the unit.
#include <algorithm>
#include <cmath>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/copy.h"
#include "prim/filter.h"
#include "prim/parallel.h"
#include "qvutils/gauss.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

namespace zazor {

// Blurs 8-bit, 16-bit and float planes by filtering down the columns into a work plane and then
// along the rows out of it. Kernels are integer taps divided by their sum, float taps computed
// from sigma, or rows of the two tables here. Outside the fixed 17-tap blur, the column pass
// copies the rows its kernel cannot reach, while the row pass leaves the side columns of its
// target as they were. In the calls with separate sigmas, a direction whose sigma gaussSigmaBlurs
// rejects is replaced by a copy.
const float gauss17Kernels[5][17] = {
    // type 1: sigma 1
    {1e-14f, 9.13e-12f, 6.07588291e-09f, 1.4867195e-06f, 0.000133830225f, 0.00443184841f,
     0.0539909676f, 0.241970718f, 0.398942292f, 0.241970718f, 0.0539909676f, 0.00443184841f,
     0.000133830225f, 1.4867195e-06f, 6.07588291e-09f, 9.13e-12f, 1e-14f},
    // type 2: sigma 2.5
    {0.000954227056f, 0.00316814543f, 0.0089633707f, 0.0216097888f, 0.0443958677f, 0.0777226239f,
     0.115948528f, 0.14739947f, 0.159675941f, 0.14739947f, 0.115948528f, 0.0777226239f,
     0.0443958677f, 0.0216097888f, 0.0089633707f, 0.00316814543f, 0.000954227056f},
    // type 3: sigma 4
    {0.0139601892f, 0.0223083179f, 0.0334887505f, 0.0472267121f, 0.0625652224f, 0.0778636783f,
     0.0910318643f, 0.0999789461f, 0.103152618f, 0.0999789461f, 0.0910318643f, 0.0778636783f,
     0.0625652224f, 0.0472267121f, 0.0334887505f, 0.0223083179f, 0.0139601892f},
    // type 4: sigma 2
    {6.6916291e-05f, 0.000436349015f, 0.00221596309f, 0.00876430422f, 0.0269959588f, 0.0647599399f,
     0.12098749f, 0.176035762f, 0.199474648f, 0.176035762f, 0.12098749f, 0.0647599399f,
     0.0269959588f, 0.00876430422f, 0.00221596309f, 0.000436349015f, 6.6916291e-05f},
    // type 5: sigma 5
    {0.0243407022f, 0.0328565128f, 0.0426125973f, 0.0530985668f, 0.0635705292f, 0.0731235147f,
     0.0808139816f, 0.085811235f, 0.0875447392f, 0.085811235f, 0.0808139816f, 0.0731235147f,
     0.0635705292f, 0.0530985668f, 0.0426125973f, 0.0328565128f, 0.0243407022f},
};

// Columns d = -3..3 of sigma 0.5 + 0.1 r.
const float gauss7SigmaTable[20][7] = {
    {0.0000f, 0.0003f, 0.1065f, 0.7866f, 0.1065f, 0.0003f, 0.0000f},  // 0.5
    {0.0000f, 0.0026f, 0.1655f, 0.6638f, 0.1655f, 0.0026f, 0.0000f},  // 0.6
    {0.0001f, 0.0096f, 0.2054f, 0.5698f, 0.2054f, 0.0096f, 0.0001f},  // 0.7
    {0.0004f, 0.0219f, 0.2283f, 0.4987f, 0.2283f, 0.0219f, 0.0004f},  // 0.8
    {0.0017f, 0.0375f, 0.2391f, 0.4433f, 0.2391f, 0.0375f, 0.0017f},  // 0.9
    {0.0044f, 0.0540f, 0.2420f, 0.3991f, 0.2420f, 0.0540f, 0.0044f},  // 1.0
    {0.0088f, 0.0695f, 0.2402f, 0.3630f, 0.2402f, 0.0695f, 0.0088f},  // 1.1
    {0.0146f, 0.0831f, 0.2356f, 0.3333f, 0.2356f, 0.0831f, 0.0146f},  // 1.2
    {0.0215f, 0.0945f, 0.2296f, 0.3087f, 0.2296f, 0.0945f, 0.0215f},  // 1.3
    {0.0290f, 0.1038f, 0.2232f, 0.2880f, 0.2232f, 0.1038f, 0.0290f},  // 1.4
    {0.0366f, 0.1113f, 0.2167f, 0.2707f, 0.2167f, 0.1113f, 0.0366f},  // 1.5
    {0.0441f, 0.1172f, 0.2106f, 0.2560f, 0.2106f, 0.1172f, 0.0441f},  // 1.6
    {0.0513f, 0.1219f, 0.2049f, 0.2436f, 0.2049f, 0.1219f, 0.0513f},  // 1.7
    {0.0581f, 0.1257f, 0.1997f, 0.2330f, 0.1997f, 0.1257f, 0.0581f},  // 1.8
    {0.0644f, 0.1287f, 0.1950f, 0.2239f, 0.1950f, 0.1287f, 0.0644f},  // 1.9
    {0.0702f, 0.1311f, 0.1907f, 0.2161f, 0.1907f, 0.1311f, 0.0702f},  // 2.0
    {0.0755f, 0.1330f, 0.1869f, 0.2093f, 0.1869f, 0.1330f, 0.0755f},  // 2.1
    {0.0803f, 0.1346f, 0.1835f, 0.2034f, 0.1835f, 0.1346f, 0.0803f},  // 2.2
    {0.0847f, 0.1358f, 0.1804f, 0.1982f, 0.1804f, 0.1358f, 0.0847f},  // 2.3
    {0.0887f, 0.1369f, 0.1776f, 0.1937f, 0.1776f, 0.1369f, 0.0887f},  // 2.4
};

namespace {

using detail::roiOf;
using qv::gaussSigmaBlurs;

bool covers(ImageSize have, ImageSize need) { return have.width >= need.width && have.height >= need.height; }

// The integer kernel of n taps (n <= 17) with its divisor.
struct IntKernel {
    int taps[17];
    int n;
    int divisor;
    // Initialising divisor is what fills taps. The caller keeps n within 1..17; the centre tap is
    // 512, so the divisor, being the sum of the taps, cannot be zero.
    IntKernel(int n, float sigma) : n(n), divisor(computeGauss(taps, n, sigma)) {}
};

// dst rows h..H-1-h = src filtered down the columns (h = n / 2); the rows
// the kernel cannot reach from inside the image are copied from src.
template <class T, class K>
void columnPass(const T* src, int srcStep, T* dst, int dstStep, ImageSize size, const K* kernel, int n,
                int divisor = 1) {
    // Nine taps give h = 4: on 20 rows, 4..15 are filtered and 0..3 and 16..19 copied, so a row
    // pass can read dst without gaps.
    const int h = n / 2, w = size.width, rows = size.height;
    if (w <= 0 || rows <= 0) return;
    if (rows > 2 * h)
        prim::filterColumn(prim::rowAt(src, srcStep, h), srcStep, prim::rowAt(dst, dstStep, h), dstStep,
                           {w, rows - 2 * h}, kernel, n, h, divisor);
    // With rows <= 2h nothing is filtered and the two copies must meet without overlapping: for 6
    // rows and h = 4, top and bottom are both 4, which copies rows 0..3 and then 4..5.
    const int top = std::min(h, rows), bottom = std::max(rows - h, top);
    prim::copy(src, srcStep, dst, dstStep, {w, top});
    prim::copy(prim::rowAt(src, srcStep, bottom), srcStep, prim::rowAt(dst, dstStep, bottom), dstStep,
               {w, rows - bottom});
}

// dst columns h..W-1-h = src filtered along the rows; the side columns are
// not written.
template <class T, class K>
void rowPass(const T* src, int srcStep, T* dst, int dstStep, ImageSize size, const K* kernel, int n,
             int divisor = 1) {
    const int h = n / 2;
    // With nine taps a width of 8 or less leaves dst wholly unwritten. Rows need no margin here:
    // those the column pass only copied are filtered too.
    if (size.width <= 2 * h || size.height <= 0) return;
    prim::filterRow(src + h, srcStep, dst + h, dstStep, {size.width - 2 * h, size.height}, kernel, n, h, divisor);
}

template <class T>
void ninePassColumns(const T* src, int srcStep, T* dst, int dstStep, ImageSize size, float sigma) {
    const IntKernel k(9, sigma);
    columnPass(src, srcStep, dst, dstStep, size, k.taps, k.n, k.divisor);
}

template <class T>
void ninePassRows(const T* src, int srcStep, T* dst, int dstStep, ImageSize size, float sigma) {
    const IntKernel k(9, sigma);
    rowPass(src, srcStep, dst, dstStep, size, k.taps, k.n, k.divisor);
}

template <class T>
void copyWhole(const ImageBuf<T>& src, ImageBuf<T>& dst) {
    if constexpr (std::is_same_v<T, unsigned char>) copyImage_8u_C1(src, dst);
    else copyImage_16s_C1(src, dst);
}

// The nine-tap blur of one plane in place through the caller's work plane.
// A column pass replaced by a copy brings the work plane to the image's
// size; a row pass replaced by a copy copies the image's size back, so a
// larger work plane never resizes the image.
template <class T>
int nineTap(ImageBuf<T>& image, ImageBuf<T>& work, float sigmaX, float sigmaY) {
    const bool down = gaussSigmaBlurs(sigmaY), across = gaussSigmaBlurs(sigmaX);
    if (!down && !across) return 0;
    // This return comes before the first write, so the image is unchanged.
    if (down && !covers(work.size, image.size)) return 0;
    if (down) ninePassColumns(image.data, image.step, work.data, work.step, image.size, sigmaY);
    else copyWhole(image, work);
    // The row pass writes back into the image, whose first and last four columns keep their
    // original samples, not the column-filtered ones held in the work plane.
    if (across) ninePassRows(work.data, work.step, image.data, image.step, image.size, sigmaX);
    else prim::copy(work.data, work.step, image.data, image.step, roiOf(image));
    return 1;
}

template <class T>
int nineTapOwnWork(ImageBuf<T>& image, float sigmaX, float sigmaY) {
    if (!gaussSigmaBlurs(sigmaX) && !gaussSigmaBlurs(sigmaY)) return 0;
    ImageBuf<T> work;
    work.alloc(image.size.width, image.size.height);
    return nineTap(image, work, sigmaX, sigmaY);
}

// The nine-tap blur of each plane; the passes that do not blur are plain
// copies between the plane and the work plane.
template <class T>
int nineTapPlanes(ImageBuf3<T>& image, const float sigmaX[3], const float sigmaY[3], ImageBuf<T>& work) {
    // The return value reports only that the work plane was large enough: it is 1 even when no
    // sigma blurs, so callers that want 0 in that case test anyBlurs first.
    if (!covers(work.size, image.size)) return 0;
    for (int k = 0; k < 3; ++k) {
        T* plane = image.plane[k];
        if (gaussSigmaBlurs(sigmaY[k])) ninePassColumns(plane, image.step, work.data, work.step, image.size, sigmaY[k]);
        else prim::copy(plane, image.step, work.data, work.step, roiOf(image));
        if (gaussSigmaBlurs(sigmaX[k])) ninePassRows(work.data, work.step, plane, image.step, image.size, sigmaX[k]);
        else prim::copy(work.data, work.step, plane, image.step, roiOf(image));
    }
    return 1;
}

bool anyBlurs(const float sigmaX[3], const float sigmaY[3]) {
    for (int k = 0; k < 3; ++k)
        if (gaussSigmaBlurs(sigmaX[k]) || gaussSigmaBlurs(sigmaY[k])) return true;
    return false;
}

// Float kernels of guassFilter: the even part of trunc(3 sigma) plus 3
// taps, within 5..17.
int floatTaps(float sigma) {
    // Sigma 1 gives 3, even part 2, 5 taps; sigma 2.5 gives 7, even part 6, 9 taps; sigma 6 gives
    // 18, hence 21, limited to 17. An even number plus 3 is odd, and so are both limits, so there
    // is always a centre tap.
    const double t = std::trunc(3.0 * static_cast<double>(sigma));
    // The cap at 64 comes before the cast, since converting a double beyond the int range is
    // undefined. NaN fails both comparisons and becomes 0, which ends as 5 taps.
    const int three = t > 64.0 ? 64 : (t > 0.0 ? static_cast<int>(t) : 0);
    return std::clamp((three & ~1) + 3, 5, 17);
}

// The column pass and the row pass run strip by strip, so each strip of the
// work plane is read back while it is still in the cache; every output
// sample is computed as the whole-plane passes compute it. Strips are
// shared out over threads (each strip's passes then run on one thread).
// A destination that is the source itself (a blur in place) would overwrite
// rows the next strip's column pass still reads: then every column pass
// runs before the first row pass.
constexpr int kBlurStripRows = 16;

void floatBlurPlane(const float* src, float* dst, float* work, int step, int dstStep, int workStep, ImageSize size,
                    const float* kernel, int n) {
    const int h = n / 2, w = size.width, rows = size.height;
    if (w <= 0 || rows <= 0) return;
    // Rounded up to keep a short last strip: 40 rows make 3 strips, rows 0..15, 16..31 and 32..39.
    const int strips = (rows + kBlurStripRows - 1) / kBlurStripRows;
    // Column pass: rows h..rows-1-h filtered, the others copied.
    auto columnStrip = [&](int s) {
        const int y0 = s * kBlurStripRows, y1 = std::min(rows, y0 + kBlurStripRows);
        // For 40 rows and h = 4, the first strip filters rows 4..15 and copies 0..3, the last
        // filters 32..35 and copies 36..39. When f1 <= f0 the loop below copies the whole strip.
        const int f0 = std::max(y0, h), f1 = std::min(y1, rows - h);
        if (f1 > f0)
            prim::filterColumn(prim::rowAt(src, step, f0), step, prim::rowAt(work, workStep, f0), workStep,
                               {w, f1 - f0}, kernel, n, h);
        for (int y = y0; y < y1; ++y)
            if (y < f0 || y >= std::max(f0, f1))
                std::copy_n(prim::rowAt(src, step, y), w, prim::rowAt(work, workStep, y));
    };
    // Row pass: columns h..w-1-h.
    auto rowStrip = [&](int s) {
        // Reads only this strip's rows of work, which its own column pass has completed, so both
        // passes can run back to back while other strips are in progress. The h columns at each
        // side of dst are not written.
        const int y0 = s * kBlurStripRows, y1 = std::min(rows, y0 + kBlurStripRows);
        if (w > 2 * h)
            prim::filterRow(prim::rowAt(static_cast<const float*>(work), workStep, y0) + h, workStep,
                            prim::rowAt(dst, dstStep, y0) + h, dstStep, {w - 2 * h, y1 - y0}, kernel, n, h);
    };
    const bool threads = prim::detail::worthThreads({w, rows}, n);
    // Only equal start pointers are recognised as a blur in place, so planes that overlap in
    // another way must not be passed. The first loop has to finish before the second starts.
    if (src == dst) {
        prim::parallelFor(0, strips, columnStrip, prim::Schedule::Dynamic, threads);
        prim::parallelFor(0, strips, rowStrip, prim::Schedule::Dynamic, threads);
        return;
    }
    prim::parallelFor(
        0, strips,
        [&](int s) {
            columnStrip(s);
            rowStrip(s);
        },
        prim::Schedule::Dynamic, threads);
}

}  // namespace

// Scales the bell curve to 512 at the centre, cuts it to whole numbers and returns the sum for use
// as divisor. Nine taps at sigma 1 are 0, 5, 69, 310, 512, 310, 69, 5, 0, with sum 1280. Null taps
// or n <= 0 returns 0 and writes nothing.
int computeGauss(int* taps, int n, float sigma) {
    if (!taps || n <= 0) return 0;
    const double s2 = static_cast<double>(sigma * sigma);
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        const int e = i - n / 2;
        // exp(-0) is 1 whatever sigma is; a NaN sigma gives no other tap.
        const double v = e == 0 ? 512.0 : std::exp(-0.5 * e * e / s2) * 512.0;
        // Sigma 0 makes the exponent of the outer taps minus infinity, which gives 0, so a single
        // tap of 512 remains. The range test also turns NaN into 0 before the cast.
        taps[i] = v >= 0.0 && v <= 512.0 ? static_cast<int>(v) : 0;
        sum += taps[i];
    }
    return sum;
}

void computeGauss(float* taps, int n, float sigma) { qv::computeGaussFilter(taps, n, sigma); }

const float* gaussKernelBySigma(float sigma) {
    // The cast truncates: sigma 1.5 gives 9.6 and row 9. Within the 32-bit range, sigmas below
    // about 0.64 take row 0 and those from about 2.44 take row 19.
    const double v = (static_cast<double>(sigma) - 0.54) * 10.0;
    // NaN, infinities and products outside the 32-bit range take row 0.
    int row = v > -2147483649.0 && v < 2147483648.0 ? static_cast<int>(v) : 0;
    row = std::clamp(row, 0, 19);
    return gauss7SigmaTable[row];
}

// Filters only samples with eight neighbours in all four directions: a 20x20 source fills the 4x4
// block at (8, 8) of dst. The frame of dst is left as it was, and so is all of dst when a size or
// the type is rejected.
void gaussFixed17(const ImageBuf<float>& src, ImageBuf<float>& dst, int type, ImageBuf<float>& work) {
    if (type < 1 || type > 5) return;
    const int w = src.size.width, h = src.size.height;
    if (w <= 16 || h <= 16 || !covers(dst.size, src.size) || !covers(work.size, src.size)) return;
    const float* kernel = gauss17Kernels[type - 1];
    // The column pass covers whole interior rows, so the row pass reads
    // column-filtered samples beside the interior too.
    prim::filterColumn(prim::rowAt(src.data, src.step, 8), src.step, prim::rowAt(work.data, work.step, 8), work.step,
                       {w, h - 16}, kernel, 17, 8);
    prim::filterRow(prim::pixelAt(static_cast<const float*>(work.data), work.step, 8, 8), work.step,
                    prim::pixelAt(dst.data, dst.step, 8, 8), dst.step, {w - 16, h - 16}, kernel, 17, 8);
}

int guass9Filter(ImageBuf<unsigned char>& image, ImageBuf<unsigned char>& work, float sigmaX, float sigmaY) {
    return nineTap(image, work, sigmaX, sigmaY);
}
int guass9Filter(ImageBuf<unsigned char>& image, float sigmaX, float sigmaY) {
    return nineTapOwnWork(image, sigmaX, sigmaY);
}
int guass9Filter(ImageBuf<short>& image, ImageBuf<short>& work, float sigmaX, float sigmaY) {
    return nineTap(image, work, sigmaX, sigmaY);
}
int guass9Filter(ImageBuf<short>& image, float sigmaX, float sigmaY) { return nineTapOwnWork(image, sigmaX, sigmaY); }

// Blurs plane 0 alone. A return of 0 has two meanings: a plane was too small and nothing was
// written, or neither sigma blurs and the destination received a plain copy.
int guass9Filter(const ImageBuf3<unsigned char>& source, ImageBuf<unsigned char>& destination,
                 ImageBuf<unsigned char>& work, float sigmaX, float sigmaY) {
    const ImageSize size = source.size;
    const unsigned char* plane0 = source.plane[0];
    if (!covers(destination.size, size)) return 0;
    const bool down = gaussSigmaBlurs(sigmaY), across = gaussSigmaBlurs(sigmaX);
    if (!down && !across) {
        prim::copy(plane0, source.step, destination.data, destination.step, roiOf(size));
        return 0;
    }
    if (!covers(work.size, size)) return 0;
    if (down) ninePassColumns(plane0, source.step, work.data, work.step, size, sigmaY);
    else prim::copy(plane0, source.step, work.data, work.step, roiOf(size));
    if (across) ninePassRows(work.data, work.step, destination.data, destination.step, size, sigmaX);
    else prim::copy(work.data, work.step, destination.data, destination.step, roiOf(size));
    return 1;
}

int gauss9Filter_8u_P3(ImageBuf3<unsigned char>& image, const float sigmaX[3], const float sigmaY[3],
                       ImageBuf<unsigned char>& work) {
    return nineTapPlanes(image, sigmaX, sigmaY, work);
}

int gauss9Filter_16s_P3(ImageBuf3<short>& image, const float sigmaX[3], const float sigmaY[3], ImageBuf<short>& work) {
    if (!anyBlurs(sigmaX, sigmaY)) return 0;
    return nineTapPlanes(image, sigmaX, sigmaY, work);
}

int gauss9Filter_16s_P3(ImageBuf3<short>& image, const float sigmaX[3], const float sigmaY[3]) {
    if (!anyBlurs(sigmaX, sigmaY)) return 0;
    ImageBuf<short> work;
    work.alloc(image.size.width, image.size.height);
    return nineTapPlanes(image, sigmaX, sigmaY, work);
}

// The planes run one after the other, each pass with the whole team.
int guassFilter(const ImageBuf3<float>& src, ImageBuf3<float>& dst, float sigma) {
    // Both refusals return 0 with dst unwritten, not filled with a copy of src.
    if (!gaussSigmaBlurs(sigma)) return 0;
    if (!covers(dst.size, src.size)) return 0;
    const int n = floatTaps(sigma);
    float kernel[17];
    computeGauss(kernel, n, sigma);
    ImageBuf3<float> work(src.size.width, src.size.height);
    for (int p = 0; p < 3; ++p)
        floatBlurPlane(src.plane[p], dst.plane[p], work.plane[p], src.step, dst.step, work.step, src.size, kernel, n);
    return 1;
}

// Needs a single work plane from the caller, because the planes run in turn and each overwrites
// the previous one's column pass.
int guassFilter(const ImageBuf3<float>& src, ImageBuf3<float>& dst, ImageBuf<float>& work, float sigma) {
    if (!gaussSigmaBlurs(sigma)) return 0;
    if (!covers(dst.size, src.size) || !covers(work.size, src.size)) return 0;
    const int n = floatTaps(sigma);
    float kernel[17];
    computeGauss(kernel, n, sigma);
    for (int p = 0; p < 3; ++p)
        floatBlurPlane(src.plane[p], dst.plane[p], work.data, src.step, dst.step, work.step, src.size, kernel, n);
    return 1;
}

int guassFilterPlane(const float* src, int srcStep, float* dst, int dstStep, float* work, int workStep,
                     ImageSize size, float sigma) {
    using detail::pictureOk;
    const int w = size.width, h = size.height;
    if (!pictureOk(src, srcStep, w, h) || !pictureOk(dst, dstStep, w, h) || !pictureOk(work, workStep, w, h))
        return 0;
    if (!gaussSigmaBlurs(sigma)) return 0;
    const int n = floatTaps(sigma);
    float kernel[17];
    computeGauss(kernel, n, sigma);
    floatBlurPlane(src, dst, work, srcStep, dstStep, workStep, size, kernel, n);
    return 1;
}

// Blurs through 16-bit integers and returns the larger half-width of the kernels applied: nine
// column taps with five row taps would give 4. A return of 0 means neither sigma blurs and the
// image is untouched.
int guassFilter(ImageBuf<float>& image, float sigmaX, float sigmaY) {
    const bool down = gaussSigmaBlurs(sigmaY), across = gaussSigmaBlurs(sigmaX);
    if (!down && !across) return 0;
    const ImageSize size = image.size;
    // The column pass goes from a to b and the row pass back into a. The whole image is converted
    // back, so fractions are lost even in samples no kernel changes.
    ImageBuf<short> a, b;
    a.alloc(size.width, size.height);
    b.alloc(size.width, size.height);
    convertImage_32f16s_C1(image, a);
    int reach = 0;
    if (down) {
        // IntKernel has room for 17 taps, so gaussColumnTaps and gaussRowTaps must not return
        // more.
        const IntKernel k(qv::gaussColumnTaps(sigmaY), sigmaY);
        columnPass(a.data, a.step, b.data, b.step, size, k.taps, k.n, k.divisor);
        reach = k.n / 2;
    } else {
        copyImage_16s_C1(a, b);
    }
    if (across) {
        const IntKernel k(qv::gaussRowTaps(sigmaX), sigmaX);
        rowPass(b.data, b.step, a.data, a.step, size, k.taps, k.n, k.divisor);
        reach = std::max(reach, k.n / 2);
    } else {
        copyImage_16s_C1(b, a);
    }
    convertImage_16s32f_C1(a, image);
    return reach;
}

// Table kernels have seven taps, so a larger sigma never widens the reach of 3. Their taps sum to
// about 1, hence the default divisor. The result is 1 in every case, even when both passes are
// copies.
int gaussBlurSep_32f_C1(ImageBuf<float>& image, float sigmaX, float sigmaY) {
    ImageBuf<float> work;
    work.alloc(image.size.width, image.size.height);
    if (gaussSigmaBlurs(sigmaY))
        columnPass(image.data, image.step, work.data, work.step, image.size, gaussKernelBySigma(sigmaY), 7);
    else
        copyImage_32f_C1(image, work);
    if (gaussSigmaBlurs(sigmaX))
        rowPass(work.data, work.step, image.data, image.step, image.size, gaussKernelBySigma(sigmaX), 7);
    else
        prim::copy(work.data, work.step, image.data, image.step, roiOf(image));
    return 1;
}

}  // namespace zazor
