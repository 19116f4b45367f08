/*
 * Keeps a set of frames as separate Y, U and V planes, converted from interleaved RGB, and cuts
 * single fields out of planes. init() fixes the dimensions, the slot count and the field mode, and
 * has to come before the other calls. setFrame() then fills slots, allocating their planes on
 * first use. Both setFrame() and getField() return 1 on success and 0 when they refuse their
 * input.
 */
#include "zazor/framering.h"

#include <cassert>
#include <cstdint>

#include "../entrycheck.h"
#include "prim/colour.h"
#include "prim/copy.h"

namespace zazor {

int CFrameRing::init(int width, int height, int count, int fieldMode) {
    this->fieldMode = fieldMode;
    this->count = count;
    this->width = width;
    this->height = height;
    halfWidth = width / 2;
    halfHeight = height / 2;
    const std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 0;
    // Clearing first matters: resize() alone would keep planes allocated for the previous
    // dimensions, and setFrame() would reuse them.
    Y.clear();
    U.clear();
    V.clear();
    Y.resize(slots);
    U.resize(slots);
    V.resize(slots);
    return 0;
}

void CFrameRing::release() {
    Y.clear();
    U.clear();
    V.clear();
}

int CFrameRing::setFrame(int index, const ImageBufC3<unsigned char>& rgb) {
    if (rgb.size != ImageSize(width, height) || width < 0 || height < 0) return 0;
    if (std::int64_t{width} * height > 0 && !detail::pictureOk(rgb.data, rgb.step, width, height, 3)) return 0;
    if (index < 0 || index >= static_cast<int>(Y.size())) return 0;
    // The planes are allocated into locals and moved in together, so a failed allocation leaves
    // the slot empty, not partly filled.
    if (!Y[index]) {
        auto y = std::make_unique<Plane>(), u = std::make_unique<Plane>(), v = std::make_unique<Plane>();
        y->alloc(width, height);
        u->alloc(width, height);
        v->alloc(width, height);
        Y[index] = std::move(y);
        U[index] = std::move(u);
        V[index] = std::move(v);
    }
    // Same width, same allocator: the three planes share one row step.
    assert(U[index]->step == Y[index]->step && V[index]->step == Y[index]->step);
    unsigned char* const planes[3] = {Y[index]->data, U[index]->data, V[index]->data};
    prim::rgbToYuv(rgb.data, rgb.step, planes, Y[index]->step, {width, height});
    return 1;
}

int CFrameRing::getField(const Plane& src, int field, Plane& dst) const {
    const ImageSize have = src.size;
    if (width < 0 || height < 0) return 0;
    if (std::int64_t{width} * height > 0 && !detail::pictureOk(src.data, src.step, have.width, have.height)) return 0;
    if (fieldMode == 0) {
        if (have.width < width || have.height < height) return 0;
        dst.ensureSize(width, height);
        prim::copy(src.data, src.step, dst.data, dst.step, {width, height});
        return 1;
    }
    if ((fieldMode != 1 && fieldMode != 2) || (field != 0 && field != 1)) return 0;
    // An odd height drops its last row: 1081 gives fields of 540 rows and asks for 1080 source
    // rows.
    if (have.width < width || have.height < 2 * halfHeight) return 0;
    // In mode 1 field 0 takes the even rows and field 1 the odd ones; in mode 2 it is the other
    // way round.
    const int parity = (fieldMode == 1) == (field == 0) ? 0 : 1;
    dst.ensureSize(width, halfHeight);
    // Every second source row: the field as a plane of doubled row step.
    prim::copy(src.data + static_cast<std::ptrdiff_t>(parity) * src.step, 2 * src.step, dst.data, dst.step,
               {width, halfHeight});
    return 1;
}

}  // namespace zazor
