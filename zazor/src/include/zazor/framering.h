// A fixed set of frame slots for a video stream of one size. An interleaved
// 8-bit RGB frame is stored into a slot as three full-size Y, U, V planes
// (analogue BT.601 YUV with chroma offset by 128, prim::rgbToYuv); a field
// of a plane is cut out by the stream's field order. A slot's planes are
// allocated when it is first filled and reused until the ring is released.
#pragma once

#include <memory>
#include <vector>

#include "zazor/imagebuf.h"

namespace zazor {

class CFrameRing {
public:
    using Plane = ImageBuf<unsigned char>;

    CFrameRing() = default;
    ~CFrameRing() { release(); }
    CFrameRing(const CFrameRing&) = delete;
    CFrameRing& operator=(const CFrameRing&) = delete;

    // fieldMode 0 progressive, 1 top field first (field 0 the even rows),
    // 2 bottom field first (field 0 the odd rows). All slots start empty.
    // Returns 0.
    int init(int width, int height, int count, int fieldMode);
    // Frees every plane and empties the ring; a second call does nothing.
    void release();
    // 1 stored; 0 when rgb is not width x height, has that size without
    // samples or with a step shorter than its row, or index is not a slot,
    // nothing changed. A slot gets its planes all three at once, so a failed
    // allocation (qv::MemoryException) leaves it empty.
    int setFrame(int index, const ImageBufC3<unsigned char>& rgb);
    // The whole frame (fieldMode 0) or field 0 / 1 of src into dst, which is
    // brought to width x height or width x halfHeight. 1 copied; 0 for another
    // field mode or field number, or a src too small for it or without
    // samples (dst untouched).
    int getField(const Plane& src, int field, Plane& dst) const;

    int fieldMode = 0;
    int count = 0;
    int width = 0;
    int height = 0;
    int halfWidth = 0;
    int halfHeight = 0;
    // Per slot, null until the slot is first filled.
    std::vector<std::unique_ptr<Plane>> Y, U, V;
};

}  // namespace zazor
