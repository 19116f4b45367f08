// The adjustments and the direct bilateral filters give the same bits on
// one thread and on many.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "filterchecks.h"
#include "qvenhlib/detail/bilateral8u.h"
#include "qvenhlib/detail/jointbilateral3.h"
#include "qvenhlib/detail/ladjust.h"
#include "qvenhlib/detail/lsadjust.h"
#include "qvenhlib/detail/sadjust.h"
#include "qvenhlib/detail/tonemap.h"

using namespace qv;

namespace {

constexpr int kW = 401, kH = 333;  // large enough to wake the thread team

// Waves, a step after x = 200 and noise give the filters both smooth areas and an edge. The sum
// can leave 0 .. 1 a little: at most 0.5 + 0.35 + 0.1 + 0.08 = 1.03, at least -0.03. Runs that
// need the unit range clamp it themselves.
PlanePtr testPlane(unsigned seed) {
    PlanePtr noise = noisePlane(kW, kH, -0.08f, 0.08f, seed);
    return makePlane(kW, kH, [&](int x, int y) {
        return 0.5f + 0.35f * std::sin(0.04f * x) * std::cos(0.05f * y) + (x > 200 ? 0.1f : -0.1f) + noise->row(y)[x];
    });
}

// Brings each run's samples to float, the type the runs return. Bytes of 0 to 255 convert exactly,
// so no difference between two runs is lost.
template <class T>
void append(std::vector<float>* out, const std::vector<T>& values) {
    out->insert(out->end(), values.begin(), values.end());
}

TEST(AdjustmentThreads, OneAndEightThreadsGiveTheSameBits) {
    // The runs share these planes and are called more than once, so each works on copies and on a
    // freshly built filter. Otherwise a later call would start from changed samples or settings.
    const PlanePtr a = testPlane(1), b = testPlane(2), c = testPlane(3);
    const NamedRun runs[] = {
        {"lightness",
         [&] {
             PlanePtr plane = copyOf(*a);
             LAdjust adjust;
             adjust.eqAmount = 0.7f;
             adjust.eqSampling = 40;
             // A range step of 0.05 or more makes the base/detail split take two grid passes, a
             // smaller one a single pass. This run covers two passes, the saturation run with 0.04
             // covers one.
             adjust.baseRangeSampling = 0.1f;
             adjust.detailGain = 1.4f;
             adjust.detailExponent = 0.8f;
             adjust.procNow(*plane);
             return pixels<float>(*plane);
         }},
        {"saturation",
         [&] {
             PlanePtr plane = copyOf(*b);
             SAdjust adjust;
             adjust.mode = 2;
             adjust.eqAmount = 0.5f;
             adjust.slope = 1.3f;
             adjust.baseRangeSampling = 0.04f;
             adjust.detailExponent = 1.2f;
             adjust.procNow(*plane);
             return pixels<float>(*plane);
         }},
        {"tone map",
         [&] {
             PlanePtr plane = copyOf(*c);
             ToneMap map;
             map.eqAmount = 0.8f;
             map.baseRangeSampling = 0.08f;
             map.detailGain = 1.5f;
             map.detailExponent = 0.7f;
             map.proc(*plane);
             return pixels<float>(*plane);
         }},
        {"lightness and saturation of RGB",
         [&] {
             IMG3<float> image(kW, kH);
             for (int y = 0; y < kH; ++y)
                 for (int x = 0; x < kW; ++x) {
                     const float rgb[3] = {a->row(y)[x], b->row(y)[x], c->row(y)[x]};
                     // The three planes are interleaved as R, G, B, and the clamp removes the
                     // small overshoot of testPlane, such as 1.03 or -0.03.
                     for (int k = 0; k < 3; ++k) image.row(y)[3 * x + k] = std::fmin(1.0f, std::fmax(0.0f, rgb[k]));
                 }
             LSAdjust adjust;
             adjust.mode = 1;
             adjust.sharpenAmount = 1.6f;
             adjust.hueShift = 0.3f;
             adjust.lightness.baseRangeSampling = 0.05f;
             adjust.saturation.slope = 1.2f;
             adjust.proc(image);
             std::vector<float> out;
             for (int y = 0; y < kH; ++y) out.insert(out.end(), image.row(y), image.row(y) + 3 * kW);
             return out;
         }},
        {"three-plane joint bilateral",
         [&] {
             PlanePtr p[3] = {copyOf(*a), copyOf(*b), copyOf(*c)};
             IMG<float, 1>* planes[] = {p[0].get(), p[1].get(), p[2].get()};
             // The guides are the same planes in rotated order: plane 0 is guided by plane 2,
             // plane 1 by plane 0 and plane 2 by plane 1. Each plane is thus both filtered and
             // used as a guide in one call, so a dependence on the order of writing could show as
             // different bits.
             IMG<float, 1>* guides[] = {p[2].get(), p[0].get(), p[1].get()};
             const float sigma = 0.15f, spatial[3] = {1.0f, 1.6f, 2.2f};
             BLF3CnJoint filter;
             filter.Proc(planes, guides, &sigma, spatial);
             std::vector<float> out;
             for (const PlanePtr& plane : p) append(&out, pixels<float>(*plane));
             return out;
         }},
        {"8-bit joint bilateral",
         [&] {
             std::vector<unsigned char> bytes[3];
             const Plane* source[3] = {a.get(), b.get(), c.get()};
             unsigned char* planes[3];
             for (int k = 0; k < 3; ++k) {
                 // The clamp has to come before the cast, because converting a float outside the
                 // range of unsigned char is undefined: 1.03 would give about 262. The cast then
                 // drops the fraction.
                 for (int y = 0; y < kH; ++y)
                     for (int x = 0; x < kW; ++x)
                         bytes[k].push_back(static_cast<unsigned char>(std::fmin(255.0f, std::fmax(0.0f, 255.0f * source[k]->row(y)[x]))));
                 // Taken only once the vector is full, since push_back may move its storage and
                 // leave an earlier pointer dangling.
                 planes[k] = bytes[k].data();
             }
             // Both plane arguments are the same pointers, so the result is read back from the
             // bytes that went in. The rows are packed without padding, which makes kW the row
             // step as well.
             CBLFRGB(kW, kH, planes, kW, 3, planes, 45.0f, 1.8f, 0.6f, kW, 3, 3);
             std::vector<float> out;
             for (const auto& plane : bytes) append(&out, plane);
             return out;
         }},
    };
    expectSameBitsOnOneAndEightThreads(runs);
}

}  // namespace
