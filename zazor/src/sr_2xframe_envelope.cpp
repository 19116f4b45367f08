#include <initializer_list>

#include "prim/arith.h"
#include "prim/compare.h"
#include "prim/copy.h"
#include "zazor/lumaenvelope.h"

namespace zazor {

namespace {

using Planes = ImageBuf3<unsigned char>;

struct Offset {
    int x, y;
};

const unsigned char* planeAt(const Planes& image, int k, int x, int y) {
    return prim::pixelAt(static_cast<const unsigned char*>(image.plane[k]), image.step, x, y);
}
unsigned char* planeAt(Planes& image, int k, int x, int y) { return prim::pixelAt(image.plane[k], image.step, x, y); }

// Where the luma of `from` (at fx, fy) stands in relation `op` to the luma
// of `to` (at tx, ty), the whole pixel of `from` replaces that of `to`.
void takeWhole(const Planes& from, int fx, int fy, Planes& to, int tx, int ty, prim::Size roi,
               ImageBuf<unsigned char>& mask, prim::Cmp op) {
    prim::compare(planeAt(from, 0, fx, fy), from.step, static_cast<const unsigned char*>(planeAt(to, 0, tx, ty)),
                  to.step, mask.data, mask.step, roi, op);
    for (int k = 0; k < 3; ++k)
        prim::copyMasked(planeAt(from, k, fx, fy), from.step, planeAt(to, k, tx, ty), to.step, roi, mask.data,
                         mask.step);
}

// One envelope: the pixel at (x, y), then each neighbour in turn where its
// luma is beyond (op) the one chosen so far, so the extreme of all of them
// wins; then the margin.
void envelope(const Planes& source, int x, int y, std::initializer_list<Offset> neighbours, Planes& out, prim::Size roi,
              ImageBuf<unsigned char>& mask, prim::Cmp op, int margin) {
    for (int k = 0; k < 3; ++k) prim::copy(planeAt(source, k, x, y), source.step, out.plane[k], out.step, roi);
    for (const Offset n : neighbours) takeWhole(source, x + n.x, y + n.y, out, 0, 0, roi, mask, op);
    const auto c = static_cast<unsigned char>(margin);
    for (int k = 0; k < 3; ++k) {
        if (margin > 0) prim::addC(c, out.plane[k], out.step, roi);
        if (margin < 0) prim::subC(static_cast<unsigned char>(-margin), out.plane[k], out.step, roi);
    }
}

void envelopes(const Planes& source, int x, int y, unsigned char c, Planes& lower, Planes& upper,
               ImageBuf<unsigned char>& mask, std::initializer_list<Offset> neighbours) {
    const prim::Size roi{lower.size.width, lower.size.height};
    if (roi.width <= 0 || roi.height <= 0) return;
    envelope(source, x, y, neighbours, upper, roi, mask, prim::Cmp::Greater, c);
    envelope(source, x, y, neighbours, lower, roi, mask, prim::Cmp::Less, -static_cast<int>(c));
}

}  // namespace

void lumaEnvelopeHorizontalPair_8u_P3(const Planes& source, int x, int y, unsigned char c, Planes& lower, Planes& upper,
                                      ImageBuf<unsigned char>& mask) {
    envelopes(source, x, y, c, lower, upper, mask, {{1, 0}});
}

void lumaEnvelopeVerticalPair_8u_P3(const Planes& source, int x, int y, unsigned char c, Planes& lower, Planes& upper,
                                    ImageBuf<unsigned char>& mask) {
    envelopes(source, x, y, c, lower, upper, mask, {{0, 1}});
}

// Each neighbour is compared with the pixel chosen so far, not with the
// corner alone, so the envelope is the true brightest (darkest) of the four.
void lumaEnvelopeBlock2x2_8u_P3(const Planes& source, int x, int y, unsigned char c, Planes& lower, Planes& upper,
                                ImageBuf<unsigned char>& mask) {
    envelopes(source, x, y, c, lower, upper, mask, {{1, 0}, {0, 1}, {1, 1}});
}

void replaceOutsideEnvelope_8u_P3(const Planes& fallback, Planes& target, int x, int y, const Planes& lower,
                                  const Planes& upper, ImageBuf<unsigned char>& mask) {
    const prim::Size roi{lower.size.width, lower.size.height};
    if (roi.width <= 0 || roi.height <= 0) return;
    const unsigned char* targetY = planeAt(target, 0, x, y);
    for (const auto& [bound, op] : {std::pair{&upper, prim::Cmp::Greater}, std::pair{&lower, prim::Cmp::Less}}) {
        prim::compare(targetY, target.step, static_cast<const unsigned char*>(bound->plane[0]), bound->step, mask.data,
                      mask.step, roi, op);
        for (int k = 0; k < 3; ++k)
            prim::copyMasked(planeAt(fallback, k, x, y), fallback.step, planeAt(target, k, x, y), target.step, roi,
                             mask.data, mask.step);
    }
}

}  // namespace zazor
