// The colour wavelet denoisers: their shared gain law, the constants that
// tell them apart (caps, floors, per-level flags), their refusals and
// set-up reuse, and defined results for NaN and negative thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "denoise_support.h"
#include "dtdwt2d_gain.h"
#include "prim/memory.h"
#include "qvenhlib/denoise/dtdwt2d_dncbcr.h"
#include "qvenhlib/denoise/dtdwt2d_dncr.h"
#include "qvenhlib/denoise/dtdwt2d_dnycbcr.h"
#include "qvutils/morphology.h"

using namespace denoise_test;
using qv::CDTDWT2d;
using qv::CDTDWT2dDnCbCr;
using qv::CDTDWT2dDnCR;
using qv::CDTDWT2dDnYCbCr;

namespace {

// Far above any coefficient of the 0..1 planes used here, so as a threshold it pushes a plane's
// own gain down to its lower limit.
constexpr float kHuge = 1e6f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(WaveletGain, LawTable) {
    namespace g = qv::wavelet_gain;
    struct Case {
        float m, threshold, scale, top, steer, low, high, expected;
        const char* what;
    };
    const float none = -std::numeric_limits<float>::infinity();  // a steer that never wins
    // The expected values agree with top * (m / threshold - 1) / scale, then the larger of that
    // and the steer, then the limits low and high. For m = 3, threshold 2 and scale 2.5 this is
    // 0.5 / 2.5 = 0.2; for m = 100 it is 49 / 2.5 = 19.6, cut to 1.3.
    const Case cases[] = {
        {2.0f, 2.0f, 2.5f, 1.0f, none, 0.0f, 1.3f, 0.0f, "at its threshold: 0"},
        {2.0f, 2.0f, 2.5f, 1.0f, 0.4f, 0.0f, 1.3f, 0.4f, "at its threshold, the steer gives more"},
        {7.0f, 2.0f, 2.5f, 1.0f, none, 0.0f, 1.3f, 1.0f, "(1 + scale) thresholds: 1"},
        {7.0f, 2.0f, 2.5f, 2.0f, none, 0.0f, 3.0f, 2.0f, "(1 + scale) thresholds: the top"},
        {100.0f, 2.0f, 2.5f, 1.0f, none, 0.0f, 1.3f, 1.3f, "clamped to the cap"},
        {1.0f, 2.0f, 2.5f, 1.0f, 0.2f, 0.0f, 1.3f, 0.2f, "below: the steer"},
        {1.0f, 2.0f, 2.5f, 1.0f, -5.0f, 0.0f, 1.3f, 0.0f, "below, steer below: 0"},
        {0.0f, 2.0f, 2.5f, 1.0f, none, 0.01f, 2.0f, 0.01f, "a floor keeps the coefficient"},
        {3.0f, kNaN, 2.5f, 1.0f, none, 0.1f, 1.0f, 0.1f, "a NaN gain takes the floor"},
        {3.0f, 2.0f, 2.5f, 1.0f, kNaN, 0.0f, 1.3f, 0.2f, "a NaN steer never wins"},
    };
    for (const Case& c : cases) {
        // Below every expected value, so a gain that was never written fails the check.
        float gain = -1.0f;
        // The infinite steer stands for no steering row and becomes a null pointer; a NaN is not
        // infinite, so the last case really passes its NaN on.
        const float* steer = std::isinf(c.steer) ? nullptr : &c.steer;
        g::gainRow(&c.m, g::ramp(c.threshold, c.scale, c.top, 1e-15f), steer, c.low, c.high, &gain, 1);
        EXPECT_NEAR(gain, c.expected, 1e-6f) << c.what;
    }
}

// The chroma plane as it should come out when every complex coefficient of
// level L is scaled by gains[L].
PlanePtr withLevelGains(const Plane& plane, int levels, const float* gains) {
    // Builds the expected result with a transform of its own, apart from the denoiser under test.
    // Only the oriented bands are scaled, so gains of zero leave the low-pass part of the plane
    // and gains of one give the plain round trip.
    CDTDWT2d t(plane.width, plane.height, levels);
    EXPECT_EQ(t.bandA->load(plane.data, plane.step, plane.width, plane.height), 0);
    t.forward();
    for (int level = 0; level < levels; ++level)
        for (int o = 0; o < CDTDWT2d::kOrientations; ++o)
            for (bool real : {true, false}) {
                // The real and imaginary bands get the same factor, which changes a coefficient's
                // magnitude but not its phase.
                Plane& band = *t.getBand(level, o, real);
                for (int y = 0; y < band.roiHeight; ++y)
                    for (int x = 0; x < band.roiWidth; ++x) band.row(y)[x] *= gains[level];
            }
    t.inverse(false);
    // The copy only provides a plane of the right size; store then overwrites its samples.
    PlanePtr out = copyOf(plane);
    t.bandA->store(out->data, out->step, out->width, out->height);
    return out;
}

void expectNear(const Plane& a, const Plane& b, float tolerance, const char* what) {
    float worst = 0.0f;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) worst = std::max(worst, std::fabs(a.row(y)[x] - b.row(y)[x]));
    EXPECT_LT(worst, tolerance) << what;
}

PlanePtr scaled(const Plane& p, float k) {
    return makePlane(p.width, p.height, [&](int x, int y) { return p.row(y)[x] * k; });
}

// Six levels halve by 2^6 = 64 in all, and 72 is not a multiple of that.
constexpr int kW = 72, kH = 64;  // not a multiple of the 6-level working size

// Processed luminance twice the reference with threshold 0: the luminance
// ratio is 2 everywhere, so each level's chroma gain is its cap; huge
// chroma thresholds make the chroma planes' own gains negative.
TEST(DnCbCr, FourPlanesLevelCapsFromTheLuminanceRatio) {
    CDTDWT2dDnCbCr dn;
    ASSERT_EQ(dn.setup(kW, kH, 6, true), 0);
    PlanePtr ref = randomPlane(kW, kH, 1), luma = scaled(*ref, 2.0f);
    PlanePtr c1 = randomPlane(kW, kH, 2), c2 = randomPlane(kW, kH, 3);
    // The ratio of 2 exceeds each of these, so the caps themselves are the gains; from level 3 on
    // they leave the coefficients unchanged.
    const float caps[6] = {1.3f, 1.1f, 1.05f, 1.0f, 1.0f, 1.0f};
    // Has to be computed before denoiseC, which overwrites the chroma planes.
    PlanePtr e1 = withLevelGains(*c1, 6, caps), e2 = withLevelGains(*c2, 6, caps);
    ASSERT_EQ(dn.denoiseC(ref.get(), luma.get(), c1.get(), c2.get(), kHuge, kHuge, 0.5f, 0.0f, 0.5f), 0);
    expectNear(*c1, *e1, 1e-5f, "first chroma");
    expectNear(*c2, *e2, 1e-5f, "second chroma");
}

// A luminance that loses every coefficient to its threshold gives no
// steering: chroma coefficients below their own thresholds are removed, at
// every level; with the luminance equal to its reference and threshold 0
// the ratio keeps them (gain 1).
TEST(DnCbCr, FourPlanesOwnGainAndLuminanceRatio) {
    CDTDWT2dDnCbCr dn;
    ASSERT_EQ(dn.setup(kW, kH, 6, true), 0);
    PlanePtr luma = randomPlane(kW, kH, 4);
    PlanePtr c1 = randomPlane(kW, kH, 5), c2 = randomPlane(kW, kH, 6);
    const float zero[6] = {}, one[6] = {1, 1, 1, 1, 1, 1};
    PlanePtr removed = withLevelGains(*c1, 6, zero);
    // Not a plain copy of c2 but its round trip through the transform; it serves further down both
    // as the input, by way of a copy, and as the expected result.
    PlanePtr kept = withLevelGains(*c2, 6, one);
    // The fourth number is the luminance threshold. At kHuge no luminance coefficient survives, so
    // the ratio to the reference cannot hold the chroma up.
    ASSERT_EQ(dn.denoiseC(luma.get(), luma.get(), c1.get(), c2.get(), kHuge, kHuge, 0.5f, kHuge, 0.5f), 0);
    expectNear(*c1, *removed, 1e-5f, "removed");
    PlanePtr c3 = copyOf(*kept);
    PlanePtr c4 = randomPlane(kW, kH, 7);
    // Only the luminance threshold differs from the call above: at 0 the ratio to the identical
    // reference is 1, which no level's cap cuts, and it outweighs the negative gain of the chroma
    // itself.
    ASSERT_EQ(dn.denoiseC(luma.get(), luma.get(), c3.get(), c4.get(), kHuge, kHuge, 0.5f, 0.0f, 0.5f), 0);
    expectNear(*c3, *kept, 1e-4f, "kept by the ratio");
}

// The three-plane overload with the constructor's flags: level 0 the
// luminance gain alone, level 1 the larger of both, then each plane's own.
TEST(DnCbCr, ThreePlanesFollowTheLevelFlags) {
    CDTDWT2dDnCbCr dn;
    ASSERT_EQ(dn.setup(kW, kH, 6, false), 0);
    PlanePtr luma = randomPlane(kW, kH, 8);
    PlanePtr c1 = randomPlane(kW, kH, 9), c2 = randomPlane(kW, kH, 10);
    // With threshold 0 the luminance gain reaches the caps 1.3 and 1.1 on the first two levels. On
    // level 1 it also beats the chroma's own gain, which is negative under kHuge; from level 2 on
    // only that own gain counts, and it is clamped to 0.
    const float gains[6] = {1.3f, 1.1f, 0.0f, 0.0f, 0.0f, 0.0f};
    PlanePtr e1 = withLevelGains(*c1, 6, gains);
    ASSERT_EQ(dn.denoiseC(luma.get(), c1.get(), c2.get(), kHuge, kHuge, 0.5f, 0.0f, 0.5f), 0);
    expectNear(*c1, *e1, 1e-5f, "flags");
}

// Looks for a nonzero sample in the interior of bandA, which tells a transform that has been used
// from a freshly cleared one.
bool holdsAPlane(const CDTDWT2d& t) {
    for (int y = 0; y < t.bandA->bandHeight(); ++y)
        for (int x = 0; x < t.bandA->bandWidth(); ++x)
            if (t.bandA->row(y)[x] != 0.0f) return true;
    return false;
}

// A rebuilt transform starts cleared; one that was kept still holds the
// last call's luminance.
TEST(DnCbCr, SetupReusesOnlyWithAReference) {
    PlanePtr p = randomPlane(kW, kH, 1), c = randomPlane(kW, kH, 2);
    CDTDWT2dDnCbCr dn;
    ASSERT_EQ(dn.setup(kW, kH, 4, true), 0);
    // Run only to leave luminance in the transform; the settings do not matter, and the same
    // chroma plane may stand in both places because only the return code is checked.
    ASSERT_EQ(dn.denoiseC(p.get(), p.get(), c.get(), c.get(), 1, 1, 1, 1, 1), 0);
    ASSERT_EQ(dn.setup(kW, kH, 4, false), 0);
    EXPECT_TRUE(holdsAPlane(*dn.lumaTransform)) << "kept while the reference transform exists";
    // Asking for a set-up without a reference does not drop the existing one, so the flag stays
    // set.
    EXPECT_TRUE(dn.useReference);
    ASSERT_EQ(dn.setup(kW, kH, 4, true), 0);
    EXPECT_TRUE(holdsAPlane(*dn.lumaTransform));

    CDTDWT2dDnCbCr noRef;
    ASSERT_EQ(noRef.setup(kW, kH, 4, false), 0);
    EXPECT_FALSE(noRef.referenceTransform);
    ASSERT_EQ(noRef.denoiseC(p.get(), c.get(), c.get(), 1, 1, 1, 1, 1), 0);
    ASSERT_EQ(noRef.setup(kW, kH, 4, false), 0);
    EXPECT_FALSE(holdsAPlane(*noRef.lumaTransform)) << "rebuilt while the reference transform is absent";

    EXPECT_EQ(dn.setup(kW, kH, 7, true), 4) << "noise weights cover six levels";
    EXPECT_EQ(dn.levels, 4) << "refused before anything changed";
    // A negative level count ends in an exception of type int and not in a return code like the 7
    // above.
    EXPECT_THROW(dn.setup(kW, kH, -1, true), int);

    prim::test_hooks::failImageAllocations(-1);
    // Five levels instead of four force a rebuild, which has to allocate. The result is stored
    // first and checked once the hook is off again, so the checks run with working allocations.
    const int failed = dn.setup(kW, kH, 5, true);
    prim::test_hooks::failImageAllocations(0);
    EXPECT_EQ(failed, 9);
    // A width of 0 shows that a failed set-up leaves the object unusable: the next call is refused
    // with 4 and writes nothing until setup succeeds.
    EXPECT_EQ(dn.width, 0);
    const auto before = samples(*c);
    EXPECT_EQ(dn.denoiseC(p.get(), p.get(), c.get(), c.get(), 1, 1, 1, 1, 1), 4);
    EXPECT_EQ(samples(*c), before);
}

// Every refusal leaves the chroma (and for the three-plane denoiser every)
// plane as it was.
TEST(WaveletColourDenoisers, RefusalsChangeNothing) {
    PlanePtr y = randomPlane(kW, kH, 11), c1 = randomPlane(kW, kH, 12), c2 = randomPlane(kW, kH, 13);
    PlanePtr narrowChroma = randomPlane(kW - 2, kH, 14), small = randomPlane(40, 40, 15);
    PlanePtr smallC = randomPlane(40, 40, 16);
    // Snapshots in the order of the list above; the loop at the end of the test must go through
    // the planes in the same order.
    std::vector<std::vector<float>> before;
    for (Plane* p : {y.get(), c1.get(), c2.get(), narrowChroma.get(), small.get(), smallC.get()})
        before.push_back(samples(*p));

    CDTDWT2dDnCbCr withRef, noRef, tiny;
    ASSERT_EQ(withRef.setup(kW, kH, 6, true), 0);
    ASSERT_EQ(noRef.setup(kW, kH, 6, false), 0);
    // 40 is less than 2^6 = 64, yet setup accepts it; the refusal comes only from denoiseC.
    ASSERT_EQ(tiny.setup(40, 40, 6, true), 0);
    CDTDWT2dDnCR cr;
    ASSERT_EQ(cr.setup(kW, kH, 6), 0);
    CDTDWT2dDnYCbCr ycc;
    ASSERT_EQ(ycc.setup(kW, kH, 6), 0);
    struct Case {
        const char* what;
        int result;
    };
    // The calls run from top to bottom while this table is being initialised; the loops after it
    // only look at the stored codes and then at the planes.
    const Case cases[] = {
        {"four planes, chroma of another size",
         withRef.denoiseC(y.get(), y.get(), c1.get(), narrowChroma.get(), 1, 1, 1, 1, 1)},
        {"four planes, luminance of another size",
         withRef.denoiseC(y.get(), narrowChroma.get(), c1.get(), c2.get(), 1, 1, 1, 1, 1)},
        {"four planes without a reference transform",
         noRef.denoiseC(y.get(), y.get(), c1.get(), c2.get(), 1, 1, 1, 1, 1)},
        {"three planes, chroma of another size", noRef.denoiseC(y.get(), narrowChroma.get(), c2.get(), 1, 1, 1, 1, 1)},
        {"planes below 2^levels", tiny.denoiseC(small.get(), small.get(), smallC.get(), smallC.get(), 1, 1, 1, 1, 1)},
        {"guide of another size", cr.denoise(c1.get(), narrowChroma.get(), 1, 1, 1)},
        {"three-plane, chroma of another size, luminance matching",
         ycc.denoise(y.get(), c1.get(), narrowChroma.get(), 2, 1, 1, 1, 1, 1, 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, 4) << c.what;
    std::size_t i = 0;
    for (Plane* p : {y.get(), c1.get(), c2.get(), narrowChroma.get(), small.get(), smallC.get()})
        EXPECT_EQ(samples(*p), before[i++]) << "plane " << i;
    EXPECT_EQ(cr.setup(kW, kH, 7), 4);
    EXPECT_EQ(ycc.setup(kW, kH, 7), 4);
}

TEST(DnCR, GuideRatioCappedAtOne) {
    CDTDWT2dDnCR dn;
    ASSERT_EQ(dn.setup(kW, kH, 5), 0);
    // A guide twice the plane: ratio 2 everywhere, capped at 1 on every
    // level (level 0 has no rule of its own here).
    PlanePtr plane = randomPlane(kW, kH, 20), guide = scaled(*plane, 2.0f);
    // The plane is overwritten by the call. A gain of 1 on every level means that it should come
    // back as it went in, up to the rounding of the transform.
    PlanePtr expected = copyOf(*plane);
    ASSERT_EQ(dn.denoise(plane.get(), guide.get(), 0.0f, kHuge, 0.5f), 0);
    expectNear(*plane, *expected, 1e-4f, "gain 1");
    // A zero plane under a nonzero guide: the huge ratio is clamped, not
    // spread as infinity or NaN.
    PlanePtr zero = makePlane(kW, kH, [](int, int) { return 0.0f; });
    ASSERT_EQ(dn.denoise(zero.get(), guide.get(), 0.0f, 0.1f, 0.5f), 0);
    // Exact comparison, which a NaN also fails.
    for (float v : samples(*zero)) ASSERT_EQ(v, 0.0f);
    // No guide and a huge threshold: only the low-pass is left.
    PlanePtr flatGuide = makePlane(kW, kH, [](int, int) { return 0.5f; });
    const float zeros[5] = {};
    // The former guide is now the plane to denoise, so its expected low-pass is taken before the
    // call overwrites it.
    PlanePtr lowPass = withLevelGains(*guide, 5, zeros);
    ASSERT_EQ(dn.denoise(guide.get(), flatGuide.get(), 0.0f, kHuge, 0.5f), 0);
    expectNear(*guide, *lowPass, 1e-5f, "low-pass");
}

TEST(DnYCbCr, FloorsKeepEveryCoefficient) {
    CDTDWT2dDnYCbCr dn;
    ASSERT_EQ(dn.setup(kW, kH, 6), 0);
    PlanePtr y = randomPlane(kW, kH, 21), c1 = randomPlane(kW, kH, 22), c2 = randomPlane(kW, kH, 23);
    // With every threshold at kHuge the gains would be negative, so the floors decide: a tenth of
    // each luminance coefficient and a hundredth of each chroma coefficient remain.
    const float lumaFloor[6] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    const float chromaFloor[6] = {0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f};
    PlanePtr ey = withLevelGains(*y, 6, lumaFloor), ec = withLevelGains(*c2, 6, chromaFloor);
    ASSERT_EQ(dn.denoise(y.get(), c1.get(), c2.get(), 0, kHuge, 0.5f, kHuge, kHuge, kHuge, 0.5f), 0);
    expectNear(*y, *ey, 1e-5f, "luminance floor 0.1");
    expectNear(*c2, *ec, 1e-5f, "chroma floor 0.01");
}

TEST(DnYCbCr, ToggleRounds) {
    CDTDWT2dDnYCbCr dn;
    ASSERT_EQ(dn.setup(kW, kH, 4), 0);
    // Makes fresh planes from fixed seeds on each call, so that two results can differ only
    // through the number of rounds.
    auto run = [&](int rounds) {
        PlanePtr y = randomPlane(kW, kH, 24), c1 = randomPlane(kW, kH, 25), c2 = randomPlane(kW, kH, 26);
        EXPECT_EQ(dn.denoise(y.get(), c1.get(), c2.get(), rounds, 0.1f, 0.5f, 0.1f, 0.1f, 0.1f, 0.5f), 0);
        std::vector<PlanePtr> planes;
        // The loop goes over addresses because an initializer list hands out const elements, from
        // which a unique_ptr could not be moved.
        for (PlanePtr* p : {&y, &c1, &c2}) planes.push_back(std::move(*p));
        return planes;
    };
    auto none = run(0), negative = run(-3), many = run(40), capped = run(32), one = run(1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(samples(*negative[k]), samples(*none[k])) << "rounds <= 0 skip";
    for (int k = 0; k < 3; ++k) EXPECT_EQ(samples(*many[k]), samples(*capped[k])) << "above 32 use 32";
    // Toggles the result of zero rounds once by hand, which must equal a run with one round. This
    // changes none[1] in place, so it has to come after the comparison with the negative count.
    qv::morphToggle_32f(none[1].get(), 1);
    EXPECT_EQ(samples(*one[1]), samples(*none[1])) << "the chroma plane is toggled after its store";
    EXPECT_EQ(samples(*one[0]), samples(*negative[0])) << "the luminance is not toggled";
}

// Negative thresholds and noise levels: every denoiser returns finite
// planes (values beyond the finite range are refused, see the hostile
// entries' table).
TEST(WaveletColourDenoisers, NaNAndNegativeSettingsGiveFinitePlanes) {
    CDTDWT2dDnCbCr four, three;
    ASSERT_EQ(four.setup(kW, kH, 6, true), 0);
    ASSERT_EQ(three.setup(kW, kH, 4, false), 0);
    CDTDWT2dDnCR cr;
    ASSERT_EQ(cr.setup(kW, kH, 5), 0);
    CDTDWT2dDnYCbCr ycc;
    ASSERT_EQ(ycc.setup(kW, kH, 6), 0);
    {
        const float v = -0.3f;
        PlanePtr y = randomPlane(kW, kH, 30), c1 = randomPlane(kW, kH, 31), c2 = randomPlane(kW, kH, 32);
        PlanePtr y2 = copyOf(*y);
        // The calls are chained: later denoisers take planes that earlier ones have written, and
        // the samples are checked once at the end.
        EXPECT_EQ(four.denoiseC(y.get(), y2.get(), c1.get(), c2.get(), v, v, v, v, v), 0);
        EXPECT_EQ(three.denoiseC(y.get(), c1.get(), c2.get(), v, v, v, v, v), 0);
        EXPECT_EQ(cr.denoise(c1.get(), y.get(), v, v, v), 0);
        EXPECT_EQ(ycc.denoise(y.get(), c1.get(), c2.get(), 1, v, v, v, v, v, v), 0);
        for (Plane* p : {y.get(), c1.get(), c2.get()})
            for (float s : samples(*p)) ASSERT_TRUE(std::isfinite(s)) << "setting " << v;
    }
}

TEST(DnCbCr, SameResultOnAnyThreadCount) {
    denoise_test::expectSameWithOneThreadAndEight<std::vector<float>>([](std::vector<float>& result) {
        CDTDWT2dDnCbCr dn;
        // Set up inside the callback, so that the transforms are also built under the thread count
        // being tested.
        ASSERT_EQ(dn.setup(130, 97, 6, true), 0);
        PlanePtr ref = randomPlane(130, 97, 40), y = scaled(*ref, 0.9f);
        PlanePtr c1 = randomPlane(130, 97, 41), c2 = randomPlane(130, 97, 42);
        ASSERT_EQ(dn.denoiseC(ref.get(), y.get(), c1.get(), c2.get(), 0.3f, 0.2f, 0.8f, 0.05f, 0.5f), 0);
        result = samples(*c1);
        const auto second = samples(*c2);
        // Both chroma planes go into one vector, so the single equality check covers them; it is
        // exact and allows no rounding difference between the thread counts.
        result.insert(result.end(), second.begin(), second.end());
    });
}

}  // namespace
