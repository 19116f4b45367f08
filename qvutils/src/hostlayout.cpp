/*
 * Converts between the host's interleaved 8-bit or 16-bit pixels and float images, stored either
 * as three samples a pixel or as separate planes. A layout code is first resolved to a Layout,
 * which then drives the sample addresses, the sample type and the scale. Readers compute v *
 * scale, some with an added offset; block readers also clip at the right and bottom image edges
 * and fill the rest of the block from valid pixels. Writers multiply the float source by 1 / scale
 * in place before rounding, so its former values are lost.
 */
#include "qvutils/hostlayout.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/cpuclones.h"
#include "prim/simd.h"
#include "qvutils/borders.h"
#include "qvutils/entrychecks.h"

namespace qv {
namespace {

struct Layout {
    int samples;      // samples a pixel
    int sampleBytes;  // 1 or 2
    int firstColour;  // index of the first colour sample
    int colours;      // 3 or 1
    // The float value of one host step: readers multiply by it, writers by its reciprocal.
    float scale;
    int pixelBytes() const { return samples * sampleBytes; }
};

// An unknown code leaves *out unwritten, so its fields may be read only after a true result.
bool layoutOf(int code, Layout* out) {
    switch (code) {
        case kHostRGB8: *out = {3, 1, 0, 3, kScale8}; return true;
        case kHostRGB16: *out = {3, 2, 0, 3, kScale16}; return true;
        case kHostXRGB8: *out = {4, 1, 1, 3, kScale8}; return true;
        case kHostXRGB16: *out = {4, 2, 1, 3, kScale16}; return true;
        case kHostGrey8: *out = {1, 1, 0, 1, kScale8}; return true;
        case kHostGrey16: *out = {1, 2, 0, 1, kScale16}; return true;
        default: return false;
    }
}

bool colourLayout(int code, Layout* out) { return layoutOf(code, out) && out->colours == 3; }
bool greyLayout(int code, Layout* out) { return layoutOf(code, out) && out->colours == 1; }

// One colour sample of every host pixel of a region into float samples that
// lie dstPixelSamples apart: v * scale + offset, both in single precision.
template <class S>
void readSamples(const std::uint8_t* firstSample, int rowBytes, int hostSamples, float* dst, int dstStep,
                 int dstPixelSamples, prim::Size region, float scale, float offset) {
    prim::forEachRow(region, 1, [&](int y) {
        const S* s = reinterpret_cast<const S*>(prim::rowAt(firstSample, rowBytes, y));
        float* d = prim::rowAt(dst, dstStep, y);
        // Both strides count samples, and only the row steps count bytes. From XRGB16 into a
        // three-sample image, pixel 2 is read at s[8] and written at d[6].
        for (int x = 0; x < region.width; ++x)
            d[x * dstPixelSamples] = static_cast<float>(s[x * hostSamples]) * scale + offset;
    });
}

// Three-sample host pixels into three planes, each pixel read once; the
// same single-precision v * scale + offset per sample as readSamples.
template <class S>
inline void splitPixelRow(const S* __restrict s, float* __restrict r, float* __restrict g, float* __restrict b,
                          int width, float scale, float offset) {
    // The __restrict pointers promise that the source row and the three planes do not overlap,
    // which lets the loop be vectorised without checks.
    PRIM_SIMD
    for (int x = 0; x < width; ++x) {
        r[x] = static_cast<float>(s[3 * x]) * scale + offset;
        g[x] = static_cast<float>(s[3 * x + 1]) * scale + offset;
        b[x] = static_cast<float>(s[3 * x + 2]) * scale + offset;
    }
}

// Built for the baseline processor and for AVX2, whose byte shuffles take
// the pixels apart in vector lanes.
PRIM_CPU_CLONES_FLAT void splitPixelRowOfCpu(const std::uint8_t* s, float* r, float* g, float* b, int width,
                                             float scale, float offset) {
    splitPixelRow(s, r, g, b, width, scale, offset);
}
PRIM_CPU_CLONES_FLAT void splitPixelRowOfCpu(const std::uint16_t* s, float* r, float* g, float* b, int width,
                                             float scale, float offset) {
    splitPixelRow(s, r, g, b, width, scale, offset);
}

// The three colours of a region of RGB pixels into three planes.
void readPixels(const Layout& L, const std::uint8_t* firstPixel, int rowBytes, GIMG<float>* const planes[3],
                prim::Size region, float offset) {
    // The split assumes exactly three samples a pixel with colour first, so L may only be the
    // layout of kHostRGB8 or kHostRGB16; the X sample of the four-sample layouts would shift every
    // colour.
    prim::forEachRow(region, 3, [&](int y) {
        const std::uint8_t* row = prim::rowAt(firstPixel, rowBytes, y);
        float* r = planes[0]->row(y);
        float* g = planes[1]->row(y);
        float* b = planes[2]->row(y);
        if (L.sampleBytes == 1)
            splitPixelRowOfCpu(row, r, g, b, region.width, L.scale, offset);
        else
            splitPixelRowOfCpu(reinterpret_cast<const std::uint16_t*>(row), r, g, b, region.width, L.scale, offset);
    });
}

void readColour(const Layout& L, const std::uint8_t* firstPixel, int rowBytes, int k, float* dst, int dstStep,
                int dstPixelSamples, prim::Size region, bool withOffset) {
    // Colour k is counted after any leading X sample: k = 1 in XRGB16 starts (1 + 1) * 2 = 4 bytes
    // into the pixel.
    const std::uint8_t* sample = firstPixel + (L.firstColour + k) * L.sampleBytes;
    // kHostOffset is in host units, so scaling it here makes each result equal (v + kHostOffset) *
    // scale, up to rounding.
    const float offset = withOffset ? kHostOffset * L.scale : 0.0f;
    if (L.sampleBytes == 1)
        readSamples<std::uint8_t>(sample, rowBytes, L.samples, dst, dstStep, dstPixelSamples, region, L.scale, offset);
    else
        readSamples<std::uint16_t>(sample, rowBytes, L.samples, dst, dstStep, dstPixelSamples, region, L.scale,
                                   offset);
}

// Float samples (already multiplied to the host scale) to one colour sample
// of every host pixel: halves to even, saturated, 16-bit limited to 32768.
template <class D>
void writeSamples(const float* src, int srcStep, int srcPixelSamples, std::uint8_t* firstSample, int rowBytes,
                  int hostSamples, prim::Size region) {
    prim::forEachRow(region, 1, [&](int y) {
        const float* s = prim::rowAt(src, srcStep, y);
        D* d = reinterpret_cast<D*>(prim::rowAt(firstSample, rowBytes, y));
        for (int x = 0; x < region.width; ++x) {
            D v = prim::roundSaturate<D>(s[x * srcPixelSamples]);
            // Saturation to 16 bits still lets 40000 through, hence the second limit; bytes need
            // none, and the branch is not compiled for them.
            if constexpr (sizeof(D) == 2) v = v > kHostMax16 ? static_cast<D>(kHostMax16) : v;
            // Only colour samples are stored, so the X sample of an XRGB pixel keeps what the host
            // had there.
            d[x * hostSamples] = v;
        }
    });
}

void writeColour(const Layout& L, const float* src, int srcStep, int srcPixelSamples, std::uint8_t* firstPixel,
                 int rowBytes, int k, prim::Size region) {
    std::uint8_t* sample = firstPixel + (L.firstColour + k) * L.sampleBytes;
    if (L.sampleBytes == 1)
        writeSamples<std::uint8_t>(src, srcStep, srcPixelSamples, sample, rowBytes, L.samples, region);
    else
        writeSamples<std::uint16_t>(src, srcStep, srcPixelSamples, sample, rowBytes, L.samples, region);
}

// Clips at the right and bottom only, so x and y must not be negative. A block 64 wide at x = 1000
// in an image 1024 wide gives overX = 40 and 24 valid columns. At x = 1100 the valid width is 64 -
// 140 = -76, which is why callers test for a positive size before reading.
prim::Size clipped(prim::Size block, int imageWidth, int imageHeight, int x, int y, int* overX, int* overY) {
    *overX = std::max(0, x + block.width - imageWidth);
    *overY = std::max(0, y + block.height - imageHeight);
    return {block.width - *overX, block.height - *overY};
}

// Rows below the last valid row copy it over the whole block width, after
// the columns right of the last valid column copied it in each valid row.
void fillClippedEdge(float* data, int step, prim::Size block, prim::Size valid) {
    // Without a valid pixel there is nothing to copy, and the index valid.width - 1 would fall
    // before the row.
    if (valid.width <= 0 || valid.height <= 0) return;
    for (int y = 0; y < valid.height; ++y) {
        float* row = prim::rowAt(data, step, y);
        std::fill(row + valid.width, row + block.width, row[valid.width - 1]);
    }
    // This row has already been completed to the block width, so the corner gets the last valid
    // pixel too. In a 4 by 4 block with 3 by 2 valid, row 1 is extended by one column and then
    // copied to rows 2 and 3.
    const float* last = prim::rowAt(data, step, valid.height - 1);
    for (int y = valid.height; y < block.height; ++y)
        std::copy(last, last + block.width, prim::rowAt(data, step, y));
}

}  // namespace

// Counts colours and not stored samples: the XRGB codes give 3, an unknown code 0.
int psChannelCount(int code) {
    Layout L;
    return layoutOf(code, &L) ? L.colours : 0;
}

// An unknown code gives 1 here, not 0 as in the neighbouring queries, so the result cannot be used
// to test whether a code is supported.
int psBytesPerSample(int code) {
    return (code == kHostRGB16 || code == kHostXRGB16 || code == kHostGrey16) ? 2 : 1;
}

// Grey codes give 0 as well, as only the three-colour layouts are accepted.
int psColorPixelBytes(int code) {
    Layout L;
    return colourLayout(code, &L) ? L.pixelBytes() : 0;
}

std::uint8_t* psPixelAddress(int code, std::uint8_t* base, int rowBytes, int x, int y) {
    Layout L;
    if (!layoutOf(code, &L)) return nullptr;
    // The factors are widened before multiplying: row 40000 with 80000 bytes a row lies 3.2
    // billion bytes in, beyond a 32-bit int.
    return base + static_cast<std::ptrdiff_t>(y) * rowBytes + static_cast<std::ptrdiff_t>(x) * L.pixelBytes();
}

const std::uint8_t* psPixelAddress(int code, const std::uint8_t* base, int rowBytes, int x, int y) {
    return psPixelAddress(code, const_cast<std::uint8_t*>(base), rowBytes, x, y);
}

// Nothing is clipped, since no image size is passed: the caller must keep the whole of dst, placed
// at (x, y), inside the host image.
int psRegionToFloatC3(int code, const std::uint8_t* base, int rowBytes, int x, int y, IMG<float, 3>* dst) {
    Layout L;
    if (!colourLayout(code, &L)) return 0;
    const std::uint8_t* first = psPixelAddress(code, base, rowBytes, x, y);
    for (int k = 0; k < 3; ++k)
        readColour(L, first, rowBytes, k, dst->data + k, dst->step, 3, dst->size(), true);
    return 1;
}

int psBlockToFloatC3(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x,
                     int y, IMG<float, 3>* dst) {
    Layout L;
    // Narrower than colourLayout: the XRGB codes are refused. The layoutOf call below cannot fail
    // after this test, so its result is not checked.
    if (code != kHostRGB8 && code != kHostRGB16) return 0;
    layoutOf(code, &L);
    int overX, overY;
    const prim::Size valid = clipped(dst->size(), imageWidth, imageHeight, x, y, &overX, &overY);
    // A block wholly outside the image leaves dst as it was, and the call still returns 1; 0 is
    // kept for a refused code.
    if (valid.width > 0 && valid.height > 0) {
        const std::uint8_t* first = psPixelAddress(code, base, rowBytes, x, y);
        for (int k = 0; k < 3; ++k) readColour(L, first, rowBytes, k, dst->data + k, dst->step, 3, valid, true);
        replicateBorder(dst, 0, 0, overX, overY);
    }
    return 1;
}

int psBlockToFloatP3(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x,
                     int y, GIMG<float>* const planes[3]) {
    Layout L;
    if (code != kHostRGB8 && code != kHostRGB16) return 0;
    layoutOf(code, &L);
    int overX, overY;
    // The first plane sets the size for all three, so the other two must be at least as large.
    const prim::Size valid = clipped(planes[0]->size(), imageWidth, imageHeight, x, y, &overX, &overY);
    if (valid.width > 0 && valid.height > 0) {
        // All three planes are filled in one pass over the pixels, with the same scaled offset
        // that readColour adds on request.
        readPixels(L, psPixelAddress(code, base, rowBytes, x, y), rowBytes, planes, valid, kHostOffset * L.scale);
        for (int k = 0; k < 3; ++k) replicateBorder(planes[k], 0, 0, overX, overY);
    }
    return 1;
}

// Takes the XRGB codes too, and differs from psBlockToFloatP3 in the values: no kHostOffset is
// added, so a host 0 becomes exactly 0.
int psColorBlockToFloatP3(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x,
                          int y, GIMG<float>* const planes[3]) {
    Layout L;
    if (!colourLayout(code, &L)) return 0;
    int overX, overY;
    const prim::Size block = planes[0]->size();
    const prim::Size valid = clipped(block, imageWidth, imageHeight, x, y, &overX, &overY);
    if (valid.width > 0 && valid.height > 0) {
        const std::uint8_t* first = psPixelAddress(code, base, rowBytes, x, y);
        for (int k = 0; k < 3; ++k) {
            readColour(L, first, rowBytes, k, planes[k]->data, planes[k]->step, 1, valid, false);
            fillClippedEdge(planes[k]->data, planes[k]->step, block, valid);
        }
    }
    return 1;
}

// `first` is the address of the region's first pixel and not of the image, so a caller with
// coordinates goes through psPixelAddress beforehand.
int psRegionToFloatP3(int code, const std::uint8_t* first, int rowBytes, GIMG<float>* const planes[3]) {
    Layout L;
    if (!colourLayout(code, &L)) return 0;
    for (int k = 0; k < 3; ++k)
        readColour(L, first, rowBytes, k, planes[k]->data, planes[k]->step, 1, planes[0]->size(), true);
    return 1;
}

int psGreyToFloat(int code, const std::uint8_t* base, int rowBytes, IMG<float, 1>* dst) {
    Layout L;
    if (!greyLayout(code, &L)) return 0;
    readColour(L, base, rowBytes, 0, dst->data, dst->step, 1, dst->size(), true);
    return 1;
}

int psGreyBlockToFloat(int code, const std::uint8_t* base, int rowBytes, int imageWidth, int imageHeight, int x,
                       int y, IMG<float, 1>* dst) {
    Layout L;
    if (!greyLayout(code, &L)) return 0;
    int overX, overY;
    const prim::Size block = dst->size();
    const prim::Size valid = clipped(block, imageWidth, imageHeight, x, y, &overX, &overY);
    if (valid.width > 0 && valid.height > 0) {
        // Reads without the offset, unlike psGreyToFloat, so the two give different floats for the
        // same host sample.
        readColour(L, psPixelAddress(code, base, rowBytes, x, y), rowBytes, 0, dst->data, dst->step, 1, valid, false);
        fillClippedEdge(dst->data, dst->step, block, valid);
    }
    return 1;
}

// Returns the number of planes filled, 3 or 0. The two unnamed parameters are ignored and nothing
// is clipped, so the requested region must lie inside the host image.
int psFetchPlanes(int code, const std::uint8_t* base, int rowBytes, int, int, int x, int y, int width, int height,
                  GIMG<float>* planes[3]) {
    for (int k = 0; k < 3; ++k) {
        // Planes of the right size are reused and others replaced, so pointers the caller copied
        // earlier may no longer be valid. The next line allocates only for a null entry, so it
        // depends on releaseAndDelete clearing the pointer. This happens before the code is
        // checked: a refused code still leaves three allocated planes.
        if (planes[k] && (planes[k]->width != width || planes[k]->height != height)) releaseAndDelete(planes[k]);
        if (!planes[k]) planes[k] = new GIMG<float>(width, height);
    }
    Layout L;
    if (!colourLayout(code, &L)) return 0;
    return psRegionToFloatP3(code, psPixelAddress(code, base, rowBytes, x, y), rowBytes, planes) == 1 ? 3 : 0;
}

int psFloatC3ToHost(IMG<float, 3>* src, int code, std::uint8_t* host, int rowBytes) {
    Layout L;
    if (!colourLayout(code, &L)) return 0;
    // Scales all three samples of each pixel in place, once, before the loop picks them out by
    // colour. Writing the same image again would scale it a second time.
    src->status = prim::mulC(1.0f / L.scale, src->data, src->step, src->roiSize(), 0, 3);
    for (int k = 0; k < 3; ++k) writeColour(L, src->data + k, src->step, 3, host, rowBytes, k, src->size());
    return 1;
}

int psFloatP3ToHost(GIMG<float>* const planes[3], int code, std::uint8_t* host, int rowBytes) {
    Layout L;
    if (!colourLayout(code, &L)) return 0;
    for (int k = 0; k < 3; ++k) {
        GIMG<float>* p = planes[k];
        p->status = prim::mulC(1.0f / L.scale, p->data, p->step, p->roiSize());
        // The size comes from the first plane for every colour, so the planes must agree in size.
        writeColour(L, p->data, p->step, 1, host, rowBytes, k, planes[0]->size());
    }
    return 1;
}

// The buffers are scratch to this call: each is left multiplied by 1 / scale.
int psFloatBuffersToHost(float* const buffers[3], const int steps[3], const prim::Size& size, int code,
                         std::uint8_t* host, int rowBytes) {
    Layout L;
    if (!colourLayout(code, &L)) return 0;
    for (int k = 0; k < 3; ++k) {
        prim::mulC(1.0f / L.scale, buffers[k], steps[k], size);
        writeColour(L, buffers[k], steps[k], 1, host, rowBytes, k, size);
    }
    return 1;
}

int psFloatToGrey(IMG<float, 1>* src, int code, std::uint8_t* host, int rowBytes) {
    Layout L;
    if (!greyLayout(code, &L)) return 0;
    src->status = prim::mulC(1.0f / L.scale, src->data, src->step, src->roiSize());
    writeColour(L, src->data, src->step, 1, host, rowBytes, 0, src->size());
    return 1;
}

int planeU8toU15(const std::uint8_t* src, int srcStep, int width, int height, std::uint16_t* dst, int dstStep) {
    // An empty plane counts as done before the buffers are looked at, so they are not checked in
    // that case.
    if (width <= 0 || height <= 0) return 1;
    if (!usableBuffer(src, srcStep, width, height, 1) || !usableBuffer(dst, dstStep, width, height, 2)) return 0;
    const prim::Size roi{width, height};
    prim::convert(src, srcStep, dst, dstStep, roi);
    // The scale factor -7 multiplies the sum by 128, giving (v + 1) * 128: 0 becomes 128 and 255
    // becomes 32768.
    prim::addC<std::uint16_t>(1, dst, dstStep, roi, -7);
    return 1;
}

int planeU15toU8(const std::uint16_t* src, int srcStep, int width, int height, std::uint8_t* dst, int dstStep) {
    if (width <= 0 || height <= 0) return 1;
    if (!usableBuffer(src, srcStep, width, height, 2) || !usableBuffer(dst, dstStep, width, height, 1)) return 0;
    GIMG<unsigned short> t(width, height);
    // Undoes planeU8toU15, (v - 128) / 128, so 32768 returns to 255. The work is done in a 16-bit
    // temporary because src is const and dst too narrow for the intermediate values.
    prim::subC<std::uint16_t>(src, srcStep, 128, t.data, t.step, t.size(), 7);
    prim::convert(static_cast<const std::uint16_t*>(t.data), t.step, dst, dstStep, t.size());
    t.release();
    return 1;
}

bool canAllocateFloatImages(int width, int height, int count) {
    // At most eight images are tried, so a count of 20 is judged by 8.
    const int n = std::min(count, 8);
    if (n <= 0) return true;
    std::vector<std::unique_ptr<IMG3<float>>> held;
    try {
        // The images are held together, so the test is whether they fit at the same time. They are
        // all freed on return: true reserves nothing for later.
        for (int i = 0; i < n; ++i) held.push_back(std::make_unique<IMG3<float>>(width, height));
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace qv
