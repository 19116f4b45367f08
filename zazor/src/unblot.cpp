// JPEG artefact removal: the mean of re-compressed copies of the image
// shifted against the JPEG block grid.
#include <algorithm>
#include <cstddef>
#include <mutex>

#include "entrycheck.h"
#include "prim/arith.h"
#include "prim/border.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/simd.h"
#include "qvutils/errors.h"
#include "qvutils/parallel.h"
#include "zazor/imagebuf.h"
#include "zazor/unblot.h"
#include "zazor/wrappers.h"
#include "zazor/zdwl_1s.h"

namespace zazor {
namespace {

// The image sits 0..7 pixels from the canvas origin, where JPEG anchors its
// block grid.
constexpr int kShiftOrigin = 4;

// Gives every shift of the square grid one number k from 0 to count() - 1, so a plain or parallel
// loop can walk both axes. With perAxis 4, k = 6 is row index 1 and column index 2. The division
// needs perAxis above zero; the entry points turn away a gridStep below 1 before building a grid.
struct ShiftGrid {
    int step;
    int perAxis;
    explicit ShiftGrid(int gridStep) : step(gridStep), perAxis(unblotShiftsPerAxis(gridStep)) {}
    int count() const { return perAxis * perAxis; }
    // Row shifts outer, column shifts inner.
    int dy(int k) const { return unblotShift(step, k / perAxis); }
    int dx(int k) const { return unblotShift(step, k % perAxis); }
};

// Bits 4 to 7 of mode choose the colour space: all clear means YCbCr, anything else RGB. The low
// four bits are the subsampling code, so 0x12 gives RGB with code 2. Quality is cut to its low
// byte and then held to 1..100: 300 becomes 44, and 256 becomes 1.
UnblotCodec codecForMode(int mode, int quality) {
    return {(mode & 0xF0) == 0 ? 1 : 0, mode & 0x0F, unblotQuality(quality)};
}

// 16-bit samples enter the JPEG as their top 8 of 15 bits, 32640 and above
// as 255.
void takeSource(const UnblotPixels& p, ImageBufC3<unsigned char>& source) {
    // The copy is packed at three samples per pixel whatever the caller's pixelStride, so the
    // later steps need not know the caller's layout.
    source.alloc(p.width, p.height);
    for (int y = 0; y < p.height; ++y) {
        unsigned char* d = prim::rowAt(source.data, source.step, y);
        if (p.is16) {
            // Dropping seven bits turns 16384 into 128; 65535 would give 511, which the minimum
            // holds at 255.
            const unsigned short* s = p.row<unsigned short>(y);
            for (int x = 0; x < p.width; ++x)
                for (int c = 0; c < 3; ++c)
                    d[3 * x + c] = static_cast<unsigned char>(std::min(s[x * p.pixelStride + c] >> 7, 255));
        } else {
            const unsigned char* s = p.row<unsigned char>(y);
            for (int x = 0; x < p.width; ++x)
                for (int c = 0; c < 3; ++c) d[3 * x + c] = s[x * p.pixelStride + c];
        }
    }
}

// Writes the first three samples of a pixel and steps by pixelStride, so a fourth sample keeps its
// value. The clamp has to come before the cast, because converting a float outside the range of T
// is undefined.
template <class T>
void writeRows(const ImageBufC3<float>& mean, const UnblotPixels& p, float maximum) {
    for (int y = 0; y < p.height; ++y) {
        const float* s = prim::rowAt(static_cast<const float*>(mean.data), mean.step, y);
        T* d = p.row<T>(y);
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                d[x * p.pixelStride + c] = static_cast<T>(std::clamp(s[3 * x + c], 0.0f, maximum));
    }
}

// Truncated toward zero, saturated.
void writeBack(const ImageBufC3<float>& mean, const UnblotPixels& p) {
    // The plain 16-bit mean reaches at most 255 * 128 = 32640, so the limit of 32767 matters just
    // for values raised by edgeCleanup.
    if (p.is16) writeRows<unsigned short>(mean, p, 32767.0f);
    else writeRows<unsigned char>(mean, p, 255.0f);
}

// The mean of the shifts, on the caller's scale.
void scaleSum(ImageBufC3<float>& sum, int count, int is16) {
    // Averaging and rescaling share one multiplication. A sum of 2400 over 16 shifts is a mean of
    // 150; for 16-bit pixels the factor is 8 and the result 19200, which is 150 * 128. The count
    // must not be zero, and it is the number of shifts added, so failed ones do not darken the
    // mean.
    const float factor = is16 ? 128.0f / static_cast<float>(count) : 1.0f / static_cast<float>(count);
    prim::mulC(factor, sum.data, sum.step, {sum.size.width, sum.size.height}, 0, 3);
}

void allocSum(ImageBufC3<float>& sum, int width, int height) {
    sum.alloc(width, height);
    // unblotAddShift only adds, so the sum has to start at zero.
    prim::set(0.0f, sum.data, sum.step, {width, height}, 3);
}

void allocCanvas(ImageBufC3<unsigned char>& canvas, int width, int height) {
    // The image starts up to 7 pixels into the canvas on either axis, so the margin must be at
    // least 7 for it to fit.
    canvas.alloc(width + kUnblotCanvasMargin, height + kUnblotCanvasMargin);
}

// On true the canvas holds the decoded pixels in place of the shifted source. On false it may be
// partly decoded and must not be added. The number in shift serves just to look up the JPEG
// buffer's capacity.
bool roundTripShift(const ImageBufC3<unsigned char>& source, ImageBufC3<unsigned char>& canvas,
                    UnblotJpegBuffer& jpeg, int shift, int dy, int dx, const UnblotCodec& codec) {
    return unblotShiftRoundTrip(source.data, source.step, source.size.width, source.size.height, canvas.data,
                                canvas.step, jpeg, shift, dy, dx, codec);
}

// dy and dx must be those given to roundTripShift for this canvas, or the copies would not line
// up.
void addShift(const ImageBufC3<unsigned char>& canvas, int dy, int dx, ImageBufC3<float>& sum) {
    unblotAddShift(canvas.data, canvas.step, dy, dx, sum.data, sum.step, sum.size.width, sum.size.height);
}

bool refused(const UnblotPixels& p, int gridStep) { return gridStep < 1 || !p.holds(3); }

// A shift of the grid: -4..3 on both axes, so the image lies on the canvas.
bool shiftOk(int dy, int dx) {
    return dy >= -kShiftOrigin && dy < kShiftOrigin && dx >= -kShiftOrigin && dx < kShiftOrigin;
}

// The oriented clean-up of each colour channel of the mean, coarse to fine.
void edgeCleanup(ImageBufC3<float>& mean, int is16, const float threshold[3], const float upper[3]) {
    const float sigmas[3] = {4.0f, 2.0f, 1.0f};
    // Thresholds arrive on the 8-bit scale and follow the pixels: 2 becomes 256 for 16-bit input.
    // The values in upper are passed on unscaled.
    const float scale = is16 ? 128.0f : 1.0f;
    const prim::Size size{mean.size.width, mean.size.height};
    ImageBufC3<short> image;
    convertImage_32f16s_C3(mean, image);
    ImageBuf<short> plane;
    plane.alloc(size.width, size.height);
    // The edge step takes a single plane, so one channel at a time is pulled out, run through the
    // three sigmas, each working on the last one's result, and put back.
    for (int c = 0; c < 3; ++c) {
        prim::copyChannel(static_cast<const short*>(image.data) + c, image.step, 3, plane.data, plane.step, 1, size);
        for (int s = 0; s < 3; ++s) {
            const float sigma[2] = {sigmas[s], sigmas[s]};
            zdwlEdgeCore_16s_C1(plane, sigma, 0, 4, threshold[s] * scale, 3.0f, upper[s], 0.1f);
        }
        prim::copyChannel(static_cast<const short*>(plane.data), plane.step, 1, image.data + c, image.step, 3, size);
    }
    convertImage_16s32f_C3(image, mean);
}

// A threshold of 0.05 itself leaves the clean-up off (compared as a float;
// widened to double, the float 0.05 would exceed 0.05).
bool edgeCleanupRuns(const float threshold[3], const float upper[3]) {
    // One entry past its limit is enough, and edgeCleanup then runs all three sigmas, including
    // those whose own entries are at the limit.
    for (int s = 0; s < 3; ++s)
        if (upper[s] > 1.0f || threshold[s] > 0.05f) return true;
    return false;
}

}  // namespace

// The argument is the number of samples per pixel the caller will touch, which may be less than
// pixelStride. The cast picks the sample type the check is made for.
bool UnblotPixels::holds(int used) const {
    if (is16)
        return detail::stridedPictureOk(static_cast<const unsigned short*>(data), rowStride, pixelStride, used, width,
                                        height);
    return detail::stridedPictureOk(static_cast<const unsigned char*>(data), rowStride, pixelStride, used, width,
                                    height);
}

bool unblotShiftRoundTrip(const unsigned char* source, int sourceStep, int width, int height, unsigned char* canvas,
                          int canvasStep, UnblotJpegBuffer& jpeg, int shift, int dy, int dx,
                          const UnblotCodec& codec) {
    if (!shiftOk(dy, dx) || !detail::pictureOk(source, sourceStep, width, height, 3)) return false;
    if (!detail::pictureOk(canvas, canvasStep, width + kUnblotCanvasMargin, height + kUnblotCanvasMargin, 3))
        return false;
    const prim::Size canvasSize{width + kUnblotCanvasMargin, height + kUnblotCanvasMargin};
    // The source is laid down afresh for every shift because the round trip overwrites the canvas.
    // A dy of -4 leaves no rows above the image and 3 leaves seven; the margin repeats the nearest
    // edge pixels, which avoids an artificial edge inside the outer JPEG blocks.
    prim::copyWithBorder(source, sourceStep, {width, height}, canvas, canvasStep, canvasSize, dy + kShiftOrigin,
                         dx + kShiftOrigin, prim::Border::Repl, static_cast<unsigned char>(0), 3);
    return unblotRoundTrip(canvas, canvasStep, canvasSize.width, canvasSize.height, jpeg.data,
                           jpeg.capacityFor(shift), codec.colourFlag, codec.subsampling, codec.quality) == 1;
}

void unblotAddShift(const unsigned char* canvas, int canvasStep, int dy, int dx, float* sum, int sumStep, int width,
                    int height) {
    if (!shiftOk(dy, dx) || !detail::pictureOk(sum, sumStep, width, height, 3)) return;
    if (!detail::pictureOk(canvas, canvasStep, width + kUnblotCanvasMargin, height + kUnblotCanvasMargin, 3)) return;
    // Starting at the same offset the image was placed at undoes the shift, so sum pixel (0, 0)
    // receives what came from source pixel (0, 0). pixelAt takes x before y, while copyWithBorder
    // takes the row offset first.
    const unsigned char* origin = prim::pixelAt(canvas, canvasStep, dx + kShiftOrigin, dy + kShiftOrigin, 3);
    const int samples = 3 * width;
    for (int y = 0; y < height; ++y) {
        const unsigned char* c = prim::rowAt(origin, canvasStep, y);
        float* s = prim::rowAt(sum, sumStep, y);
        PRIM_SIMD
        for (int i = 0; i < samples; ++i) s[i] += static_cast<float>(c[i]);
    }
}

// Returns how many shifts went into the mean. On 0 the caller's pixels are unchanged, since they
// are written just once, after the averaging.
int zq_unBlot(int is16, void* pixels, int pixelStride, int rowStride, int width, int height, int quality, int mode,
              int gridStep) {
    const UnblotPixels caller{pixels, is16, pixelStride, rowStride, width, height};
    if (refused(caller, gridStep)) return 0;
    const UnblotCodec codec = codecForMode(mode, quality);
    const ShiftGrid grid(gridStep);
    ImageBufC3<unsigned char> source;
    takeSource(caller, source);
    ImageBufC3<float> sum;
    allocSum(sum, width, height);
    const std::int64_t capacity = unblotJpegCapacity(width + kUnblotCanvasMargin, height + kUnblotCanvasMargin);

    // Guards both sum and averaged. The addends are whole numbers and even 64 shifts of 255 total
    // just 16320, so the float additions are exact and the order in which tasks get the lock does
    // not alter the result.
    std::mutex sumLock;
    int averaged = 0;
    qv::parallelFor(
        0, grid.count(),
        [&](int k) {
            // Tasks share the source for reading, but each needs a canvas of its own because the
            // codec writes into it.
            ImageBufC3<unsigned char> canvas;
            allocCanvas(canvas, width, height);
            bool decoded = false;
            {
                // The inner scope ends the buffer's life before the task waits for the lock.
                UnblotJpegBuffer jpeg(capacity, qv::kErrUnblotWork);
                decoded = roundTripShift(source, canvas, jpeg, k, grid.dy(k), grid.dx(k), codec);
            }
            if (!decoded) return;
            std::lock_guard<std::mutex> lock(sumLock);
            addShift(canvas, grid.dy(k), grid.dx(k), sum);
            ++averaged;
        },
        qv::Schedule::Dynamic);

    if (averaged == 0) return 0;
    scaleSum(sum, averaged, is16);
    writeBack(sum, caller);
    return averaged;
}

// Runs the shifts one after another and can clean up edges before writing back. A non-finite
// threshold or upper value is refused before anything is allocated.
int zq_unBlotEdge(int is16, void* pixels, int pixelStride, int rowStride, int width, int height, int quality,
                  int mode, int gridStep, const float threshold[3], const float upper[3]) {
    const UnblotPixels caller{pixels, is16, pixelStride, rowStride, width, height};
    if (refused(caller, gridStep) || !detail::finiteValues(threshold, 3) || !detail::finiteValues(upper, 3)) return 0;
    const UnblotCodec codec = codecForMode(mode, quality);
    const ShiftGrid grid(gridStep);
    ImageBufC3<unsigned char> source;
    takeSource(caller, source);
    ImageBufC3<float> sum;
    allocSum(sum, width, height);

    // One canvas and one JPEG buffer serve the whole loop, which works because the shifts do not
    // overlap in time.
    ImageBufC3<unsigned char> canvas;
    allocCanvas(canvas, width, height);
    int averaged = 0;
    {
        UnblotJpegBuffer jpeg(unblotJpegCapacity(canvas.size.width, canvas.size.height), qv::kErrUnblotWork);
        for (int k = 0; k < grid.count(); ++k) {
            if (!roundTripShift(source, canvas, jpeg, k, grid.dy(k), grid.dx(k), codec)) continue;
            addShift(canvas, grid.dy(k), grid.dx(k), sum);
            ++averaged;
        }
    }
    if (averaged == 0) return 0;
    scaleSum(sum, averaged, is16);
    // Has to follow scaleSum: the thresholds are meant for the mean on the caller's scale, not for
    // the raw sum.
    if (edgeCleanupRuns(threshold, upper)) edgeCleanup(sum, is16, threshold, upper);
    writeBack(sum, caller);
    return averaged;
}

}  // namespace zazor
