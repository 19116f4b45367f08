// Field windows cut out of interlaced frames, and the two fields of a
// deinterlaced tile put back into frame rows.
#include <algorithm>
#include <cstddef>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/colour.h"
#include "prim/copy.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/wrappers.h"

namespace zazor {

namespace {

using u8 = unsigned char;

// {frame, selector} of current, prev1..prev4, next1..next4.
constexpr FieldRef kArrangement[4][9] = {
    // current is top, top field first
    {{2, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}},
    // current is top, bottom field first
    {{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {3, 1}, {3, 0}, {4, 1}, {4, 0}},
    // current is bottom, top field first
    {{2, 1}, {2, 2}, {1, 1}, {1, 2}, {0, 1}, {3, 2}, {3, 1}, {4, 2}, {4, 1}},
    // current is bottom, bottom field first
    {{2, 1}, {1, 2}, {1, 1}, {0, 2}, {0, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1}},
};

// Where a field window of w x h (h in field rows) with origin (x, y) and
// selector s lies in a frame of fw x fh: pads before and after, the first
// frame column and the first frame row, and the copied columns and rows.
struct Window {
    // The first four count padding, so left + cols + right equals the window's width. firstCol and
    // firstRow are frame coordinates, and from firstRow on the copied rows lie two frame rows
    // apart.
    int left = 0, right = 0, top = 0, bottom = 0;
    int firstCol = 0, firstRow = 0, cols = 0, rows = 0;
    // cols is zero or negative when the window lies wholly beside the frame, so this has to be
    // asked before inFrame() serves as a copy size.
    bool empty() const { return cols < 1 || rows < 1; }
    prim::Size inFrame() const { return {cols, rows}; }
};

// A width of 196 at x = -38 gives left = 38 and cols = 158; at x = 1762 in a frame 1920 wide, cols
// drops to 158 and right becomes 38. y counts frame rows but h field rows, so y = -76 with h = 144
// gives top = 38 and rows = 106.
Window fieldWindow(int fw, int fh, int x, int y, int selector, int w, int h) {
    Window win;
    if (x < 0) {
        win.left = -x;
        win.cols = w + x;
    } else {
        win.firstCol = x;
        win.cols = w;
    }
    // cols already excludes the left pad, so a window wider than the frame gets both pads: w = 100
    // at x = -10 with fw = 50 gives left = 10, cols = 50 and right = 40.
    if (win.firstCol + win.cols > fw) {
        win.cols = fw - win.firstCol;
        win.right = w - win.cols - win.left;
    }
    int offset = 0;
    if (y < 0) {
        // Both divisions truncate toward zero, which keeps top + rows equal to h for an odd y: y =
        // -75 gives 37 and h - 37.
        win.top = -y / 2;
        win.rows = h + y / 2;
    } else {
        offset = y;
        win.rows = h;
    }
    // The last wanted row is selector + offset + 2 * (rows - 1). With fh = 1080, selector 1,
    // offset 900 and h = 144 that would be 1187, so rows becomes 178 / 2 + 1 = 90, ending on row
    // 1079, and bottom becomes 54.
    if (fh < selector + offset + 2 * win.rows - 1) {
        win.rows = (fh - selector - offset - 1) / 2 + 1;
        win.bottom = h - win.rows - win.top;
    }
    win.firstRow = selector + offset;
    return win;
}

// A field window's source: fw x fh pixels of `samples` samples of T at the
// stride, and a selector of the three.
template <class T>
bool sourceOk(const T* data, std::int64_t stride, int fw, int fh, int samples, int selector) {
    // Selector 2 is the top field without its first row. It acts as the opposite of a bottom
    // field, so that its row i lies directly below the bottom field's row i.
    return selector >= 0 && selector <= 2 && detail::pictureOk(data, stride, fw, fh, samples);
}

// A merge's frame, and a block whose columns lie inside it.
template <class T>
bool mergeTargetOk(const T* data, std::int64_t stride, int fw, int fh, int samples, int x0, int W) {
    // The sum is taken in 64 bits so that a large W cannot wrap it. Rows are not tested here; the
    // callers limit them.
    return x0 >= 0 && std::int64_t{x0} + W <= fw && detail::pictureOk(data, stride, fw, fh, samples);
}

// Declared without a body, so an extractor can be used only with the image types specialised
// below.
template <class Image>
void replicate(Image& image, const Window& win);
template <>
void replicate(ImageBuf<u8>& image, const Window& win) {
    replicateBorder_8u_C1(image, win.top, win.bottom, win.left, win.right);
}
template <>
void replicate(ImageBuf<short>& image, const Window& win) {
    replicateBorder_16s_C1(image, win.top, win.bottom, win.left, win.right);
}
template <>
void replicate(ImageBuf3<u8>& image, const Window& win) {
    replicateBorder_8u_P3(image, win.top, win.bottom, win.left, win.right);
}

// The place of the first copied pixel, just past the left and top pads.
template <class T>
T* padAt(T* plane, int step, const Window& win) {
    return prim::pixelAt(plane, step, win.left, win.top);
}

// The window takes its size from dst, which must be allocated beforehand. Doubling the stride
// steps from one field row to the next. A refused source or a window without overlap leaves dst as
// it was.
template <class T>
void extractPlain(const T* data, int stride, int fw, int fh, int x, int y, int selector, ImageBuf<T>& dst) {
    if (!sourceOk(data, stride, fw, fh, 1, selector)) return;
    const Window win = fieldWindow(fw, fh, x, y, selector, dst.size.width, dst.size.height);
    if (win.empty() || !dst.data) return;
    prim::copy(prim::pixelAt(data, stride, win.firstCol, win.firstRow), 2 * stride, padAt(dst.data, dst.step, win),
               dst.step, win.inFrame());
    // The pads repeat the edge of the part just copied, so this has to follow the copy.
    replicate(dst, win);
}

// How many row pairs a tile merge writes: H / 2, fewer near the frame's
// bottom, where only pairs whose made row is at most fh - 2 are written
// (bar a tile two rows above the bottom, whose one pair ends on the last
// row); never a row outside the frame.
int mergedPairs(int fh, int y0, int parity, int H) {
    // With fh = H = 1080, y0 = 0 and parity 0, n starts at 540, whose made row 1079 exceeds 1078;
    // n becomes 1077 / 2 + 1 = 539, and rows 1078 and 1079 stay unwritten. With y0 = 1078 and H =
    // 2, -1 / 2 truncates to 0 and n is 1, the exception named above.
    if (y0 < 0 || (parity != 0 && parity != 1)) return 0;
    int n = H / 2;
    const int first = y0 + parity;
    if (first + 2 * n - 1 > fh - 2) n = (fh - first - 3) / 2 + 1;
    while (n > 0 && first + 2 * n - 1 > fh - 1) --n;
    return std::max(n, 0);
}

// Interleaves the two windows: with y0 = 64 and parity 1, current rows go to 65, 67, 69 and made
// rows to 66, 68, 70. (mx, my) skips the margin, and the caller must supply windows with at least
// W columns and n rows from that point on.
template <class T>
void mergePlain(ImageBuf<T>& current, ImageBuf<T>& interpolated, int mx, int my, T* data, int stride, int fw, int fh,
                int x0, int y0, int W, int H, int parity) {
    const int n = mergedPairs(fh, y0, parity, H);
    if (n < 1 || W < 1 || !mergeTargetOk(data, stride, fw, fh, 1, x0, W)) return;
    T* to = prim::pixelAt(data, stride, x0, y0 + parity);
    prim::copy(prim::pixelAt(current.data, current.step, mx, my), current.step, to, 2 * stride, {W, n});
    prim::copy(prim::pixelAt(interpolated.data, interpolated.step, mx, my), interpolated.step,
               prim::rowAt(to, stride, 1), 2 * stride, {W, n});
}

// A W x n block at (mx, my) of three planes into the colour samples of
// every second frame row from `to`, converted from YCbCr when asked.
template <int RedAt>
void planesIntoRows(ImageBuf3<u8>& planes, int mx, int my, u8* to, int rowStep, prim::Size part, int convert,
                    ImageBuf3<u8>& scratch) {
    // The conversion goes to scratch and leaves the planes unchanged. It uses the same (mx, my) in
    // both, so scratch must be large enough for the block at that offset.
    const u8* from[3];
    for (int k = 0; k < 3; ++k) from[k] = prim::pixelAt(planes.plane[k], planes.step, mx, my);
    int step = planes.step;
    if (convert) {
        u8* through[3];
        for (int k = 0; k < 3; ++k) through[k] = prim::pixelAt(scratch.plane[k], scratch.step, mx, my);
        prim::yCbCrToRgb(from, planes.step, through, scratch.step, part);
        for (int k = 0; k < 3; ++k) from[k] = through[k];
        step = scratch.step;
    }
    // Source samples are adjacent and target samples four apart; the fourth sample of each pixel
    // is not written.
    for (int k = 0; k < 3; ++k) prim::copyChannel(from[k], step, 1, to + RedAt + k, rowStep, 4, part);
}

}  // namespace

// A bottom current field adds 2 to the row index and bottom field first adds 1, so bottom with top
// first uses row 2. In each row the even entries share the current field's selector, and the odd
// ones hold the opposite field: selector 1 for a top current field, 2 for a bottom one.
void fieldArrangement(int currentIsTop, int topFieldFirst, FieldRef out[9]) {
    const FieldRef* row = kArrangement[(currentIsTop ? 0 : 2) + (topFieldFirst ? 0 : 1)];
    std::copy(row, row + 9, out);
}

// Reading starts at the red sample, which lets one grey routine serve both pixel layouts. dst
// stays unchanged when the source is refused or nothing overlaps.
template <int RedAt>
void extractFieldWindowLuma_8u_AC4C1(const u8* data, int stride, int fw, int fh, int x, int y, int selector,
                                     ImageBuf<u8>& dst) {
    if (!sourceOk(data, stride, fw, fh, 4, selector)) return;
    const Window win = fieldWindow(fw, fh, x, y, selector, dst.size.width, dst.size.height);
    if (win.empty() || !dst.data) return;
    u8* to = padAt(dst.data, dst.step, win);
    prim::greyOfFourSamples(prim::pixelAt(data, stride, 4 * win.firstCol + RedAt, win.firstRow), 2 * stride, to,
                            dst.step, win.inFrame());
    // The offset is added to the copied part alone, so it must come before replicate(), which
    // carries it into the pads.
    prim::addC(u8{16}, to, dst.step, win.inFrame());
    replicate(dst, win);
}

template <int RedAt>
void extractFieldWindowYCbCr_8u_AC4P3(const u8* data, int stride, int fw, int fh, int x, int y, int selector,
                                      ImageBuf3<u8>& ycbcr, ImageBuf3<u8>& rgbScratch) {
    if (!sourceOk(data, stride, fw, fh, 4, selector)) return;
    const Window win = fieldWindow(fw, fh, x, y, selector, ycbcr.size.width, ycbcr.size.height);
    if (win.empty() || !ycbcr.plane[0]) return;
    // The scratch takes the window's size because the pads are filled there in RGB; the conversion
    // then runs once over the full window, pads included.
    detail::fitTo(rgbScratch, ycbcr.size);
    const u8* from = prim::pixelAt(data, stride, 4 * win.firstCol + RedAt, win.firstRow);
    for (int k = 0; k < 3; ++k)
        prim::copyChannel(from + k, 2 * stride, 4, padAt(rgbScratch.plane[k], rgbScratch.step, win), rgbScratch.step,
                          1, win.inFrame());
    replicate(rgbScratch, win);
    prim::rgbToYCbCr(rgbScratch.plane, rgbScratch.step, ycbcr.plane, ycbcr.step, detail::roiOf(ycbcr));
}

void extractFieldWindow_8u_C1(const u8* data, int stride, int fw, int fh, int x, int y, int selector,
                              ImageBuf<u8>& dst) {
    extractPlain(data, stride, fw, fh, x, y, selector, dst);
}
void extractFieldWindow_16s_C1(const short* data, int stride, int fw, int fh, int x, int y, int selector,
                               ImageBuf<short>& dst) {
    extractPlain(data, stride, fw, fh, x, y, selector, dst);
}

// Follows the same row rule as mergePlain(). With convert at 0 the plane samples enter the frame
// unconverted and scratch is not used.
template <int RedAt>
void mergeFieldWindowsYCbCr_8u_P3AC4(ImageBuf3<u8>& current, ImageBuf3<u8>& interpolated, int mx, int my, u8* dst,
                                     int dstStride, int fw, int fh, int x0, int y0, int W, int H, int parity,
                                     int convert, ImageBuf3<u8>& scratch) {
    const int n = mergedPairs(fh, y0, parity, H);
    if (n < 1 || W < 1 || !mergeTargetOk(dst, dstStride, fw, fh, 4, x0, W)) return;
    u8* to = prim::pixelAt(dst, dstStride, 4 * x0, y0 + parity);
    // Both calls may share scratch, because the first has copied its rows into dst before the
    // second overwrites it.
    planesIntoRows<RedAt>(current, mx, my, to, 2 * dstStride, {W, n}, convert, scratch);
    planesIntoRows<RedAt>(interpolated, mx, my, prim::rowAt(to, dstStride, 1), 2 * dstStride, {W, n}, convert,
                          scratch);
}

void mergeFieldWindows_8u_C1(ImageBuf<u8>& current, ImageBuf<u8>& interpolated, int mx, int my, u8* data, int stride,
                             int fw, int fh, int x0, int y0, int W, int H, int parity) {
    mergePlain(current, interpolated, mx, my, data, stride, fw, fh, x0, y0, W, H, parity);
}
void mergeFieldWindows_16s_C1(ImageBuf<short>& current, ImageBuf<short>& interpolated, int mx, int my, short* data,
                              int stride, int fw, int fh, int x0, int y0, int W, int H, int parity) {
    mergePlain(current, interpolated, mx, my, data, stride, fw, fh, x0, y0, W, H, parity);
}

// Takes a whole field of a tightly packed frame, without margins. The height of ycbcr decides how
// many rows are wanted. A selector at or below the frame's bottom returns before anything is
// written.
void extractFieldYCbCr_8u_C3P3(const u8* data, int fw, int fh, int selector, ImageBuf3<u8>& ycbcr,
                               ImageBuf3<u8>& rgbScratch) {
    const int w = std::min(fw, ycbcr.size.width), h = ycbcr.size.height;
    if (!sourceOk(data, 3 * std::int64_t{fw}, fw, fh, 3, selector) || w < 1 || h < 1 || selector >= fh) return;
    detail::fitTo(rgbScratch, ycbcr.size);
    // A field that starts at row 2 can be one row short: fh = 4 with h = 2 has (4 - 2 - 1) / 2 + 1
    // = 1 row inside the frame.
    const int inFrame = std::min(h, (fh - selector - 1) / 2 + 1);
    prim::interleavedToPlanar(prim::rowAt(data, 3 * fw, selector), 2 * 3 * fw, rgbScratch.plane, rgbScratch.step,
                              {w, inFrame});
    // A field row below the frame repeats the field's last row inside it.
    replicateBorder_8u_P3(rgbScratch, 0, h - inFrame, 0, rgbScratch.size.width - w);
    prim::rgbToYCbCr(rgbScratch.plane, rgbScratch.step, ycbcr.plane, ycbcr.step, detail::roiOf(ycbcr));
}

// Puts two whole fields back, the current one from row parity on and the other from the row below.
// Sizes are taken from current, so interpolated must be at least as large. With parity 1, row 0
// keeps its content.
void mergeFieldsYCbCr_8u_P3C3(ImageBuf3<u8>& current, ImageBuf3<u8>& interpolated, u8* data, int fw, int fh,
                              int parity, int convert, ImageBuf3<u8>& scratch) {
    const int w = std::min(fw, current.size.width), h = current.size.height;
    if (!mergeTargetOk(data, 3 * std::int64_t{fw}, fw, fh, 3, 0, w) || (parity != 0 && parity != 1)) return;
    if (w < 1 || h < 1) return;
    if (convert) detail::fitTo(scratch, current.size);
    auto put = [&](ImageBuf3<u8>& field, int firstRow) {
        // For fh = 480, h = 240 and parity 1, the second field starts at row 2 and fits 477 / 2 +
        // 1 = 239 rows, ending on row 478.
        const int rows = std::min(h, (fh - firstRow - 1) / 2 + 1);
        // With fh = 2 and parity 1 the second field would start at row 2. The count above still
        // gives 1, as -1 / 2 truncates to 0, so the test on firstRow is what stops that write.
        if (firstRow >= fh || rows < 1) return;
        const u8* from[3] = {field.plane[0], field.plane[1], field.plane[2]};
        int step = field.step;
        if (convert) {
            prim::yCbCrToRgb(from, field.step, scratch.plane, scratch.step, {w, rows});
            for (int k = 0; k < 3; ++k) from[k] = scratch.plane[k];
            step = scratch.step;
        }
        prim::planarToInterleaved(from, step, prim::rowAt(data, 3 * fw, firstRow), 2 * 3 * fw, {w, rows});
    };
    put(current, parity);
    put(interpolated, parity + 1);
}

// Other source files can link only to the layouts instantiated here, so a new RedAt value needs
// its own lines.
template void extractFieldWindowLuma_8u_AC4C1<1>(const u8*, int, int, int, int, int, int, ImageBuf<u8>&);
template void extractFieldWindowLuma_8u_AC4C1<0>(const u8*, int, int, int, int, int, int, ImageBuf<u8>&);
template void extractFieldWindowYCbCr_8u_AC4P3<1>(const u8*, int, int, int, int, int, int, ImageBuf3<u8>&,
                                                  ImageBuf3<u8>&);
template void extractFieldWindowYCbCr_8u_AC4P3<0>(const u8*, int, int, int, int, int, int, ImageBuf3<u8>&,
                                                  ImageBuf3<u8>&);
template void mergeFieldWindowsYCbCr_8u_P3AC4<1>(ImageBuf3<u8>&, ImageBuf3<u8>&, int, int, u8*, int, int, int, int,
                                                 int, int, int, int, int, ImageBuf3<u8>&);
template void mergeFieldWindowsYCbCr_8u_P3AC4<0>(ImageBuf3<u8>&, ImageBuf3<u8>&, int, int, u8*, int, int, int, int,
                                                 int, int, int, int, int, ImageBuf3<u8>&);

}  // namespace zazor
