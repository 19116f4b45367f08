// JPEG artefact removal on the engine's float planes: the planes packed
// into one 8-bit RGB image, the frame library's shifted round trips, the
// mean unpacked into the planes.
#include "qvenhlib/unblotrgb.h"

#include <cstdint>
#include <mutex>

#include "prim/arith.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "qvutils/entrychecks.h"
#include "qvutils/errors.h"
#include "qvutils/parallel.h"
#include "zazor/unblot.h"

namespace qv {
namespace {

// The 0..1 scale onto 8 bits: 1.0 gives 255 (255.5 truncated).
constexpr float kEightBitScale = 255.5f;

// Width and height are read from plane 0 only after the first check has accepted the array, so the
// order of the operands matters.
bool planesUsable(GIMG<float>* const* planes) {
    return wholeImagesOfOneSize(planes, 3) && planes[0]->width > 0 && planes[0]->height > 0;
}

// Scaled into a temporary: the caller's planes are not written before the
// result is ready.
void packPlanes(GIMG<float>* const* planes, IMG3<unsigned char>& rgb) {
    const prim::Size size = rgb.size();
    GIMG<float> scaled(size.width, size.height);
    GIMG<unsigned char> plane8(size.width, size.height);
    for (int c = 0; c < 3; ++c) {
        const GIMG<float>& p = *planes[c];
        // Truncation follows the scaling, so 0.5 becomes 127.75 and then 127.
        scaled.status = prim::mulC(static_cast<const float*>(p.data), p.step, kEightBitScale, scaled.data,
                                   scaled.step, size);
        plane8.status = prim::convert(static_cast<const float*>(scaled.data), scaled.step, plane8.data, plane8.step,
                                      size, 1, prim::Round::Zero);
        // Channel c starts c bytes into the row and advances 3 bytes a pixel, which interleaves
        // the planes.
        rgb.status = prim::copyChannel(static_cast<const unsigned char*>(plane8.data), plane8.step, 1,
                                       rgb.data + c, rgb.step, 3, size);
    }
    plane8.release();
    scaled.release();
}

}  // namespace

bool UnblotRGB::roundTrip(unsigned char* pixels, int rowStep, int width, int height, unsigned char* jpegBuffer,
                          int jpegCapacity, int colourFlag, int subsampling, int quality) {
    // Only a result of exactly 1 counts as success.
    return zazor::unblotRoundTrip(pixels, rowStep, width, height, jpegBuffer, jpegCapacity, colourFlag, subsampling,
                                  quality) == 1;
}

// Returns how many shifted round trips went into the mean. On 0 (planes refused, gridStep below 1,
// or no round trip succeeded) the planes keep their contents.
int UnblotRGB::Proc(GIMG<float>** planes) const {
    if (!planesUsable(planes) || gridStep < 1) return 0;
    const int width = planes[0]->width, height = planes[0]->height;
    const prim::Size size{width, height};
    IMG3<unsigned char> rgb(width, height);
    packPlanes(planes, rgb);

    IMG3<float> sum(width, height);
    // The shifts accumulate into this image, so it has to start at zero.
    sum.status = prim::set(0.0f, sum.data, sum.step, size, 3);
    const zazor::UnblotCodec codec{ycbcr ? 1 : 0, subsampling, zazor::unblotQuality(quality)};
    const int perAxis = zazor::unblotShiftsPerAxis(gridStep);
    const int canvasWidth = width + zazor::kUnblotCanvasMargin, canvasHeight = height + zazor::kUnblotCanvasMargin;
    const std::int64_t capacity = zazor::unblotJpegCapacity(canvasWidth, canvasHeight);

    std::mutex sumLock;
    int averaged = 0;
    // One row shift a thread, its column shifts in turn on its own canvas.
    parallelFor(0, perAxis, [&](int row) {
        // Each row has its own canvas and JPEG buffer because rows may run at once; the columns of
        // a row reuse them one after another.
        IMG3<unsigned char> canvas(canvasWidth, canvasHeight);
        zazor::UnblotJpegBuffer jpeg(capacity, kErrUnblotImageWork);
        const int dy = zazor::unblotShift(gridStep, row);
        for (int column = 0; column < perAxis; ++column) {
            const int dx = zazor::unblotShift(gridStep, column);
            // The shift number is unique over the grid: with 4 shifts per axis, row 2 and column 3
            // give 11. A failed shift adds nothing to the sum or to the count.
            if (!zazor::unblotShiftRoundTrip(rgb.data, rgb.step, width, height, canvas.data, canvas.step, jpeg,
                                             row * perAxis + column, dy, dx, codec))
                continue;
            // Guards both the sum and the count, which all rows share; the costly round trip stays
            // outside the lock.
            std::lock_guard<std::mutex> lock(sumLock);
            zazor::unblotAddShift(canvas.data, canvas.step, dy, dx, sum.data, sum.step, width, height);
            ++averaged;
        }
        canvas.release();
    });
    // Also keeps the division below from dividing by zero.
    if (averaged == 0) return 0;

    // One factor takes the mean and undoes the 8-bit scale: a sum of 400 over 4 shifts becomes 400
    // / 1022, about 0.39.
    sum.status = prim::mulC(1.0f / (static_cast<float>(averaged) * kEightBitScale), sum.data, sum.step, size, 0, 3);
    for (int c = 0; c < 3; ++c) {
        GIMG<float>& p = *planes[c];
        p.status = prim::copyChannel(static_cast<const float*>(sum.data) + c, sum.step, 3, p.data, p.step, 1, size);
    }
    sum.release();
    rgb.release();
    return averaged;
}

}  // namespace qv
