/*
 * Converts three separate float planes in place between RGB and YUV or HLS, and writes the luma of
 * an RGB triple to a fourth plane. The in-place conversions go through onTriple, which finds the
 * region common to the three planes and hands it to a primitive whole or row by row. Primitive
 * results are kept in the status of the first plane, while the functions that return an int give 1
 * whatever that status is.
 */
#include "qvutils/planecolour.h"

#include <algorithm>

#include "prim/colourf.h"
#include "prim/simd.h"

namespace qv {

// The fourth column is added after the three products. The chroma rows sum to about zero, so a
// grey pixel lands on the offset alone: about 0.61176 in the second plane and 0.53725 in the
// third.
const float kRgbToYuvOffsets[3][4] = {
    {0.299f, 0.587f, 0.114f, 0.0f},
    {-0.13062f, -0.25644f, 0.38706f, 0.61176f},
    {0.37288f, -0.31224f, -0.060639f, 0.53725f},
};
const float kRgbToYuvNoOffsets[3][4] = {
    {0.299f, 0.587f, 0.114f, 0.0f},
    {-0.1306f, -0.2564f, 0.3871f, 0.0f},
    {0.3729f, -0.3122f, -0.0606f, 0.0f},
};
const float kYuvToRgbOffsets[3][4] = {
    {1.0f, 0.0f, 1.88f, -1.0100299f},
    {1.0f, -0.4446f, -0.9576f, 0.7864285f},
    {1.0f, 2.289f, 0.0f, -1.4003187f},
};
const float kYuvToRgbNoOffsets[3][4] = {
    {1.0f, 0.0f, 1.88f, 0.0f},
    {1.0f, -0.4446f, -0.9576f, 0.0f},
    {1.0f, 2.289f, 0.0f, 0.0f},
};

namespace {

using Plane = IMG<float, 1>;

// Width and height shrink independently, so planes of 100x50 and 80x60 give 80x50. The first plane
// is read unconditionally, so count must be at least 1.
prim::Size commonRegion(Plane* const* planes, int count) {
    prim::Size roi = planes[0]->roiSize();
    for (int k = 1; k < count; ++k) {
        roi.width = std::min(roi.width, planes[k]->roiWidth);
        roi.height = std::min(roi.height, planes[k]->roiHeight);
    }
    return roi;
}

// Runs a primitive over three planes that it addresses with one row step:
// in one call when the planes share their step, else row by row.
template <class Op>
void onTriple(Plane** planes, Op op) {
    const prim::Size roi = commonRegion(planes, 3);
    if (roi.width <= 0 || roi.height <= 0) return;
    float* rows[3] = {planes[0]->data, planes[1]->data, planes[2]->data};
    if (planes[1]->step == planes[0]->step && planes[2]->step == planes[0]->step) {
        planes[0]->status = op(rows, planes[0]->step, roi);
        return;
    }
    for (int y = 0; y < roi.height; ++y) {
        // Each plane finds its row by its own step. The primitive then sees a single row, so the
        // one step passed along never has to reach a second row in planes that differ.
        float* row[3] = {planes[0]->row(y), planes[1]->row(y), planes[2]->row(y)};
        planes[0]->status = op(row, planes[0]->step, prim::Size{roi.width, 1});
    }
}

void twist(Plane** planes, const float (*matrix)[4]) {
    onTriple(planes, [matrix](float* const* rows, int step, prim::Size roi) {
        return prim::colorTwistP3InPlace(rows, step, roi, matrix);
    });
}

}  // namespace

int colorTwistRGB2YUV_P3(IMG<float, 1>** planes, bool noOffsets) {
    twist(planes, noOffsets ? kRgbToYuvNoOffsets : kRgbToYuvOffsets);
    return 1;
}

int colorTwistYUV2RGB_P3(IMG<float, 1>** planes, bool noOffsets) {
    twist(planes, noOffsets ? kYuvToRgbNoOffsets : kYuvToRgbOffsets);
    return 1;
}

void rgbPlanesToLuma(IMG<float, 1>* r, IMG<float, 1>* g, IMG<float, 1>* b, IMG<float, 1>* luma) {
    // The output takes part in the common region, so a luma plane smaller than the inputs limits
    // what is written.
    Plane* all[4] = {luma, r, g, b};
    const prim::Size roi = commonRegion(all, 4);
    if (roi.width <= 0 || roi.height <= 0) return;
    prim::forEachRow(roi, 3, [&](int y) {
        const float* pr = r->row(y);
        const float* pg = g->row(y);
        const float* pb = b->row(y);
        float* out = luma->row(y);
        PRIM_SIMD
        for (int x = 0; x < roi.width; ++x) {
            const float red = 0.299f * pr[x], green = 0.587f * pg[x], blue = 0.114f * pb[x];
            // Float addition depends on its order, so the grouping is part of the result.
            out[x] = (red + green) + blue;
        }
    });
    luma->status = prim::StsNoErr;
}

void rgbPlanesToLumaP3(IMG<float, 1>** planes, IMG<float, 1>* luma) {
    rgbPlanesToLuma(planes[0], planes[1], planes[2], luma);
}

int rgbToHlsP3(IMG<float, 1>** planes) {
    onTriple(planes, [](float* const* rows, int step, prim::Size roi) {
        return prim::rgbToHlsP3InPlace(rows, step, roi);
    });
    return 1;
}

int hlsToRgbP3(IMG<float, 1>** planes) {
    onTriple(planes, [](float* const* rows, int step, prim::Size roi) {
        return prim::clampedHlsToRgbP3InPlace(rows, step, roi);
    });
    return 1;
}

}  // namespace qv
