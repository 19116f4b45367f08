// The edge enhancer against a plain reference of its steps, its thresholds
// and sizes, and the enhancement drivers around it.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "planes.h"
#include "prim/colour.h"
#include "prim/parallel.h"
#include "prim/resize.h"
#include "qvio/formats.h"
#include "zazor/enhance.h"
#include "zazor/enhedge.h"
#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"

using namespace zazor;

namespace {

// A float plane with edges, a ridge and noise on 0..1.
void texturedPlane(ImageBuf<float>& b, int w, int h, int seed = 1) {
    // With noise of at most 0.04 either way the values run from about 0.16 to 0.84, so nothing
    // needs clipping. Different seeds give planes with the same edges but different noise.
    plane<float>(b, w, h, [&](int x, int y) {
        const float edge = x > w / 2 ? 0.35f : 0.0f, ridge = std::abs(x - y) < 2 ? 0.25f : 0.0f;
        return 0.2f + edge + ridge + noise(x, y, seed, -40, 40) / 1000.0f;
    });
}

// ---- a plain reference of the enhancer, step by step, in double ----

std::vector<double> blur7(const std::vector<double>& in, int w, int h, const float* kx, const float* ky) {
    // Both copies start as the input. A null ky therefore leaves the columns unblurred, and the
    // top and bottom three rows pass through the vertical step unchanged.
    std::vector<double> col = in, out = in;
    if (ky)
        for (int y = 3; y < h - 3; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int i = -3; i <= 3; ++i) s += ky[i + 3] * in[(y + i) * w + x];
                col[y * w + x] = s;
            }
    // The second pass reads the vertically blurred values but writes into a copy of the input, so
    // the left and right three columns lose the vertical blur again. With fewer than 7 rows or
    // columns no pixel is written at all.
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
            double s = 0;
            if (!kx) s = col[y * w + x];
            else
                for (int i = -3; i <= 3; ++i) s += kx[i + 3] * col[y * w + x + i];
            out[y * w + x] = s;
        }
    return out;  // the 3-pixel frame keeps `in`
}

// The output is base + (offset + g) * (input - base), where g grows with the distance of a pixel
// from its neighbourhood's extremes. A pixel halfway up an edge gets the strongest boost and a
// local peak gets none, which limits overshoot.
std::vector<double> referenceEnhance(const ImageBuf<float>& src, float sigmaX, float sigmaY, float eps, float gain,
                                     float cap, float offset) {
    const int w = src.size.width, h = src.size.height;
    const std::vector<float> in = samples(src);
    const std::vector<double> v(in.begin(), in.end());
    // A null kernel stands for "copy this axis". The comparison is made in double, so 0.4f, which
    // widens to slightly more than 0.4, does get a kernel.
    const auto kernel = [](float s) { return static_cast<double>(s) > 0.4 ? gaussKernelBySigma(s) : nullptr; };
    const std::vector<double> base = blur7(v, w, h, kernel(sigmaX), kernel(sigmaY));
    // The zeros stay in the outer one-pixel ring, which has no full 3 x 3 neighbourhood, so g is 0
    // there.
    std::vector<double> range(v.size(), 0.0), nearest(v.size(), 0.0);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            double mx = v[y * w + x], mn = mx;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    mx = std::max(mx, v[(y + j) * w + x + i]);
                    mn = std::min(mn, v[(y + j) * w + x + i]);
                }
            // For a centre of 0.5 between a minimum of 0.4 and a maximum of 0.9, the range is 0.5
            // and the distance to the nearer extreme is 0.1. At a local extreme that distance is
            // 0.
            range[y * w + x] = mx - mn;
            nearest[y * w + x] = std::min(mx - v[y * w + x], v[y * w + x] - mn);
        }
    // The range is smoothed with twice the sigmas, and here the 0.4 rule is not applied: the
    // kernels are asked for whatever the sigma.
    const std::vector<double> smooth =
        blur7(range, w, h, gaussKernelBySigma(sigmaX * 2.0f), gaussKernelBySigma(sigmaY * 2.0f));
    std::vector<double> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // With a distance of 0.1, a smoothed range of 0.19, eps 0.01 and gain 2, g is 0.1 / 0.2 *
        // 2 = 1, so an offset of 1 doubles the detail. In flat areas eps keeps the division from
        // being 0 / 0.
        double g = nearest[i] / (smooth[i] + eps) * gain;
        if (cap < 99.0f) g = std::min(g, static_cast<double>(cap));
        out[i] = base[i] + (offset + g) * (v[i] - base[i]);
    }
    return out;
}

void expectNear(const std::vector<float>& got, const std::vector<double>& want, double tolerance) {
    // The sizes have to match before the loop, which indexes both vectors by the length of the
    // first.
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
    EXPECT_LE(worst, tolerance);
}

TEST(EdgeEnhancer, FollowsTheReferenceForSeveralSettings) {
    ImageBuf<float> src, dst;
    texturedPlane(src, 37, 29);
    // The rows are chosen to reach each branch: blur on both axes, a low cap, a horizontal sigma
    // below 0.4 with the cap just under 99, and a vertical sigma below 0.4 with the cap at 99,
    // where it no longer acts.
    const struct {
        float sigmaX, sigmaY, gain, cap, offset;
    } cases[] = {{1.5f, 1.5f, 2.0f, 1000.0f, 1.0f},  {0.8f, 2.1f, 4.0f, 1.5f, 1.2f},
                 {0.39f, 1.0f, 3.0f, 98.9f, 0.8f}, {1.2f, 0.3f, 6.0f, 99.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sigmaX);
        EnhEdge e(c.sigmaX, c.sigmaY, 0.01f, 1.0, 1.0);
        e.gain = c.gain;
        e.gainCap = c.cap;
        e.gainOffset = c.offset;
        ASSERT_EQ(e.enhance(src, dst), 1);
        expectNear(samples(dst), referenceEnhance(src, c.sigmaX, c.sigmaY, 0.01f, c.gain, c.cap, c.offset), 2e-5);
        EXPECT_EQ(e.workWidth, 37);
        EXPECT_EQ(e.workHeight, 29);
    }
}

TEST(EdgeEnhancer, NeutralSettingsAndConstantPlanesGiveTheInputBack) {
    ImageBuf<float> src, dst;
    texturedPlane(src, 31, 23);
    EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
    ASSERT_EQ(e.enhance(src, dst), 1);
    const std::vector<float> in = samples(src);
    // The gains of a new enhancer are neutral: with a detail factor of 1, base + (input - base) is
    // the input again, up to float rounding.
    expectNear(samples(dst), std::vector<double>(in.begin(), in.end()), 1e-6);

    ImageBuf<float> flat;
    plane<float>(flat, 20, 12, [](int, int) { return 0.625f; });
    e.gain = 50.0f;
    ASSERT_EQ(e.enhance(flat, flat), 1);  // in place
    // In a constant plane maximum and minimum are equal, so the ratio is exactly 0 and even a gain
    // of 50 has nothing to multiply.
    for (float v : samples(e.ratio)) EXPECT_EQ(v, 0.0f);
    for (float v : samples(flat)) EXPECT_NEAR(v, 0.625f, 1e-6);
}

TEST(EdgeEnhancer, GainCapAppliesOnlyBelowNinetyNine) {
    ImageBuf<float> src, dst;
    texturedPlane(src, 40, 30);
    EnhEdge e(1.0f, 1.0f, 0.001f, 1.0, 1.0);
    // A high gain and a small eps are needed to push g past the cap: at gain 400 a ratio above
    // about 0.247 already exceeds 98.9. Otherwise the capped and uncapped results would not
    // differ.
    e.gain = 400.0f;
    e.enhance(src, dst);
    const std::vector<float> uncapped = samples(dst);
    e.gainCap = 99.0f;
    // reapply works from the planes that enhance left in the object and uses the gains as they are
    // now, so enhance has to run first and the source is not passed again.
    e.reapply(dst);
    EXPECT_EQ(samples(dst), uncapped);
    e.gainCap = 98.9f;
    e.reapply(dst);
    EXPECT_NE(samples(dst), uncapped);
    expectNear(samples(dst), referenceEnhance(src, 1.0f, 1.0f, 0.001f, 400.0f, 98.9f, 1.0f), 1e-4);
}

TEST(EdgeEnhancer, SigmaRuleComparesTheWidenedFloat) {
    ImageBuf<float> src, dst;
    texturedPlane(src, 30, 30);
    EnhEdge copies(0.39f, 0.39f, 0.01f, 1.0, 1.0), blurs(0.4f, 0.4f, 0.01f, 1.0, 1.0);
    copies.enhance(src, dst);
    // Without a blur on either axis the base is an exact copy and the detail is 0, so no gain
    // could change the picture.
    EXPECT_EQ(samples(copies.base), samples(src));
    for (float d : samples(copies.detail)) EXPECT_EQ(d, 0.0f);
    blurs.enhance(src, dst);
    EXPECT_NE(samples(blurs.base), samples(src));
}

TEST(EdgeEnhancer, ScalesResizeOnlyBeyondTheTolerance) {
    ImageBuf<float> src, dst, plain;
    texturedPlane(src, 100, 50);
    EnhEdge reference(1.5f, 1.5f, 0.01f, 1.0, 1.0);
    reference.gain = 2.0f;
    reference.enhance(src, plain);
    // Both factors are 0.00009 away from 1 and count as 1, so the results are identical to the
    // bit. The factor 1.0002 below is already outside the tolerance.
    for (double s : {1.00009, 0.99991}) {
        EnhEdge e(1.5f, 1.5f, 0.01f, s, s);
        e.gain = 2.0f;
        e.enhance(src, dst);
        EXPECT_EQ(samples(dst), samples(plain)) << s;
    }
    EnhEdge slightly(1.5f, 1.5f, 0.01f, 1.0002, 1.0);
    slightly.gain = 2.0f;
    slightly.enhance(src, dst);
    // The size is the same as the source's, yet the samples differ because the picture did go
    // through the resize.
    EXPECT_EQ(dst.size, ImageSize(100, 50));  // trunc(100.02)
    EXPECT_NE(samples(dst), samples(plain));
    // The working image is the engine's cubic resize of the source to
    // trunc(size * scale); with the neutral gains the output is that image.
    EnhEdge twice(1.5f, 1.5f, 0.01f, 2.0, 2.0);
    twice.enhance(src, dst);
    EXPECT_EQ(dst.size, ImageSize(200, 100));
    EXPECT_EQ(twice.base.size, ImageSize(200, 100));
    ImageBuf<float> resized;
    resized.alloc(200, 100);
    ASSERT_EQ(prim::resize(src.data, src.step, {100, 50}, resized.data, resized.step, {200, 100}, 2.0, 2.0,
                           prim::Interp::Cubic),
              prim::StsNoErr);
    const std::vector<float> r = samples(resized);
    expectNear(samples(dst), std::vector<double>(r.begin(), r.end()), 1e-6);
    EnhEdge odd(1.5f, 1.5f, 0.01f, 0.7, 1.3);
    odd.enhance(src, dst);
    // Each axis has its own factor: 100 * 0.7 = 70 and 50 * 1.3 = 65.
    EXPECT_EQ(dst.size, ImageSize(70, 65));
}

TEST(EdgeEnhancer, ExtremesAndTheOuterRingKeepTheOffsetFactor) {
    ImageBuf<float> src, dst;
    texturedPlane(src, 24, 20);
    // Both values lie far outside the plane's 0..1, so each is certain to be the extreme of its 3
    // x 3 neighbourhood, where the distance to the nearer extreme is 0.
    at(src, 10, 10) = 5.0f;   // a maximum
    at(src, 15, 12) = -5.0f;  // a minimum
    EnhEdge e(1.0f, 1.0f, 0.01f, 1.0, 1.0);
    e.gain = 8.0f;
    e.gainOffset = 1.3f;
    e.enhance(src, dst);
    // Where the ratio is 0 the gain of 8 drops out and the detail is multiplied by the offset 1.3
    // alone. The check uses the enhancer's own base and detail, so it does not depend on the blur.
    auto offsetOnly = [&](int x, int y) {
        EXPECT_EQ(at(e.ratio, x, y), 0.0f) << x << "," << y;
        EXPECT_FLOAT_EQ(at(dst, x, y), at(e.base, x, y) + 1.3f * at(e.detail, x, y)) << x << "," << y;
    };
    offsetOnly(10, 10);
    offsetOnly(15, 12);
    for (int x = 0; x < 24; ++x) offsetOnly(x, 0), offsetOnly(x, 19);
    for (int y = 0; y < 20; ++y) offsetOnly(0, y), offsetOnly(23, y);
}

TEST(EdgeEnhancer, EpsIsStoredAsAtLeastATenThousandth) {
    // The floor is 1e-5: zero, negative and smaller values are all replaced by it. A larger eps is
    // stored as given, and NaN is not replaced.
    for (float eps : {0.0f, -3.0f, 1e-7f}) EXPECT_EQ(EnhEdge(1, 1, eps, 1, 1).eps, 1e-5f);
    EXPECT_EQ(EnhEdge(1, 1, 0.5f, 1, 1).eps, 0.5f);
    EXPECT_TRUE(std::isnan(EnhEdge(1, 1, NAN, 1, 1).eps));
}

TEST(EdgeEnhancer, SmallPlanes) {
    // Fewer than 7 rows or columns: the 3-pixel frames cover everything.
    for (ImageSize size : {ImageSize(20, 6), ImageSize(5, 17), ImageSize(3, 3)}) {
        ImageBuf<float> src, dst;
        texturedPlane(src, size.width, size.height);
        EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
        e.gain = 3.0f;
        ASSERT_EQ(e.enhance(src, dst), 1);
        // With the whole plane inside the frame the base equals the source and the detail is 0, so
        // the output is the source whatever the gain.
        EXPECT_EQ(samples(e.base), samples(src)) << size.width << "x" << size.height;
        expectNear(samples(dst), referenceEnhance(src, 1.5f, 1.5f, 0.01f, 3.0f, 1000.0f, 1.0f), 2e-5);
    }
    // Below 3 x 3 the picture comes back as it is, also when a resize makes
    // it that small; a fresh enhancer's reapply gives an empty plane.
    for (ImageSize size : {ImageSize(2, 9), ImageSize(9, 1), ImageSize(1, 1)}) {
        ImageBuf<float> src, dst;
        texturedPlane(src, size.width, size.height);
        EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
        e.gain = 3.0f;
        ASSERT_EQ(e.enhance(src, dst), 1);
        EXPECT_EQ(samples(dst), samples(src));
    }
    ImageBuf<float> src, dst;
    texturedPlane(src, 10, 10);
    // 10 * 0.15 = 1.5 is cut to 1, so the source is large enough but the working picture is not.
    EnhEdge shrink(1.5f, 1.5f, 0.01f, 0.15, 0.15);
    shrink.enhance(src, dst);
    EXPECT_EQ(dst.size, ImageSize(1, 1));
    EnhEdge fresh(1.5f, 1.5f, 0.01f, 1.0, 1.0);
    // Without an earlier enhance there are no stored planes to work from. The call still succeeds,
    // and it empties a dst that held a 1 x 1 picture.
    EXPECT_EQ(fresh.reapply(dst), 1);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.size, ImageSize(0, 0));
}

// ---- the pipeline ----

struct ThreePlanes {
    ImageBuf<float> p[3];
    ThreePlanes(int w, int h) {
        // Plane 0 is the luma and planes 1 and 2 the chroma. Each has its own seed, so mixing up
        // two planes would show in the samples.
        for (int k = 0; k < 3; ++k) texturedPlane(p[k], w, h, k + 1);
    }
    std::vector<float> all() const {
        std::vector<float> v;
        for (const auto& q : p) {
            const auto s = samples(q);
            v.insert(v.end(), s.begin(), s.end());
        }
        return v;
    }
};

// The parameters under which the pipeline changes nothing.
void makeNeutral(EnhanceParams& p) {
    // Gain 0 and offset 1 make the factor on the detail exactly 1.
    p.edge.gain = 0.0f;
    p.edge.gainOffset = 1.0f;
    p.edge.sigmaX = p.edge.sigmaY = 0.45f;
    // 0.4 in single precision is above 0.4 and would blur.
    p.chromaSigmaX = p.chromaSigmaY = 0.39f;
    // Here 0.39 gives a search radius of 0, because 0.39 + 0.4 is cut to 0, and each pixel can
    // then only choose its own chroma.
    p.refineSigmaX = p.refineSigmaY = 0.39f;
}

TEST(EnhancePipeline, NeutralParametersLeaveThePlanesAlone) {
    ThreePlanes planes(30, 20);
    const std::vector<float> before = planes.all();
    EnhanceParams p;
    makeNeutral(p);
    EXPECT_EQ(enhancePlanes_32f(p, planes.p[0], planes.p[1], planes.p[2]), 1);
    EXPECT_EQ(planes.all(), before);
    p.edge.gain = 1.01f;  // now the luma is sharpened
    enhancePlanes_32f(p, planes.p[0], planes.p[1], planes.p[2]);
    // The first 600 values are the 30 x 20 luma plane, which all() puts first.
    EXPECT_NE(samples(planes.p[0]), std::vector<float>(before.begin(), before.begin() + 600));
}

TEST(EnhancePipeline, ChromaShiftIsClampedAndRepeatsTheEdge) {
    const struct {
        int shiftX, shiftY, storedX, storedY;
    } cases[] = {{9, 0, 7, 0}, {-9, 2, -7, 2}, {3, -12, 3, -7}};
    for (const auto& c : cases) {
        ThreePlanes planes(20, 16);
        // The planes are changed in place, so the chroma has to be copied before the call.
        std::vector<float> c1 = samples(planes.p[1]);
        EnhanceParams p;
    makeNeutral(p);
        p.chromaShiftX = c.shiftX;
        p.chromaShiftY = c.shiftY;
        enhancePlanes_32f(p, planes.p[0], planes.p[1], planes.p[2]);
        // The parameters are written to: a shift beyond 7 either way is stored back clamped, and
        // the caller sees the value that was used.
        EXPECT_EQ(p.chromaShiftX, c.storedX);
        EXPECT_EQ(p.chromaShiftY, c.storedY);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x) {
                // A positive shift moves the chroma right, so the source lies at x - shift. With a
                // shift of 7, columns 0 to 7 all read column 0 and column 10 reads column 3.
                const int sx = std::clamp(x - c.storedX, 0, 19), sy = std::clamp(y - c.storedY, 0, 15);
                ASSERT_EQ(at(planes.p[1], x, y), c1[sy * 20 + sx]) << x << "," << y;
            }
    }
}

// Plain loops of the refinement, on the library's blur.
void referenceRefine(const float refine[3], const ImageBuf<float>& luma, const ImageBuf<float>& c1,
                     std::vector<float>& out1) {
    ImageBuf<float> s;
    // The blur works in place, and the unblurred luma is still needed for the comparison, so it
    // runs on a copy.
    copyImage_32f_C1(luma, s);
    gaussBlurSep_32f_C1(s, refine[0], refine[1]);
    const int w = luma.size.width, h = luma.size.height;
    // The radius is sigma + 0.4 cut to an integer and limited to 6: 0.5 gives 0, 1.2 gives 1, 2.0
    // gives 2 and 9.0 gives 6.
    const int rx = std::min(static_cast<int>(refine[0] + 0.4), 6), ry = std::min(static_cast<int>(refine[1] + 0.4), 6);
    out1 = samples(c1);
    for (int y = ry; y < h - ry; ++y)
        for (int x = rx; x < w - rx; ++x) {
            // Each pixel takes the chroma of the neighbour whose blurred luma is closest to its
            // own unblurred luma, which pulls colour back to the right side of an edge.
            float best = 1e9f;
            for (int dy = -ry; dy <= ry; ++dy)
                for (int dx = -rx; dx <= rx; ++dx) {
                    // Distance makes a neighbour less attractive, from a factor of 1 at the centre
                    // to 1.3 at the corners. With radii 1 and 2, a step of one pixel costs 1.1.
                    // Zero radii are handled apart because the division would be by 0.
                    const float weight =
                        rx + ry == 0 ? 1.0f : static_cast<float>(1.0 + 0.3 * (std::abs(dx) + std::abs(dy)) / (rx + ry));
                    const float d = std::fabs(at(s, x + dx, y + dy) - at(luma, x, y)) * weight;
                    // The comparison is strict, so of equal distances the first in row order wins.
                    // The test compares results exactly and depends on this order.
                    if (d < best) {
                        best = d;
                        out1[y * w + x] = at(c1, x + dx, y + dy);
                    }
                }
            // This overrides the search: where the blur hardly changed the luma, the area is flat
            // and the pixel keeps its own chroma. A threshold of 0 switches the rule off, since no
            // absolute difference is below 0.
            if (std::fabs(at(s, x, y) - at(luma, x, y)) < refine[2]) out1[y * w + x] = at(c1, x, y);
        }
}

TEST(EnhancePipeline, ChromaRefinementRadiiAndFlatTest) {
    const struct {
        float sx, sy, threshold;
        int rx, ry;
    } cases[] = {{0.5f, 0.3f, 0.0f, 0, 0}, {1.2f, 1.2f, 0.0f, 1, 1}, {1.2f, 2.0f, 0.02f, 1, 2}, {6.0f, 9.0f, 0.0f, 6, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sx);
        ThreePlanes planes(33, 27);
        const float refine[3] = {c.sx, c.sy, c.threshold};
        ImageBuf<float> out1, out2;
        ASSERT_EQ(refineChroma_32f(refine, planes.p[0], planes.p[1], planes.p[2], out1, out2), 1);
        std::vector<float> want;
        referenceRefine(refine, planes.p[0], planes.p[1], want);
        EXPECT_EQ(samples(out1), want);
        // The frame outside the radii keeps its own chroma.
        const std::vector<float> own = samples(planes.p[1]);
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 33; ++x)
                if (x < c.rx || y < c.ry || x >= 33 - c.rx || y >= 27 - c.ry) {
                    ASSERT_EQ(at(out1, x, y), own[y * 33 + x]);
                }
        // With both radii 0 the only candidate is the pixel itself, so the chroma comes back
        // unchanged.
        if (c.rx == 0 && c.ry == 0) EXPECT_EQ(samples(out1), own);
        else EXPECT_NE(samples(out1), own);
    }
    // Sigmas outside the design stay within the planes: below -0.4 or NaN
    // is radius 0, huge is 6.
    ThreePlanes planes(15, 14);
    ImageBuf<float> out1, out2;
    const float odd[3] = {-5.0f, NAN, 0.0f};
    ASSERT_EQ(refineChroma_32f(odd, planes.p[0], planes.p[1], planes.p[2], out1, out2), 1);
    EXPECT_EQ(samples(out1), samples(planes.p[1]));
    const float huge[3] = {1e30f, 1e30f, 0.0f};
    ASSERT_EQ(refineChroma_32f(huge, planes.p[0], planes.p[1], planes.p[2], out1, out2), 1);
    // At radius 6 only columns 6 to 8 and rows 6 and 7 of the 15 x 14 plane have a full search
    // window; everything else has to keep its chroma.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 15; ++x)
            if (x < 6 || y < 6 || x >= 9 || y >= 8) {
                ASSERT_EQ(at(out2, x, y), at(planes.p[2], x, y));
            }
}

// ---- drivers ----

std::vector<unsigned char> allBytes(int channels) {
    std::vector<unsigned char> v(256 * channels);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < channels; ++c) v[i * channels + c] = static_cast<unsigned char>(i);
    return v;
}

TEST(EnhanceDrivers, EightBitTruncationAndTheRoundingDrivers) {
    // 256 x 1 would be too small for nothing; 16 x 16 holds every value.
    std::vector<unsigned char> rgb = allBytes(3);
    ASSERT_EQ(enhanceImage_8u(rgb.data(), 3, 48, 16, 16, 1.0, 0.01, 0.45, 0.45, 0.0, 0.39, 0.39, 0, 0, 0.39, 0.39, 0.0),
              1);
    // Collects the values that come back one lower. The way back truncates, so a float just under
    // 3 becomes 2; the other 238 values survive.
    std::vector<int> lower;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(rgb[3 * i], rgb[3 * i + 2]);
        if (rgb[3 * i] != i) {
            EXPECT_EQ(rgb[3 * i], i - 1);
            lower.push_back(i);
        }
    }
    EXPECT_EQ(lower, (std::vector<int>{3, 6, 12, 24, 48, 61, 77, 96, 103, 122, 135, 154, 173, 187, 192, 206, 225, 244}));

    std::vector<unsigned char> xrgb = allBytes(4);
    // Sample 0 runs the other way from the colours, so a driver that changed it or mixed it with
    // them would be noticed. Unlike the truncating driver above, these two give every value back
    // exactly.
    for (int i = 0; i < 256; ++i) xrgb[4 * i] = static_cast<unsigned char>(255 - i);
    const std::vector<unsigned char> before = xrgb;
    // The first argument selects the sample type: 0 for 8-bit samples, 1 for 16-bit ones.
    ASSERT_EQ(enhanceImage_C4(0, xrgb.data(), 64, 16, 16, 1.0, 0.01, 0.45, 0.45, 0.0, 0.39, 0.39, 0, 0, 0.39, 0.39, 0.0), 1);
    EXPECT_EQ(xrgb, before);
    ASSERT_EQ(enhanceFirstChannel_Cn(0, xrgb.data(), 4, 64, 16, 16, 1.0, 0.01, 1.5, 1.5, 0.0), 1);
    EXPECT_EQ(xrgb, before);
}

TEST(EnhanceDrivers, SixteenBitLimits) {
    // Signed: -32768 comes back as -32767.
    std::vector<short> s16(3 * 4 * 4, 1000);
    s16[0] = -32768;
    s16[5] = 32767;
    ASSERT_EQ(enhanceImage_16s(s16.data(), 24, 4, 4, 1.0, 0.01, 0.45, 0.45, 0.0, 0.39, 0.39, 0, 0, 0.39, 0.39, 0.0), 1);
    EXPECT_EQ(s16[0], -32767);
    EXPECT_EQ(s16[5], 32767);
    EXPECT_EQ(s16[1], 1000);
    // Unsigned four-sample and first-channel forms: above 32768 becomes
    // 32768; sample 0 (C4) and the other channels (Cn) are never touched.
    std::vector<unsigned short> u16(4 * 5 * 5, 20000);
    // Index 0 is sample 0 of the first pixel and index 1 its first colour; 6 and 7 are colours of
    // the second pixel. So 65535 must survive in one place while 40000 is clipped right beside it.
    u16[0] = 65535;
    u16[1] = 40000;
    u16[6] = 32768;
    u16[7] = 12345;
    ASSERT_EQ(enhanceImage_C4(1, u16.data(), 40, 5, 5, 1.0, 0.01, 0.45, 0.45, 0.0, 0.39, 0.39, 0, 0, 0.39, 0.39, 0.0), 1);
    EXPECT_EQ(u16[0], 65535);
    EXPECT_EQ(u16[1], 32768);
    EXPECT_EQ(u16[6], 32768);
    EXPECT_EQ(u16[7], 12345);
    std::vector<unsigned short> cn(3 * 6 * 4, 50000);
    ASSERT_EQ(enhanceFirstChannel_Cn(1, cn.data(), 3, 36, 6, 4, 1.0, 0.01, 1.5, 1.5, 0.0), 1);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(cn[3 * i], 32768);
        EXPECT_EQ(cn[3 * i + 1], 50000);
    }
}

TEST(EnhanceDrivers, SixtyFourBitSaturatesInsteadOfOverflowing) {
    const std::int64_t top = std::numeric_limits<std::int64_t>::max(), bottom = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> px(3 * 4 * 3, 123456789);
    px[0] = top;
    px[1] = bottom;
    px[2] = -65536;
    ASSERT_EQ(enhanceImage_64s(px.data(), 96, 4, 3, 1.0, 0.01, 0.45, 0.45, 0.0, 0.39, 0.39, 0, 0, 0.39, 0.39, 0.0), 1);
    // As a float the largest value rounds up to 2^63, which no longer fits the type, so the way
    // back has to saturate. The smallest value, -2^63, is exact.
    EXPECT_EQ(px[0], top);
    EXPECT_EQ(px[1], bottom);
    EXPECT_EQ(px[2], -65536);
    // Only the conversion to float loses digits: 123456789 becomes 123456792, as floats of this
    // size are 8 apart. Scaling by 65536, a power of two, is exact in both directions.
    EXPECT_EQ(px[3], static_cast<std::int64_t>(static_cast<float>(123456789) * (1.0f / 65536) * 65536.0f));
}

TEST(EnhanceDrivers, RefusalsWriteNothing) {
    std::vector<unsigned char> px(4 * 8 * 8, 77);
    const std::vector<unsigned char> before = px;
    EXPECT_EQ(enhanceImage_C4(2, px.data(), 32, 8, 8, 2, 0.01, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0), 0);
    EXPECT_EQ(enhanceImage_C4(-1, px.data(), 32, 8, 8, 2, 0.01, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0), 0);
    // Three and four channels are the counts used successfully elsewhere in these tests.
    for (int channels : {0, 2, 5})
        EXPECT_EQ(enhanceFirstChannel_Cn(0, px.data(), channels, 32, 8, 8, 2, 0.01, 1, 1, 2), 0) << channels;
    EXPECT_EQ(enhanceFirstChannel_Cn(3, px.data(), 4, 32, 8, 8, 2, 0.01, 1, 1, 2), 0);
    // Hostile sizes: nothing to do, nothing written.
    EXPECT_EQ(enhanceImage_8u(px.data(), 3, 24, 0, 8, 2, 0.01, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0), 0);
    EXPECT_EQ(enhanceImage_8u(px.data(), 3, 24, 8, -3, 2, 0.01, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0), 0);
    EXPECT_EQ(enhanceImageRGB_C3(0, px.data(), 24, -1, 8, 2, 0.01, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0), 0);
    // All the refused calls share one buffer, so this single comparison covers every one of them.
    EXPECT_EQ(px, before);
}

TEST(EnhanceDrivers, TinyPicturesKeepTheirLumaAndStayInBounds) {
    // 1 x 1 and 2 x 2 with every stage asked for: the luma step returns
    // the picture, the chroma stages run on the few pixels there are.
    for (int side : {1, 2}) {
        std::vector<unsigned char> px(3 * side * side, 90);
        px[0] = 200;
        ASSERT_EQ(enhanceImage_8u(px.data(), 3, 3 * side, side, side, 1.5, 0.01, 1.5, 1.5, 2.0, 1.0, 1.0, 2, 1, 1.5,
                                  1.5, 0.01),
                  1);
        EXPECT_EQ(px[0], 200);  // not one of the values the way back truncates
        std::vector<short> s(3 * side * side, 4000);
        ASSERT_EQ(enhanceImage_16s(s.data(), 6 * side, side, side, 1.5, 0.01, 1.5, 1.5, 2.0, 1, 1, 0, 0, 1.5, 1.5, 0), 1);
        EXPECT_EQ(s[0], 4000);
        std::vector<unsigned char> c3(3 * side * side, 50);
        ASSERT_EQ(enhanceImageRGB_C3(0, c3.data(), 3 * side, side, side, 1.5, 0.01, 1.5, 1.5, 2.0, 0.39, 0.39, 0, 0, 0.39,
                                     0.39, 0),
                  1);
        // The RGB driver goes through YUV and back, so one step of rounding is allowed here but
        // not in the drivers that take the channels as they are.
        EXPECT_NEAR(c3[0], 50, 1);
        std::vector<unsigned char> c4(4 * side * side, 60);
        ASSERT_EQ(enhanceImage_C4(0, c4.data(), 4 * side, side, side, 1.5, 0.01, 1.5, 1.5, 2.0, 1, 1, 1, 1, 1.5, 1.5, 0),
                  1);
        EXPECT_EQ(c4[1], 60);
    }
}

TEST(EnhanceDrivers, RgbDriverRoundTripsThroughYuv) {
    std::vector<unsigned short> px(3 * 9 * 7);
    // The largest sample is 1000 + 97 * 188 = 19236, well under 32768, so clipping cannot hide
    // behind the tolerance of 1.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned short>(1000 + 97 * i);
    std::vector<unsigned short> back = px;
    ASSERT_EQ(enhanceImageRGB_C3(1, back.data(), 54, 9, 7, 1.0, 0.01, 0.45, 0.45, 0.0, 0.39, 0.39, 0, 0, 0.39, 0.39, 0), 1);
    for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(back[i], px[i], 1) << i;
}

TEST(EnhanceDrivers, InPlaceYuvAndChromaScaling) {
    std::vector<unsigned char> px = {255, 0, 0, 10, 200, 90, 128, 128, 128}, want = px;
    prim::rgbToYuv(want.data(), 9, want.data(), 9, {3, 1});
    EXPECT_EQ(convertRGBToYUV_8u_C3IR(px.data(), 9, 3, 1), 1);
    EXPECT_EQ(px, want);
    // The second conversion starts from the YUV result of the first, so both vectors have to be
    // equal before it.
    prim::yuvToRgb(want.data(), 9, want.data(), 9, {3, 1});
    EXPECT_EQ(convertYUVToRGB_8u_C3IR(px.data(), 9, 3, 1), 1);
    EXPECT_EQ(px, want);

    // a = 0.5, b = 2: c1 -> (16 c1 + 2048) / 32, c2 -> (64 c2 + 2048) / 32;
    // both chroma channels get 4096 a, halves go to even.
    std::vector<unsigned char> c = {7, 0, 0, 7, 1, 1, 7, 3, 100, 7, 255, 255};
    EXPECT_EQ(scaleChroma_8u_C3IR(c.data(), 12, 4, 1, 0.5f, 2.0f), 1);
    // For c1, 1 gives 64.5 and goes to 64, 3 gives 65.5 and goes to 66, and 255 gives 191.5 and
    // goes to 192. For c2, 100 gives 264 and saturates at 255. The leading 7 of each pixel is left
    // alone.
    EXPECT_EQ(c, (std::vector<unsigned char>{7, 64, 64, 7, 64, 66, 7, 66, 255, 7, 192, 255}));
}

// ---- a photograph, on one thread and on many ----

const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

TEST(EnhanceOnAPhotograph, OneThreadAndEightGiveTheSameResults) {
    if (!std::filesystem::exists(kPhoto)) GTEST_SKIP() << kPhoto << " is not installed (python3-skimage)";
    const qvio::Image photo = qvio::loadPng(kPhoto, qvio::Limits{});
    const int w = 400, h = 360;
    auto run = [&](int threads) {
        prim::ThreadCountScope scope(threads);
        std::vector<unsigned char> px(3 * w * h);
        // The driver works in place, so every run starts from a fresh copy. Copying row by row
        // cuts out the top left 400 x 360 pixels and packs them without gaps, to match the step of
        // 3 * w.
        for (int y = 0; y < h; ++y) std::copy(photo.row(y), photo.row(y) + 3 * w, px.begin() + 3 * w * y);
        enhanceImage_8u(px.data(), 3, 3 * w, w, h, 1.2, 0.01, 1.5, 1.5, 1.5, 1.0, 1.0, 1, -1, 1.5, 1.5, 0.01);
        return px;
    };
    const std::vector<unsigned char> one = run(1);
    // The results must be equal to the bit however the work is divided. A stage that read pixels
    // another thread had already overwritten could differ here.
    EXPECT_EQ(run(8), one);
    EXPECT_EQ(run(3), one);
}

}  // namespace
