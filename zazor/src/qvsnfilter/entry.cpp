// The SUSAN filter's single entry: smoothing, edges or corners of one grey
// picture in place, or the stretched edge or corner response.
#include <algorithm>

#include "susan_core.h"
#include "zazor/qvsnfilter.h"

namespace zazor {

using namespace susan;

namespace {

// The values are part of the entry's interface, since qvsn_8u compares its int mode with them
// directly.
enum Mode { kSmoothing = 0, kEdges = 1, kCorners = 2 };

struct Picture {
    std::uint8_t* pixels;
    int width, height;
    // Multiplied in 64 bits so that the work array sizes do not overflow.
    std::int64_t count() const { return static_cast<std::int64_t>(width) * height; }
};

void smoothing(const Picture& p, float dt, int threeByThree, int t) {
    // An unusable threshold leaves the picture as it is, and the entry still reports success.
    if (!validThreshold(t)) return;
    BrightnessTable table;
    table.fill(t, kSmoothingForm);
    susanSmoothingKernel(threeByThree, p.pixels, p.width, p.height, table.base(), dt);
}

void edges(const Picture& p, int response, int threeByThree, int t, int thin, int drawingMode, int g) {
    // Responses need an int per pixel and a buffer apart from the picture, whose grey values are
    // read until the marks are complete.
    WorkArray<int> r(p.count());
    BrightnessTable table;
    table.fill(t, kFeatureForm);
    if (response) {
        if (threeByThree)
            susanResponse3x3(p.pixels, r.data(), table.base(), kGeometric3x3, p.width, p.height);
        else
            susanResponse37(p.pixels, r.data(), table.base(), g, p.width, p.height);
        // The stretched response replaces the picture only now, when no mask has to read it any
        // more.
        int_to_uchar(r.data(), p.pixels, static_cast<int>(p.count()));
        return;
    }
    WorkArray<std::uint8_t> mid(p.count());
    // The edge finders write marks at edge points only, so the rest must hold the no-edge value
    // beforehand or drawing would take it for edges.
    std::fill_n(mid.data(), p.count(), kNoEdge);
    if (threeByThree)
        susanEdges3x3(p.pixels, r.data(), mid.data(), table.base(), kGeometric3x3, p.width, p.height);
    else
        susanEdges37(p.pixels, r.data(), mid.data(), table.base(), g, p.width, p.height);
    // Thinning uses the responses to choose points and must come before drawing, which sees the
    // marks alone.
    if (thin) susanThin(r.data(), mid.data(), p.width, p.height);
    susanEdgeDraw(p.pixels, mid.data(), p.width, p.height, drawingMode);
}

void corners(const Picture& p, int response, int quick, int t, int drawingMode, int g) {
    WorkArray<int> r(p.count());
    BrightnessTable table;
    table.fill(t, kFeatureForm);
    if (response) {
        // The response form uses the 37-pixel mask whether or not the quick corners were asked
        // for.
        susanResponse37(p.pixels, r.data(), table.base(), g, p.width, p.height);
        int_to_uchar(r.data(), p.pixels, static_cast<int>(p.count()));
        return;
    }
    // Has the full length that the corner finders assume; they keep one entry free for the
    // terminator at which drawing stops.
    WorkArray<SusanCorner> list(kSusanCornerListSize);
    if (quick)
        susanCornersQuick(p.pixels, r.data(), table.base(), g, list.data(), p.width, p.height);
    else
        susanCorners(p.pixels, r.data(), table.base(), g, list.data(), p.width, p.height);
    susanCornerDraw(p.pixels, list.data(), p.width, drawingMode);
}

}  // namespace

int qvsn_8u(std::uint8_t* picture, int width, int height, int mode, int response, int quickCorners, float dt,
            int threeByThree, int t, int thin, int drawingMode, int cornerThreshold, int edgeThreshold) {
    // Smoothing has no response image, so a response of 1 turns it into edges. Other nonzero
    // values leave mode 0 as smoothing, although edges and corners take any nonzero value as a
    // request.
    if (response == 1 && mode == kSmoothing) mode = kEdges;
    if (!pictureOk(picture, width, height)) return 0;
    const Picture p{picture, width, height};
    switch (mode) {
        case kSmoothing:
            smoothing(p, dt, threeByThree, t);
            break;
        case kEdges:
            edges(p, response, threeByThree, t, thin, drawingMode, edgeThreshold);
            break;
        case kCorners:
            corners(p, response, quickCorners, t, drawingMode, cornerThreshold);
            break;
        // An unknown mode changes nothing and returns 1; 0 is reserved for a picture that fails
        // its check.
        default:
            break;
    }
    return 1;
}

}  // namespace zazor
