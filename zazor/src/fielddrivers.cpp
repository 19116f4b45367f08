// Field deinterlace drivers: the fields of five frames cut into windows,
// interpolated by a field kernel and merged back into the frame.
#include <algorithm>

#include "bufutil.h"
#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "zazor/fielddeinterlace.h"
#include "zazor/sr_di_v3.h"
#include "zazor/wrappers.h"

namespace zazor {

namespace {

using u8 = unsigned char;

// Margin of every window around the tile, in pixels and field rows.
constexpr int kMargin = 38;

// The tile clipped to the frame and the windows around it.
struct TileGeometry {
    // W and H are the tile after clipping, in pixels and frame rows, while Hh and windowH count
    // field rows. originX and originY are the window's corner in frame coordinates and turn
    // negative for tiles near the left or top edge.
    int W, H, Hh, windowW, windowH, originX, originY;
};

// A field row spans two frame rows, so the margin of 38 field rows moves originY up by 76.
// Example: a 256 x 136 tile at (1800, 64) in a 1920 x 1080 frame gives W = 120, Hh = 68, windowW =
// 196, windowH = 144 and an origin of (1762, -12).
TileGeometry tileGeometry(int fw, int fh, int x0, int y0, int tileW, int tileH) {
    TileGeometry g{};
    g.W = std::min(tileW, fw - x0);
    g.H = std::min(tileH, fh - y0);
    g.Hh = g.H / 2;
    g.windowW = g.W + 2 * kMargin;
    // Adding 1 before halving and doubling rounds an odd height up to the next even one: Hh = 67
    // gives 143, which becomes 144.
    g.windowH = (g.Hh + 2 * kMargin + 1) / 2 * 2;
    g.originX = x0 - kMargin;
    g.originY = y0 - 2 * kMargin;
    return g;
}

// A tile at (x0, y0) inside the fw x fh frame, with a positive size.
bool tileOk(int fw, int fh, int x0, int y0, int tileW, int tileH) {
    // The corner must lie inside the frame; that is what leaves at least one column and one row
    // once tileGeometry() has clipped the tile.
    return x0 >= 0 && y0 >= 0 && x0 < fw && y0 < fh && tileW > 0 && tileH > 0;
}

// Five frames of ImageBuf planes of frames[0]'s size, and dst of it too.
template <class T>
bool planeFramesOk(ImageBuf<T>* const frames[], const ImageBuf<T>* dst) {
    if (!frames || !dst) return false;
    // frames[0] passes its own null check at i = 0 before the size of another frame is compared
    // with it.
    for (int i = 0; i < 5; ++i)
        if (!frames[i] || !frames[i]->data || !(frames[i]->size == frames[0]->size)) return false;
    return dst->data && dst->size == frames[0]->size;
}

// Five packed RGB frames of fw x fh with at least one row pair.
bool packedFramesOk(u8* const frames[5], int fw, int fh) {
    // nineFieldDriver() works on fh / 2 field rows, so a height below 2 would leave it none. The
    // row length is formed in 64 bits because 3 * fw can exceed an int.
    return fh >= 2 && detail::picturesOk(frames, 5, 3 * std::int64_t{fw}, fw, fh, 3);
}

// The nine fields of a kernel call, in the arrangement's order.
template <class Field>
struct NineFields {
    // Index 0 is the current field, 1 to 4 the earlier ones, nearest first, and 5 to 8 the later
    // ones. The kernels take 0 to 5 before the weights and 6 to 8 after them, so the calls split
    // the array there.
    Field f[9];
    void alloc(int w, int h) {
        for (Field& field : f) field.alloc(w, h);
    }
};

// Deinterlaces one tile of single-plane frames: cuts nine field windows with margins, runs the
// kernel that matches T and merges just the tile's own pixels into dst. Refused pictures or a
// refused tile return 0 before dst is touched. A tile one row high passes the checks but has Hh =
// 0, so the merge writes nothing.
template <class T>
int planeFieldDriver(ImageBuf<T>* const frames[], ImageBuf<T>* dst, int x0, int y0, int tileW, int tileH,
                     int currentIsTop, int topFieldFirst, int slotCount, float strength, float baseWeight,
                     float balance) {
    if (!planeFramesOk(frames, dst)) return 0;
    const ImageSize frame = frames[0]->size;
    if (!tileOk(frame.width, frame.height, x0, y0, tileW, tileH)) return 0;
    const TileGeometry g = tileGeometry(frame.width, frame.height, x0, y0, tileW, tileH);
    NineFields<ImageBuf<T>> in;
    in.alloc(g.windowW, g.windowH);
    // The outputs get the window's size too, so the tile starts at (kMargin, kMargin) in them, the
    // offset the merge is given.
    ImageBuf<T> outCurrent, outInterpolated;
    outCurrent.alloc(g.windowW, g.windowH);
    outInterpolated.alloc(g.windowW, g.windowH);
    FieldRef order[9];
    fieldArrangement(currentIsTop, topFieldFirst, order);
    for (int i = 0; i < 9; ++i) {
        const ImageBuf<T>& source = *frames[order[i].frame];
        // T selects the typed routine at compile time. The branch for the other sample type is not
        // instantiated, since its ImageBuf argument would not convert.
        if constexpr (sizeof(T) == 1)
            extractFieldWindow_8u_C1(source.data, source.step, frame.width, frame.height, g.originX, g.originY,
                                     order[i].selector, in.f[i]);
        else
            extractFieldWindow_16s_C1(source.data, source.step, frame.width, frame.height, g.originX, g.originY,
                                      order[i].selector, in.f[i]);
    }
    // The offset from y0 to the first current row. With a bottom field current, the merge puts
    // current rows at y0 + 1, y0 + 3 and so on and made rows at y0 + 2, y0 + 4, and leaves row y0
    // itself alone.
    const int parity = currentIsTop ? 0 : 1;
    if constexpr (sizeof(T) == 1) {
        fieldInterpolate_8u(in.f[0], in.f[1], in.f[2], in.f[3], in.f[4], in.f[5], strength, baseWeight, balance,
                            in.f[6], in.f[7], in.f[8], outCurrent, outInterpolated, slotCount, 0);
        mergeFieldWindows_8u_C1(outCurrent, outInterpolated, kMargin, kMargin, dst->data, dst->step, frame.width,
                                frame.height, x0, y0, g.W, g.H, parity);
    } else {
        fieldInterpolate_16s(in.f[0], in.f[1], in.f[2], in.f[3], in.f[4], in.f[5], strength, baseWeight, balance,
                             in.f[6], in.f[7], in.f[8], outCurrent, outInterpolated, slotCount, 0);
        mergeFieldWindows_16s_C1(outCurrent, outInterpolated, kMargin, kMargin, dst->data, dst->step, frame.width,
                                 frame.height, x0, y0, g.W, g.H, parity);
    }
    return 1;
}

// The phase interpolation leaves 3 pixels at every edge unwritten; the
// whole-frame drivers merge those into the frame, so they repeat the
// nearest written pixel.
void fillPhaseBorder(ImageBuf3<u8>& made) {
    // Both sides must exceed 6 pixels, as a smaller picture has no written pixel between its two
    // borders that could be repeated.
    constexpr int kBorder = 3;
    if (made.size.width > 2 * kBorder && made.size.height > 2 * kBorder)
        replicateBorder_8u_P3(made, kBorder, kBorder, kBorder, kBorder);
}

// The frame of the drivers over five whole interleaved frames: their nine
// Y, Cb, Cr fields, in the arrangement's order, go to kernel(fields,
// current, made), which writes the current field and the made one (non-zero:
// it ran, and the made field's border is filled); both go back into frame
// 2, converted to the frame's colours when `convert` is set.
template <class Kernel>
int nineFieldDriver(u8* const frames[5], int fw, int fh, int currentIsTop, int topFieldFirst, int convert,
                    Kernel kernel) {
    // An odd height leaves one frame row with its old content: fh = 5 gives two rows per field, so
    // the merge writes four rows.
    const int hf = fh / 2;
    NineFields<ImageBuf3<u8>> in;
    in.alloc(fw, hf);
    ImageBuf3<u8> current(fw, hf), made(fw, hf), scratch(fw, hf);
    FieldRef order[9];
    fieldArrangement(currentIsTop, topFieldFirst, order);
    // The nine fields are copied out before the merge below writes frames[2], because that frame
    // is a source as well. scratch holds the RGB stage of one extraction at a time and is free
    // again for the merge.
    for (int i = 0; i < 9; ++i)
        extractFieldYCbCr_8u_C3P3(frames[order[i].frame], fw, fh, order[i].selector, in.f[i], scratch);
    if (kernel(static_cast<const ImageBuf3<u8>*>(in.f), current, made)) fillPhaseBorder(made);
    mergeFieldsYCbCr_8u_P3C3(current, made, frames[2], fw, fh, currentIsTop ? 0 : 1, convert, scratch);
    return 1;
}

}  // namespace

// RedAt is the index of red within a four-sample pixel. The kernel sees luma only, from nine
// windows; colour comes from one extra extraction of the current field. The fourth sample of a dst
// pixel keeps its value. The frame count is ignored: five frames and five strides are read.
template <int RedAt>
int deinterlaceFields_8u(const u8* const frames[5], const int strides[5], int /*frameCount*/, u8* dst, int dstStride,
                         int fw, int fh, int x0, int y0, int tileW, int tileH, int currentIsTop, int topFieldFirst,
                         int slotCount, int showWeights, float strength, float baseWeight, float balance) {
    // The pointer arrays are tested before the loop reads them, and the checks finish before a
    // window is allocated.
    if (!frames || !strides || !tileOk(fw, fh, x0, y0, tileW, tileH)) return 0;
    for (int i = 0; i < 5; ++i)
        if (!detail::pictureOk(frames[i], strides[i], fw, fh, 4)) return 0;
    if (!detail::pictureOk(dst, dstStride, fw, fh, 4) || !detail::allFinite(strength, baseWeight, balance)) return 0;
    const TileGeometry g = tileGeometry(fw, fh, x0, y0, tileW, tileH);
    NineFields<ImageBuf<u8>> luma;
    luma.alloc(g.windowW, g.windowH);
    ImageBuf<u8> outCurrent, outInterpolated;
    outCurrent.alloc(g.windowW, g.windowH);
    outInterpolated.alloc(g.windowW, g.windowH);
    ImageBuf3<u8> current(g.windowW, g.windowH), interpolated(g.windowW, g.windowH), scratch(g.windowW, g.windowH);

    FieldRef order[9];
    fieldArrangement(currentIsTop, topFieldFirst, order);
    const int parity = currentIsTop ? 0 : 1;
    // parity equals the selector of order[0], whose frame is 2 in each arrangement. This colour
    // window therefore covers the same rows as luma.f[0], and the kernel's luma can replace its Y
    // plane below.
    extractFieldWindowYCbCr_8u_AC4P3<RedAt>(frames[2], strides[2], fw, fh, g.originX, g.originY, parity, current,
                                            scratch);
    for (int i = 0; i < 9; ++i) {
        const int k = order[i].frame;
        extractFieldWindowLuma_8u_AC4C1<RedAt>(frames[k], strides[k], fw, fh, g.originX, g.originY,
                                               order[i].selector, luma.f[i]);
    }
    const ImageBuf<u8>* f = luma.f;
    fieldInterpolate_8u(f[0], f[1], f[2], f[3], f[4], f[5], strength, baseWeight, balance, f[6], f[7], f[8],
                        outCurrent, outInterpolated, slotCount, showWeights);

    // Luma of both fields from the kernel; the made chroma is the line
    // average of the current chroma.
    const prim::Size block{g.W, g.Hh + 1};
    // Skips the margin, so y = 0 is the tile's first field row in whichever plane is passed.
    auto at = [](auto* plane, int step, int y) { return prim::pixelAt(plane, step, kMargin, kMargin + y); };
    prim::copy(at(outCurrent.data, outCurrent.step, 0), outCurrent.step, at(current.plane[0], current.step, 0),
               current.step, block);
    prim::copy(at(outInterpolated.data, outInterpolated.step, 0), outInterpolated.step,
               at(interpolated.plane[0], interpolated.step, 0), interpolated.step, block);
    // Made row y lies between current rows y and y + 1 for either parity, so the average reads one
    // row past the block, which the bottom margin supplies. Chroma 100 above 110 gives 105.
    for (int k = 1; k < 3; ++k)
        prim::add(at(current.plane[k], current.step, 0), current.step, at(current.plane[k], current.step, 1),
                  current.step, at(interpolated.plane[k], interpolated.step, 0), interpolated.step, block, 1);
    // Conversion back to RGB is switched off when weights are shown; the planes then reach dst as
    // they are.
    mergeFieldWindowsYCbCr_8u_P3AC4<RedAt>(current, interpolated, kMargin, kMargin, dst, dstStride, fw, fh, x0, y0,
                                           g.W, g.H, parity, showWeights == 0, scratch);
    return 1;
}

int deinterlaceFrame_8u(ImageBuf<u8>* const frames[], int /*frameCount*/, ImageBuf<u8>* dst, int x0, int y0,
                        int tileW, int tileH, int currentIsTop, int topFieldFirst, int slotCount, float strength,
                        float baseWeight, float balance) {
    return planeFieldDriver(frames, dst, x0, y0, tileW, tileH, currentIsTop, topFieldFirst, slotCount, strength,
                            baseWeight, balance);
}

int deinterlaceFrame_16s(ImageBuf<short>* const frames[], int /*frameCount*/, ImageBuf<short>* dst, int x0, int y0,
                         int tileW, int tileH, int currentIsTop, int topFieldFirst, int slotCount, float strength,
                         float baseWeight, float balance) {
    return planeFieldDriver(frames, dst, x0, y0, tileW, tileH, currentIsTop, topFieldFirst, slotCount, strength,
                            baseWeight, balance);
}

// Works on whole frames despite its name: it takes no tile position, and the result replaces
// frames[2]. noiseLevels must hold two finite values, or the call returns 0 with the frame
// unchanged.
int deinterlaceFieldsTile_8u(u8* const frames[5], int fw, int fh, int currentIsTop, int topFieldFirst, int slotCount,
                             float strength, float baseWeight, float chromaWeight, float balance,
                             const float noiseLevels[2], int showWeights) {
    if (!packedFramesOk(frames, fw, fh) || !detail::finiteValues(noiseLevels, 2)) return 0;
    if (!detail::allFinite(strength, baseWeight, chromaWeight, balance)) return 0;
    return nineFieldDriver(frames, fw, fh, currentIsTop, topFieldFirst, showWeights == 0,
                           [&](const ImageBuf3<u8>* f, ImageBuf3<u8>& current, ImageBuf3<u8>& made) {
                               return fieldInterpolateTile_8u(f[0], f[1], f[2], f[3], f[4], f[5], strength, baseWeight,
                                                              chromaWeight, balance, f[6], f[7], f[8], current, made,
                                                              slotCount, noiseLevels, showWeights);
                           });
}

// showConfidence has three outcomes: 0 converts the result to RGB; 1 passes 1 to the kernel and
// skips the conversion; another value, such as 2, passes 0 to the kernel yet still skips the
// conversion, so Y, Cb and Cr land in frames[2] unconverted.
int deinterlaceFields9_8u(u8* const frames[5], int fw, int fh, int currentIsTop, int topFieldFirst,
                          int showConfidence, float missingStrength, float ownStrength, int slotCount) {
    if (!packedFramesOk(frames, fw, fh) || !detail::allFinite(missingStrength, ownStrength)) return 0;
    const int show = showConfidence == 1 ? 1 : 0;
    return nineFieldDriver(frames, fw, fh, currentIsTop, topFieldFirst, showConfidence == 0,
                           [&](const ImageBuf3<u8>* f, ImageBuf3<u8>& own, ImageBuf3<u8>& missing) {
                               // ownStrength comes first here, the reverse of this function's
                               // parameter order. Both are floats, so a swap would compile
                               // unnoticed.
                               return sr_DI9YFieldYCbCr(f[0], f[1], f[2], f[3], f[4], f[5], ownStrength,
                                                        missingStrength, 1.0f, 0.05f, f[6], f[7], f[8], own, missing,
                                                        show, slotCount);
                           });
}

// The template's body lives in this source file, so callers elsewhere can link only to the layouts
// instantiated here.
template int deinterlaceFields_8u<1>(const u8* const[5], const int[5], int, u8*, int, int, int, int, int, int, int,
                                     int, int, int, int, float, float, float);
template int deinterlaceFields_8u<0>(const u8* const[5], const int[5], int, u8*, int, int, int, int, int, int, int,
                                     int, int, int, int, float, float, float);

}  // namespace zazor
