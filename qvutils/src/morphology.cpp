/*
 * Grey-scale dilation and erosion by 3 x 3 steps, a toggle filter built on them, and two Gaussian
 * lookup tables. A step works on the interior and then fills the one-pixel border from it, so
 * steps can be chained to widen the window. The toggle compares each pixel with its dilated and
 * eroded versions and moves it to the nearer one, fully or by a weight. The tables are handed to
 * the caller, who owns them.
 */
#include "qvutils/morphology.h"

#include <algorithm>
#include <cmath>

#include "prim/copy.h"
#include "prim/cpuclones.h"
#include "prim/memory.h"
#include "prim/morph.h"
#include "prim/simd.h"
#include "qvutils/borders.h"

namespace qv {
namespace {

// In-place step. An image under 3 pixels in either direction has no interior and is left
// unchanged.
template <class T, class Extremum>
void morphStep(IMG<T, 1>* img, Extremum extremum) {
    const int w = img->width, h = img->height;
    if (w < 3 || h < 3) return;
    img->setRoi(1, 1);
    img->roiWidth = w - 2;
    img->roiHeight = h - 2;
    img->status = extremum(img->data, img->step, img->roiSize());
    // The full image must be restored first, since the border lies outside the region just
    // processed.
    img->resetRoi();
    // A border pixel takes the value of an interior neighbour whose 3 x 3 window includes it, so
    // even there a dilation is not below the original pixel and an erosion not above it. The
    // toggle relies on this order.
    replicateBorder(img->data, img->step, img->size(), 1, 1, 1, 1);
}

template <class T, class Extremum>
void morphStepInto(const IMG<T, 1>& src, IMG<T, 1>* dst, Extremum extremum) {
    const int w = src.width, h = src.height;
    if (w < 3 || h < 3) {
        // With no interior to process, the source is copied so that dst still holds a defined
        // result.
        dst->status = prim::copy(static_cast<const T*>(src.data), src.step, dst->data, dst->step, src.size());
        return;
    }
    dst->status = extremum(src.row(1) + 1, src.step, dst->row(1) + 1, dst->step, prim::Size{w - 2, h - 2});
    replicateBorder(dst->data, dst->step, dst->size(), 1, 1, 1, 1);
}

// The nearer of the dilated and eroded values, the dilated one on a tie.
// Both distances are exact: the dilation is never below the pixel and the
// erosion never above it.
template <class T>
inline T toggleChoice(T p, T d, T e) {
    // For p = 100, d = 110 and e = 95 the distances are 10 and 5, so the pixel becomes 95.
    return (d - p > p - e) ? e : d;
}

// Bytes: both distances fit 16-bit lanes, twice as many as the int ones
// the promotion would give, and AVX2 doubles them again.
PRIM_CPU_CLONES void toggleRow(unsigned char* __restrict p, const unsigned char* __restrict d,
                               const unsigned char* __restrict e, int n) {
    PRIM_SIMD
    for (int x = 0; x < n; ++x) {
        const auto up = static_cast<short>(d[x] - p[x]), down = static_cast<short>(p[x] - e[x]);
        p[x] = up > down ? e[x] : d[x];
    }
}

void toggleRow(float* p, const float* d, const float* e, int n) {
    PRIM_SIMD
    for (int x = 0; x < n; ++x) p[x] = toggleChoice(p[x], d[x], e[x]);
}

// The region of img sets the extent, so both other images must cover it. Writing in place is fine
// because a pixel's result depends on no neighbour.
template <class T>
void toggleRows(IMG<T, 1>* img, const IMG<T, 1>* dilated, const IMG<T, 1>* eroded) {
    prim::forEachRow(img->roiSize(), 1,
                     [&](int y) { toggleRow(img->row(y), dilated->row(y), eroded->row(y), img->roiWidth); });
}

// Float tables come from the primitives' vector allocator.
template <class T>
T* allocateTable(int size) {
    // The product is formed in 64 bits, as a size of 50000 would already overflow an int. A size
    // of zero or less takes the same error path as a failed allocation.
    T* table = size > 0 ? prim::vectorAlloc<T>(static_cast<std::int64_t>(size) * size) : nullptr;
    if (!table) raiseCode(kErrFilterBuffer);
    return table;
}

float squaredDistanceFromCentre(int x, int y, int size) {
    // The centre is (size - 1) / 2: pixel 2 for size 5, but 1.5, between two pixels, for size 4.
    const float c = static_cast<float>(size) * 0.5f - 0.5f;
    const float dx = static_cast<float>(x) - c, dy = static_cast<float>(y) - c;
    return dx * dx + dy * dy;
}

}  // namespace

void dilateStep(IMG<unsigned char, 1>* img) {
    morphStep(img, [](unsigned char* p, int step, prim::Size roi) { return prim::dilate3x3InPlace(p, step, roi); });
}
void erodeStep(IMG<unsigned char, 1>* img) {
    morphStep(img, [](unsigned char* p, int step, prim::Size roi) { return prim::erode3x3InPlace(p, step, roi); });
}
void dilateStep(const IMG<unsigned char, 1>& src, IMG<unsigned char, 1>* dst) {
    morphStepInto(src, dst, [](const unsigned char* s, int sStep, unsigned char* d, int dStep, prim::Size roi) {
        return prim::dilate3x3(s, sStep, d, dStep, roi);
    });
}
void erodeStep(const IMG<unsigned char, 1>& src, IMG<unsigned char, 1>* dst) {
    morphStepInto(src, dst, [](const unsigned char* s, int sStep, unsigned char* d, int dStep, prim::Size roi) {
        return prim::erode3x3(s, sStep, d, dStep, roi);
    });
}
void dilateStep(IMG<float, 1>* img) {
    morphStep(img, [](float* p, int step, prim::Size roi) { return prim::dilate3x3InPlace(p, step, roi); });
}
void erodeStep(IMG<float, 1>* img) {
    morphStep(img, [](float* p, int step, prim::Size roi) { return prim::erode3x3InPlace(p, step, roi); });
}

void toggleSelect(IMG<unsigned char, 1>* img, const IMG<unsigned char, 1>* dilated,
                  const IMG<unsigned char, 1>* eroded) {
    toggleRows(img, dilated, eroded);
}
void toggleSelect(IMG<float, 1>* img, const IMG<float, 1>* dilated, const IMG<float, 1>* eroded) {
    toggleRows(img, dilated, eroded);
}

void toggleBlend(IMG<unsigned char, 1>* img, const IMG<unsigned char, 1>* dilated,
                 const IMG<unsigned char, 1>* eroded, unsigned char weight) {
    // The two weights sum to 255: weight 0 keeps the pixel and 255 gives the plain toggle. With p
    // = 100, a choice of 95 and weight 128, (100 * 127 + 95 * 128 + 127) / 255 gives 97; the 127
    // rounds to nearest.
    const int kept = 255 - weight, taken = weight;
    prim::forEachRow(img->roiSize(), 1, [&](int y) {
        unsigned char* p = img->row(y);
        const unsigned char* d = dilated->row(y);
        const unsigned char* e = eroded->row(y);
        PRIM_SIMD
        for (int x = 0; x < img->roiWidth; ++x) {
            const int choice = toggleChoice(p[x], d[x], e[x]);
            const int v = (p[x] * kept + choice * taken + 127) / 255;
            p[x] = static_cast<unsigned char>(v > 255 ? 255 : v);
        }
    });
}

int morphToggle_32f(IMG<float, 1>* img, int steps) {
    // Away from the edges, n steps equal one square window of side 2n + 1, so the cap of 32 means
    // at most 65 x 65.
    const int n = std::min(steps, 32);
    if (n <= 0) return 1;
    GIMG<float> dilated(img->width, img->height), eroded(img->width, img->height);
    // Both chains start from the untouched image, which must stay unchanged until the final
    // selection compares against it.
    prim::copy(img->data, img->step, dilated.data, dilated.step, img->size());
    prim::copy(img->data, img->step, eroded.data, eroded.step, img->size());
    for (int i = 0; i < n; ++i) {
        dilateStep(&dilated);
        erodeStep(&eroded);
    }
    toggleSelect(img, &dilated, &eroded);
    eroded.release();
    dilated.release();
    return 1;
}

int* gaussKernel2D_32s(int size, int scale, float s) {
    int* table = allocateTable<int>(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // s divides the squared distance without being squared itself, so it acts as a
            // variance, not a standard deviation.
            const float q = (squaredDistanceFromCentre(x, y, size) * -0.5f) / s;
            // The entry is the Gaussian minus one, scaled and truncated towards zero: 0 at the
            // centre of an odd size, falling towards -scale. With size 3, s = 1 and scale 1000, a
            // direct neighbour gets (0.6065 - 1) * 1000, stored as -393.
            table[y * size + x] = static_cast<int>((static_cast<double>(std::exp(q)) - 1.0) * scale);
        }
    return table;
}

unsigned char* gaussKernel2D_8u(int size, float s) {
    unsigned char* table = allocateTable<unsigned char>(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float q = (squaredDistanceFromCentre(x, y, size) * -0.5f) / s;
            const float e = static_cast<float>(std::exp(static_cast<double>(q)));
            // Here the centre of an odd size is 255. With size 3 and s = 1 a direct neighbour gets
            // 0.6065 * 255 = 154.67, truncated to 154.
            table[y * size + x] = static_cast<unsigned char>(static_cast<double>(e) * 255.0);
        }
    return table;
}

}  // namespace qv
