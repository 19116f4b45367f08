// JPEG artefact removal on the engine's float planes.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "prim/memory.h"
#include "prim/parallel.h"
#include "qvenhlib/unblotrgb.h"
#include "qvutils/errors.h"
#include "zazor/unblot.h"

using qv::GIMG;
using qv::UnblotRGB;

namespace {

// The wave stays within 50 to 170 and the disc adds 60, so the result fits 8 bits without
// clamping. The value is positive, so the cast rounds down.
int shade(int x, int y, int c) {
    const double v = 110 + 60 * std::sin(x * 0.13 + c) * std::cos(y * 0.09 - c);
    const bool disc = (x - 15) * (x - 15) + (y - 11) * (y - 11) < 60;
    return static_cast<int>(v) + (disc ? 60 : 0);
}

// Takes a plain function pointer, so it accepts shadeSample as well as lambdas without captures.
// ptr is the array handed to Proc, while p keeps the planes alive.
struct Planes {
    std::unique_ptr<GIMG<float>> p[3];
    GIMG<float>* ptr[3];
    Planes(int w, int h, float (*f)(int, int, int)) {
        for (int c = 0; c < 3; ++c) {
            p[c] = std::make_unique<GIMG<float>>(w, h);
            ptr[c] = p[c].get();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) p[c]->row(y)[x] = f(x, y, c);
        }
    }
    // Goes row by row and takes width samples from each, so padding between rows stays out of the
    // comparisons.
    std::vector<float> samples() const {
        std::vector<float> v;
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < p[c]->height; ++y) v.insert(v.end(), p[c]->row(y), p[c]->row(y) + p[c]->width);
        return v;
    }
};

// Samples that enter the JPEG as `shade` exactly.
float shadeSample(int x, int y, int c) { return (shade(x, y, c) + 0.5f) / 255.5f; }

// gridStep comes first because it is what most tests vary. The other defaults match the first case
// of the comparison with pixels.
UnblotRGB settings(int gridStep, int ycbcr = 1, int subsampling = 2, int quality = 40) {
    UnblotRGB u;
    u.subsampling = subsampling;
    u.gridStep = gridStep;
    u.quality = quality;
    u.ycbcr = ycbcr;
    return u;
}

}  // namespace

// The planes go through the same shifts as the frame library's removal on
// 8-bit pixels: both give the same mean, in both colour spaces.
TEST(UnblotRGB, MatchesTheRemovalOnPixels) {
    const int w = 30, h = 22;
    struct Case {
        int ycbcr, subsampling, gridStep, mode, count;
    };
    // Each mode has to describe the same colour space and subsampling as the two fields before it,
    // or the two removals would do different work. The counts follow from the 8 x 8 JPEG block:
    // step 3 visits offsets 0, 3 and 6 on each axis, so 3 * 3 = 9.
    for (const Case& k : {Case{1, 2, 2, 0x02, 16}, Case{0, 0, 3, 0x10, 9}, Case{1, 1, 8, 0x01, 1}}) {
        SCOPED_TRACE(k.mode);
        // The half step in shadeSample protects the value from rounding: 110 is stored as 110.5 /
        // 255.5, comes back as about 110.5 and is cut to 110.
        Planes planes(w, h, shadeSample);
        std::vector<unsigned char> pixels(w * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) pixels[(y * w + x) * 3 + c] = static_cast<unsigned char>(shade(x, y, c));
        // Works in place, so pixels holds the expected result afterwards. The quality 40 has to
        // equal the default in settings.
        ASSERT_EQ(k.count, zazor::zq_unBlot(0, pixels.data(), 3, w * 3, w, h, 40, k.mode, k.gridStep));
        ASSERT_EQ(k.count, settings(k.gridStep, k.ycbcr, k.subsampling).Proc(planes.ptr));
        // A mean of 110 stored as 110 / 255.5 may come back as 109.99999. The added 1e-3 keeps
        // floor from making that 109.
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(pixels[(y * w + x) * 3 + c],
                              static_cast<int>(std::floor(planes.p[c]->row(y)[x] * 255.5f + 1e-3f)))
                        << c << " " << x << "," << y;
    }
}

// G = 1 averages 64 shifts, 8 and more one; 1.0 and above enter as 255 and
// leave as 255 / 255.5, below 0 as 0; each plane's status is that of the
// final copy.
TEST(UnblotRGB, ShiftCountAndScale) {
    struct Case {
        int gridStep, count;
    };
    for (const Case& k : {Case{1, 64}, Case{2, 16}, Case{8, 1}, Case{12, 1}}) {
        SCOPED_TRACE(k.gridStep);
        // 1.0 and 3.5 both enter as 255, so the striped input becomes a flat image and no stripes
        // may remain in the result.
        Planes planes(17, 9, [](int x, int, int) { return x % 2 ? 1.0f : 3.5f; });
        // An arbitrary mark that Proc has to replace, as a status of 0 from the start would prove
        // nothing.
        for (auto* p : planes.ptr) p->status = 77;
        ASSERT_EQ(k.count, settings(k.gridStep, 1, 2, 90).Proc(planes.ptr));
        for (float v : planes.samples()) ASSERT_NEAR(255.0f / 255.5f, v, 1e-6f);
        for (auto* p : planes.ptr) EXPECT_EQ(0, p->status);
    }
    Planes dark(17, 9, [](int, int, int) { return -0.7f; });
    // Step 4 visits two offsets on each axis, hence 4 shifts.
    ASSERT_EQ(4, settings(4, 0, 0, 90).Proc(dark.ptr));
    for (float v : dark.samples()) ASSERT_EQ(0.0f, v);
}

// Requests it cannot serve return 0 with the planes untouched.
TEST(UnblotRGB, RefusedRequestsLeaveThePlanes) {
    Planes planes(20, 12, shadeSample);
    const std::vector<float> before = planes.samples();
    EXPECT_EQ(0, settings(0).Proc(planes.ptr));
    EXPECT_EQ(0, settings(-3).Proc(planes.ptr));
    EXPECT_EQ(0, UnblotRGB{}.Proc(planes.ptr));  // settings never made
    EXPECT_EQ(0, settings(2).Proc(nullptr));

    GIMG<float> narrow(19, 12);
    // Two planes agree and the middle one is a column narrower, so comparing the first and last
    // alone would miss it.
    GIMG<float>* mismatched[3] = {planes.ptr[0], &narrow, planes.ptr[2]};
    EXPECT_EQ(0, settings(2).Proc(mismatched));
    planes.ptr[1]->setRoi(1, 0);
    EXPECT_EQ(0, settings(2).Proc(planes.ptr));
    // Without this the next request could be refused for the region instead of the missing plane.
    planes.ptr[1]->resetRoi();
    GIMG<float>* missing[3] = {planes.ptr[0], nullptr, planes.ptr[2]};
    EXPECT_EQ(0, settings(2).Proc(missing));
    EXPECT_EQ(before, planes.samples());

    GIMG<float> e0(0, 5), e1(0, 5), e2(0, 5);
    GIMG<float>* empty[3] = {&e0, &e1, &e2};
    EXPECT_EQ(0, settings(2).Proc(empty));

    // No round trip succeeds: nothing to average.
    zazor::test_hooks::shrinkUnblotJpegBuffer(0, 50);
    // Step 8 has a single shift. When its round trip fails, no result is left and the planes stay
    // as they are.
    EXPECT_EQ(0, settings(8).Proc(planes.ptr));
    // Step 4 has four shifts, of which one fails. The mean is then taken over the other three, and
    // the count says so.
    EXPECT_EQ(3, settings(4).Proc(planes.ptr));
    // The hook is global, so it has to be switched off before other tests run.
    zazor::test_hooks::shrinkUnblotJpegBuffer(-1, 0);
}

// A failure anywhere, after the planes were scaled into 8 bits included,
// reaches the caller with the planes as they were.
TEST(UnblotRGB, FailuresLeaveThePlanesUnchanged) {
    Planes planes(20, 12, shadeSample);
    const std::vector<float> before = planes.samples();
    // Moves the failure on by one allocation each time. All eight positions must throw, so a
    // request at step 2 has to make at least eight image allocations.
    for (int after = 0; after < 8; ++after) {
        prim::test_hooks::failImageAllocations(-1, after);
        bool thrown = false;
        try {
            settings(2).Proc(planes.ptr);
        } catch (int) {
            thrown = true;
        }
        // Switched off before the checks, so that the next round starts from a clean state.
        prim::test_hooks::failImageAllocations(0);
        EXPECT_TRUE(thrown) << after;
        EXPECT_EQ(before, planes.samples());
    }
    zazor::test_hooks::failUnblotJpegBuffers(true);
    try {
        settings(2).Proc(planes.ptr);
        // Reached only if Proc returns normally, which would otherwise go unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(qv::kErrUnblotImageWork, code);
    }
    zazor::test_hooks::failUnblotJpegBuffers(false);
    EXPECT_EQ(before, planes.samples());
}

TEST(UnblotRGB, SameResultForAnyThreadCount) {
    // Neither size is a multiple of 8, so incomplete blocks at the borders are part of the
    // comparison.
    Planes one(33, 21, shadeSample), many(33, 21, shadeSample);
    {
        prim::ThreadCountScope t(1);
        ASSERT_EQ(64, settings(1).Proc(one.ptr));
    }
    {
        prim::ThreadCountScope t(8);
        ASSERT_EQ(64, settings(1).Proc(many.ptr));
    }
    // Exact equality: the sums over the 64 shifts may not depend on how the work was divided.
    EXPECT_EQ(one.samples(), many.samples());
}

// The removal on pixels and on planes run at the same time on two threads,
// each with its own codec objects, and give what they give alone.
TEST(UnblotRGB, ConcurrentCallsGiveTheirOwnResults) {
    const int w = 41, h = 27;
    std::vector<unsigned char> pixels(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) pixels[(y * w + x) * 3 + c] = static_cast<unsigned char>(shade(x, y, c));
    std::vector<unsigned char> alonePixels = pixels, bothPixels = pixels;
    Planes alonePlanes(w, h, shadeSample), bothPlanes(w, h, shadeSample);
    // The results for comparison are made first, one call at a time. Quality 35 here against 40
    // for the planes lets settings shared by mistake show up as a difference.
    ASSERT_EQ(16, zazor::zq_unBlot(0, alonePixels.data(), 3, w * 3, w, h, 35, 0x02, 2));
    ASSERT_EQ(16, settings(2).Proc(alonePlanes.ptr));

    // Each thread writes its own counter, and both are read only after the joins, so no lock is
    // needed.
    int pixelCount = 0, planeCount = 0;
    std::thread first([&] { pixelCount = zazor::zq_unBlot(0, bothPixels.data(), 3, w * 3, w, h, 35, 0x02, 2); });
    std::thread second([&] { planeCount = settings(2).Proc(bothPlanes.ptr); });
    first.join();
    second.join();
    EXPECT_EQ(16, pixelCount);
    EXPECT_EQ(16, planeCount);
    EXPECT_EQ(alonePixels, bothPixels);
    EXPECT_EQ(alonePlanes.samples(), bothPlanes.samples());
}
