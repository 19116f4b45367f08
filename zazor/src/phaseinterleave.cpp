// Phase images into enlarged pictures and back (see phaseinterleave.h).
#include "zazor/phaseinterleave.h"

#include <algorithm>
#include <vector>

#include "entrycheck.h"
#include "prim/colour.h"
#include "prim/core.h"
#include "zazor/colourconv.h"
#include "zazor/wrappers.h"

namespace zazor {
namespace {

using u8 = unsigned char;

// Phase (r, c) of the four in argument order.
constexpr int rowParity(int k) { return k >> 1; }
// With rowParity this splits k into its two bits: k = 1 gives row 0, column 1, and k = 2 gives row
// 1, column 0. The four phases therefore never share an output pixel.
constexpr int columnParity(int k) { return k & 1; }

// How many of the n block positions starting at phase index `from` land
// inside an output of `limit` samples for parity `parity`.
int countInside(int from, int n, int parity, int limit) {
    // Output position of the block's first pixel; each further phase pixel lies two samples on.
    const int first = 2 * from + parity;
    if (first >= limit) return 0;
    // Positions first, first + 2, ... below limit number (limit - first + 1) / 2. With from = 3, n
    // = 4, parity 1 and limit 10, first is 7 and the result is 2, for positions 7 and 9. A
    // negative n comes back negative, so loops over the count do not run.
    return std::min(n, (limit - first + 1) / 2);
}

// Only the block's start is tested. A block that begins inside and runs past the right or bottom
// edge is accepted here and cut to size by countInside.
bool blockOutside(int x, int y, int dstW, int dstH) { return x < 0 || y < 0 || 2 * x >= dstW || 2 * y >= dstH; }

// Four phases of one size that hold cols x rows pixels from (offX, offY).
template <class Phase>
bool phasesHold(const Phase* const phase[4], int offX, int offY, int cols, int rows) {
    // A negative offset would pass the upper-bound test below, so it is refused first.
    if (offX < 0 || offY < 0) return false;
    // Equal sizes let the bounds test look at phase 0 alone.
    for (int k = 0; k < 4; ++k)
        if (!(phase[k]->size == phase[0]->size)) return false;
    // The sums are formed in 64 bits so that a large offset plus a large count cannot wrap round
    // and look small.
    return std::int64_t{offX} + cols <= phase[0]->size.width && std::int64_t{offY} + rows <= phase[0]->size.height;
}

// The whole enlargement into packed pixels: `rows` output rows of 2 w
// pixels of three T samples, dstStep bytes apart, from phases of one size.
template <class T, class Phase>
bool wholeOutputOk(const Phase* const phase[4], const T* dst, std::int64_t dstStep, int rows) {
    // Widened before the row size is formed: 2 w pixels of three samples make 6 w samples, so w =
    // 320 needs 1920 bytes a row for 8-bit samples and 3840 for 16-bit ones.
    const std::int64_t w = phase[0]->size.width;
    const auto size = static_cast<std::int64_t>(sizeof(T));
    return phasesHold(phase, 0, 0, phase[0]->size.width, phase[0]->size.height) &&
           detail::bytesOk(dst, dstStep, 6 * w * size, rows);
}

// Phase row i from column offX as R, G, B triples (n pixels) in `rgb`.
void phaseRowAsRgb(const ImageBuf3<u8>& phase, int offX, int row, int n, int convert, u8* rgb) {
    // The three planes share one step, so a single row and column offset serves them all.
    const u8* planes[3];
    for (int k = 0; k < 3; ++k) planes[k] = prim::pixelAt(static_cast<const u8*>(phase.plane[k]), phase.step, offX, row);
    if (convert) {
        // The conversion runs as a picture one row high, n pixels wide, and its output step is
        // just the length of that row. The caller's buffer must hold 3 n bytes.
        prim::yCbCrToRgb(planes, phase.step, rgb, 3 * n, {n, 1});
        return;
    }
    // Without conversion the planes are taken to be in output order already and are only
    // interleaved.
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < 3; ++k) rgb[3 * j + k] = planes[k][j];
}

// Copies the four phases into interleaved pixels of `Channels` samples at
// `offset` within each pixel: phase pixel (offX + j, offY + i) to output
// pixel (2x + 2j + c, 2y + 2i + r) for the cols x rows counts given per
// phase; `row` hands out the phase's row as `Channels`-less triples.
template <class T, int PixelSamples, int Offset, class RowFn>
void scatterPhases(T* dst, std::ptrdiff_t dstStepBytes, int x, int y, const int cols[4], const int rows[4],
                   RowFn&& row) {
    // Phases are handled one after another, rows ascending. Row functions may rely on this order:
    // the 16-bit caller converts a phase once, when k changes.
    for (int k = 0; k < 4; ++k) {
        const int r = rowParity(k), c = columnParity(k);
        for (int i = 0; i < rows[k]; ++i) {
            // The returned row is read before the next call, so the row function may reuse one
            // buffer for each row.
            const T* src = row(k, i, cols[k]);
            // The step stays in bytes while the position is given in pixels of PixelSamples
            // samples. Phase 3 of a block at (x, y) starts at output pixel (2x + 1, 2y + 1).
            T* out = prim::pixelAt(dst, static_cast<int>(dstStepBytes), 2 * x + c, 2 * y + 2 * i + r, PixelSamples);
            // Neighbouring phase pixels are two output pixels apart. With four samples per pixel
            // and Offset 1, j = 2 writes samples 17 to 19 and leaves sample 16, the pixel's
            // remaining one, as it was.
            for (int j = 0; j < cols[k]; ++j)
                for (int s = 0; s < 3; ++s) out[2 * PixelSamples * j + Offset + s] = src[3 * j + s];
        }
    }
}

// One-plane block form, shared by the 8-bit and 16-bit members.
template <class T>
int interleaveBlockPlane(const ImageBuf<T>* const phase[4], int offX, int offY, ImageBuf<T>& dst, int x, int y, int w,
                         int h) {
    const int dstW = dst.size.width, dstH = dst.size.height;
    // Nothing has been written when 0 is returned; a block that is only partly inside is clipped
    // and still returns 1.
    if (blockOutside(x, y, dstW, dstH)) return 0;
    for (int k = 0; k < 4; ++k) {
        const int r = rowParity(k), c = columnParity(k);
        // Counted per phase because an odd output size cuts the odd positions earlier: for x = 0,
        // w = 3 and dstW = 5 the even phases give three columns and the odd ones two.
        const int cols = countInside(x, w, c, dstW), rows = countInside(y, h, r, dstH);
        for (int i = 0; i < rows; ++i) {
            const T* src = prim::pixelAt(static_cast<const T*>(phase[k]->data), phase[k]->step, offX, offY + i);
            T* out = prim::pixelAt(dst.data, dst.step, 2 * x + c, 2 * y + 2 * i + r);
            // Every second sample is written; the ones between belong to the phase of the other
            // column parity.
            for (int j = 0; j < cols; ++j) out[2 * j] = src[j];
        }
    }
    return 1;
}

template <class T>
int interleaveWholePlane(const ImageBuf<T>* const phase[4], ImageBuf<T>& dst) {
    const int w = phase[0]->size.width, h = phase[0]->size.height;
    // The output may be larger than the enlargement, in which case the samples beyond it are left
    // untouched.
    if (2 * w > dst.size.width || 2 * h > dst.size.height) return 0;
    // Empty phases count as success. They must be caught here, because the block form returns 0
    // for an output of zero width or height.
    if (w == 0 || h == 0) return 1;
    return interleaveBlockPlane(phase, 0, 0, dst, 0, 0, w, h);
}

}  // namespace

void interleave2xPhases_8u_P3C3(const ImageBuf3<u8>& p0, const ImageBuf3<u8>& p1, const ImageBuf3<u8>& p2,
                                const ImageBuf3<u8>& p3, u8* dst, int dstStep, int /*outWidth*/, int outRows,
                                int convert, ImageBuf3<u8>& /*scratch*/) {
    // The enlargement takes its size from p0; wholeOutputOk later refuses phases that differ from
    // it.
    const int w = p0.size.width, h = p0.size.height;
    const ImageBuf3<u8>* phase[4] = {&p0, &p1, &p2, &p3};
    int cols[4], rows[4];
    for (int k = 0; k < 4; ++k) {
        cols[k] = w;
        // outRows limits the height and may be odd: with h = 3 and outRows = 5 the even-row phases
        // supply three rows and the odd-row phases two.
        rows[k] = countInside(0, h, rowParity(k), outRows);
    }
    // rows[0] is the largest of the four counts, so a value below 1 means there is nothing to
    // write. The checks come before the allocation and the first write.
    if (w < 1 || rows[0] < 1 || !wholeOutputOk(phase, dst, dstStep, outRows)) return;
    std::vector<u8> rgb(3 * static_cast<std::size_t>(w));
    // One row buffer is refilled for each phase row, which works because scatterPhases has
    // consumed a row before it asks for the next.
    scatterPhases<u8, 3, 0>(dst, dstStep, 0, 0, cols, rows, [&](int k, int i, int n) {
        phaseRowAsRgb(*phase[k], 0, i, n, convert, rgb.data());
        return rgb.data();
    });
}

void interleave2xPhases_16s_P3C3(const ImageBuf3<short>& p0, const ImageBuf3<short>& p1, const ImageBuf3<short>& p2,
                                 const ImageBuf3<short>& p3, short* dst, int dstStep, int /*outWidth*/, int outRows,
                                 int convert) {
    const int w = p0.size.width, h = p0.size.height;
    const ImageBuf3<short>* phase[4] = {&p0, &p1, &p2, &p3};
    int cols[4], rows[4];
    for (int k = 0; k < 4; ++k) {
        cols[k] = w;
        rows[k] = countInside(0, h, rowParity(k), outRows);
    }
    // dstStep counts 16-bit samples here, while the check and scatterPhases want bytes. It is
    // widened before doubling so that the product cannot overflow an int.
    if (w < 1 || rows[0] < 1 || !wholeOutputOk(phase, dst, 2 * std::int64_t{dstStep}, outRows)) return;
    // Holds one complete phase at a time, since the conversion and copy functions used here work
    // on pictures rather than rows.
    ImageBufC3<short> rgb;
    rgb.alloc(w, h);
    // No phase has the index -1, so the first row request is sure to fill the buffer.
    int converted = -1;
    scatterPhases<short, 3, 0>(dst, static_cast<std::ptrdiff_t>(dstStep) * 2, 0, 0, cols, rows,
                               [&](int k, int i, int) {
                                   // Runs on the first row of each phase only. Later rows of that
                                   // phase are read from the picture already converted, so the
                                   // work is done at most four times.
                                   if (converted != k) {
                                       if (convert)
                                           convertYUVToRGB_16s_P3C3(*phase[k], rgb, ImageRect(0, 0, w, h));
                                       else
                                           copyImage_16s_P3C3(*phase[k], rgb);
                                       converted = k;
                                   }
                                   // Points into the shared picture and stays meaningful until the
                                   // next phase overwrites it.
                                   return static_cast<const short*>(prim::rowAt(rgb.data, rgb.step, i));
                               });
}

template <int RedAt>
int interleave2xPhasesBlock_8u_P3AC4(const ImageBuf3<u8>& p0, const ImageBuf3<u8>& p1, const ImageBuf3<u8>& p2,
                                     const ImageBuf3<u8>& p3, int offX, int offY, u8* dst, int dstStep, int dstW,
                                     int dstH, int x, int y, int w, int h, int convert, ImageBuf3<u8>& /*scratch*/) {
    // The three colours need three consecutive bytes of a four-byte pixel, so no other offset
    // fits. The fourth byte of the output pixel keeps its old value.
    static_assert(RedAt == 0 || RedAt == 1, "colours sit at bytes 0..2 or 1..3 of a pixel");
    // The whole output picture is checked, not just the block, and a refusal leaves it unchanged.
    if (blockOutside(x, y, dstW, dstH) || !detail::pictureOk(dst, dstStep, dstW, dstH, 4)) return 0;
    const ImageBuf3<u8>* phase[4] = {&p0, &p1, &p2, &p3};
    int cols[4], rows[4];
    for (int k = 0; k < 4; ++k) {
        // Clipping precedes the phase check, so only pixels that will be read have to exist in the
        // phases.
        cols[k] = countInside(x, w, columnParity(k), dstW);
        rows[k] = countInside(y, h, rowParity(k), dstH);
    }
    // Parity 0 gives the largest counts, so what holds for phase 0's columns and rows holds for
    // the other phases.
    if (!phasesHold(phase, offX, offY, cols[0], rows[0])) return 0;
    // Sized for the unclipped width, which no clipped column count exceeds.
    std::vector<u8> rgb(3 * static_cast<std::size_t>(std::max(w, 0)));
    scatterPhases<u8, 4, RedAt>(dst, dstStep, x, y, cols, rows, [&](int k, int i, int n) {
        phaseRowAsRgb(*phase[k], offX, offY + i, n, convert, rgb.data());
        return rgb.data();
    });
    return 1;
}

// The template body is in this source file, so callers elsewhere can link only against the two
// instantiations listed here.
template int interleave2xPhasesBlock_8u_P3AC4<0>(const ImageBuf3<u8>&, const ImageBuf3<u8>&, const ImageBuf3<u8>&,
                                                 const ImageBuf3<u8>&, int, int, u8*, int, int, int, int, int, int,
                                                 int, int, ImageBuf3<u8>&);
template int interleave2xPhasesBlock_8u_P3AC4<1>(const ImageBuf3<u8>&, const ImageBuf3<u8>&, const ImageBuf3<u8>&,
                                                 const ImageBuf3<u8>&, int, int, u8*, int, int, int, int, int, int,
                                                 int, int, ImageBuf3<u8>&);

int interleave2xPhasesBlock_8u_C1(const ImageBuf<u8>& p0, const ImageBuf<u8>& p1, const ImageBuf<u8>& p2,
                                  const ImageBuf<u8>& p3, int offX, int offY, ImageBuf<u8>& dst, int x, int y, int w,
                                  int h) {
    const ImageBuf<u8>* phase[4] = {&p0, &p1, &p2, &p3};
    // Offsets apply to the phases and x, y to the output in phase pixels, so output column 2x
    // receives the first sample of p0.
    return interleaveBlockPlane(phase, offX, offY, dst, x, y, w, h);
}

int interleave2xPhasesBlock_16s_C1(const ImageBuf<short>& p0, const ImageBuf<short>& p1, const ImageBuf<short>& p2,
                                   const ImageBuf<short>& p3, int offX, int offY, ImageBuf<short>& dst, int x, int y,
                                   int w, int h) {
    const ImageBuf<short>* phase[4] = {&p0, &p1, &p2, &p3};
    return interleaveBlockPlane(phase, offX, offY, dst, x, y, w, h);
}

int interleave2xPhases_8u_C1(const ImageBuf<u8>& p0, const ImageBuf<u8>& p1, const ImageBuf<u8>& p2,
                             const ImageBuf<u8>& p3, ImageBuf<u8>& dst) {
    const ImageBuf<u8>* phase[4] = {&p0, &p1, &p2, &p3};
    // Phase sizes are taken from p0 alone, so p1 to p3 must be at least as large.
    return interleaveWholePlane(phase, dst);
}

int interleave2xPhases_16s_C1(const ImageBuf<short>& p0, const ImageBuf<short>& p1, const ImageBuf<short>& p2,
                              const ImageBuf<short>& p3, ImageBuf<short>& dst) {
    const ImageBuf<short>* phase[4] = {&p0, &p1, &p2, &p3};
    return interleaveWholePlane(phase, dst);
}

int split2xPhases_8u_C1(const ImageBuf<u8>& full, ImageBuf<u8>& p0, ImageBuf<u8>& p1, ImageBuf<u8>& p2,
                        ImageBuf<u8>& p3) {
    const int w = p0.size.width, h = p0.size.height;
    // Inverse of the whole-plane interleave, but stricter: the full picture must be exactly twice
    // p0's size, so odd dimensions are refused. The size of p0 also governs what is written to p1,
    // p2 and p3.
    if (full.size.width != 2 * w || full.size.height != 2 * h) return 0;
    ImageBuf<u8>* phase[4] = {&p0, &p1, &p2, &p3};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < h; ++i) {
            // The parities shift the starting sample, after which every second one is taken. Pixel
            // (1, 0) of p3 comes from column 3, row 1 of the full picture.
            const u8* src = prim::pixelAt(static_cast<const u8*>(full.data), full.step, columnParity(k),
                                          2 * i + rowParity(k));
            u8* out = prim::rowAt(phase[k]->data, phase[k]->step, i);
            for (int j = 0; j < w; ++j) out[j] = src[2 * j];
        }
    return 1;
}

}  // namespace zazor
