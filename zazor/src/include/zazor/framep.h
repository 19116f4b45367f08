// Frames with image planes: the frame graph's frames whose planes hold
// samples of type T, unsigned char (8-bit) or short (16-bit on 0..32767),
// and the operations that take the planes out to the caller's image or touch
// them in place.
//
// Planes 0, 1, 2 have one size: Y, Cb, Cr, or R, G, B. Plane k exists only
// when planeCount > k. Results: 0 success, kFrameTooFewPlanes (2055) when a
// plane the operation needs does not exist or a filter type is unknown
// (nothing written). Failed allocations throw qv::MemoryException with every
// temporary released.
#pragma once

#include <functional>

#include "zazor/frame.h"
#include "zazor/imagebuf.h"

namespace zazor {

// The luma tiles of a node: about 128 x 128 pixels, at least minTiles in
// each direction, widths even and heights a multiple of rowMultiple (so
// every tile starts on an even row and column). From |width| x |height|.
struct FrameTiling {
    int nx, ny, tileW, tileH;
};
FrameTiling frameTiling(int width, int height, int minTiles, int rowMultiple);

// tile(x0, y0) for every tile of `t` whose corner lies inside width x
// height, in parallel. The frame's progress callback is asked before each
// tile, one call at a time; its first non-zero answer leaves the tiles not
// yet begun undone and is returned (0: every tile ran). An exception from
// a tile leaves the frame without an image and is passed on.
int runFrameTiles(Frame& frame, const FrameTiling& t, int width, int height,
                  const std::function<void(int x0, int y0)>& tile);

template <class T>
class CFrameP : public Frame {
public:
    CFrameP() = default;
    // planeCount planes of width x height (qv::MemoryException when they
    // cannot be had).
    CFrameP(int width, int height, int planeCount);

    // The frame into the dstW x dstH four-sample image dst (xRGB: sample 0
    // never written, samples 1, 2, 3 red, green, blue; dstStep in bytes;
    // 16-bit images on 0..32768). Planes hold Y, Cb, Cr when convert is set,
    // else R, G, B. Another size is resampled plane by plane: area
    // supersampling when both factors are below 0.49, else 3-lobe Lanczos;
    // the 16-bit frame's planes have their negative samples set to 0 first
    // (the frame itself is changed). grain > 0 adds Gaussian noise of that
    // deviation (at most the sample range) to samples 1..3, seeded by the
    // frame's position, so a position always gets the same grain. The 16-bit
    // image has its negative colour samples set to 0. 2055 when the frame
    // has fewer than three planes of one nonempty size, and (nothing written)
    // for a dst that is null, has a side that is not positive, a step
    // shorter than a row or bytes past the int range.
    int convertARGB(T* dst, int dstStep, int dstW, int dstH, bool convert, int grain);
    // Gaussian noise of the given deviation (at most the sample range;
    // none when not positive) added to one plane in place, seeded by the
    // frame's position.
    int addGrainPlane(int plane, int deviation);
    // Median filter of one plane in place: type 1 the 5-sample cross, 2 the
    // 9-sample cross of side 5, 3 the 7x7 square; type 0 changes nothing. A
    // margin of 1, 2, 3 samples keeps its values. Fieldwise, the even and the
    // odd rows are filtered as two separate images, each over
    // (H - 1) / 2 - 2m of its rows from its row m.
    int medianPlane(int plane, int type, bool fieldwise);

    ImageBuf<T> planes[3];
};

extern template class CFrameP<unsigned char>;
extern template class CFrameP<short>;

}  // namespace zazor
