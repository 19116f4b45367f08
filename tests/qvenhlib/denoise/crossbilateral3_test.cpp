// The cross-guided bilateral smoothing: identical planes, the plain mean
// when no detail counts, the blur sizes, small spatial sizes, refusals and
// thread counts.
#include <gtest/gtest.h>

#include <cmath>

#include "denoise_support.h"
#include "qvenhlib/denoise/crossbilateral3.h"
#include "qvenhlib/detail/bilateralgridcn.h"

using namespace denoise_test;
using qv::CCrossBilateral3;

namespace {

// Filters sets of three planes with CCrossBilateral3 and compares them with references made by
// BilateralFilterCn under one guide at a time. The planes are owned by c, while ptr holds the raw
// pointers that proc takes, so replacing a plane means renewing its pointer. proc returns 0 on
// success and writes its result over the planes; references and input samples are therefore taken
// before the call.
struct Three {
    PlanePtr c[3];
    Plane* ptr[3];
    Three(int w, int h, std::uint32_t seed, bool identical = false) {
        for (int k = 0; k < 3; ++k) {
            PlanePtr noise = randomPlane(w, h, identical ? seed : seed + k);
            // The step at half width gives the filter an edge to keep. `!identical` counts as 0 or
            // 1, so the planes differ in level by 0, 0.1 and 0.2 unless identical ones are wanted.
            c[k] = makePlane(w, h, [&](int x, int y) {
                return (x < w / 2 ? 0.3f : 0.7f) + 0.1f * k * !identical + 0.08f * (noise->row(y)[x] - 0.5f);
            });
            ptr[k] = c[k].get();
        }
    }
};

// The three planes filtered under one guide plane.
std::vector<float> guided(Three& in, int guide, int plane, int sampling, float rangeStep) {
    // Built only for its shape; the loop replaces its planes with copies, so the caller's planes
    // stay intact for further calls.
    Three copy(in.c[0]->width, in.c[0]->height, 0);
    for (int k = 0; k < 3; ++k) copy.c[k] = copyOf(*in.c[k]), copy.ptr[k] = copy.c[k].get();
    qv::BilateralFilterCn grid;
    grid.setup(3, in.c[0]->width, in.c[0]->height, sampling, 0.0f, 1.0f, rangeStep);
    qv::IMG<float, 1>* planes[3] = {copy.ptr[0], copy.ptr[1], copy.ptr[2]};
    // The guide comes from the untouched input, not from the copies being filtered.
    grid.proc(planes, *in.c[guide]);
    return samples(*copy.c[plane]);
}

const float kSpatial[3] = {6.0f, 6.0f, 6.0f};
const float kRange[3] = {0.1f, 0.1f, 0.1f};

TEST(CrossBilateral3, IdenticalPlanesGiveTheSelfGuidedFilter) {
    Three planes(48, 40, 3, true);
    // With identical planes, each guide gives the same result, so guide 0 stands for all three.
    const std::vector<float> expected = guided(planes, 0, 0, 6, 0.1f);
    ASSERT_EQ(CCrossBilateral3().proc(planes.ptr, kSpatial, kRange), 0);
    for (int k = 0; k < 3; ++k) {
        const std::vector<float> got = samples(*planes.c[k]);
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 2e-6f) << k << " @" << i;
    }
}

TEST(CrossBilateral3, NoDetailGainGivesThePlainMean) {
    Three planes(48, 40, 5);
    const float spatial[3] = {4.0f, 6.0f, 9.0f}, range[3] = {0.05f, 0.1f, 0.2f};
    std::vector<float> expected[3];
    for (int j = 0; j < 3; ++j) {
        std::vector<float> sum(48 * 40, 0.0f);
        for (int k = 0; k < 3; ++k) {
            // Guide k brings its own spatial size and range to each plane it filters. Sizes 4, 6
            // and 9 plus 0.25 are cut to samplings 4, 6 and 9.
            const std::vector<float> c = guided(planes, k, j, static_cast<int>(spatial[k] + 0.25f), range[k]);
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += c[i];
        }
        for (float& v : sum) v /= 3;
        expected[j] = sum;
    }
    CCrossBilateral3 cb;
    for (float& g : cb.detailGain) g = 0.0f;
    ASSERT_EQ(cb.proc(planes.ptr, spatial, range), 0);
    for (int j = 0; j < 3; ++j) {
        const std::vector<float> got = samples(*planes.c[j]);
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[j][i], 2e-6f) << j << " @" << i;
    }
}

TEST(CrossBilateral3, BlurAndSamplingSizes) {
    struct Case {
        float spatialSize, sigma;
        int taps, sampling;
    };
    // Sigma is 0.55 times the size, held between 1 and 64: size 200 would give 110 and gets 64.
    // The taps fit twice the whole part of sigma plus 3, so 2.585 gives 7. Sampling cuts size +
    // 0.25 to a whole number, at least 2: 4.7 gives 4, 4.8 gives 5.
    for (const Case c : {Case{100, 55, 113, 100}, Case{200, 64, 131, 200}, Case{1, 1, 5, 2}, Case{1.75f, 1, 5, 2},
                         Case{4.7f, 2.585f, 7, 4}, Case{4.8f, 2.64f, 7, 5}}) {
        float sigma;
        int taps;
        CCrossBilateral3::detailBlur(c.spatialSize, &sigma, &taps);
        EXPECT_NEAR(sigma, c.sigma, 1e-5f) << c.spatialSize;
        EXPECT_EQ(taps, c.taps) << c.spatialSize;
        EXPECT_EQ(CCrossBilateral3::spatialSampling(c.spatialSize), c.sampling) << c.spatialSize;
    }
    // A size below 1.75 filters at sampling 2, as 1.75 does.
    Three a(40, 32, 8), b(40, 32, 8);
    const std::vector<float> before = samples(*a.c[1]);
    const float small[3] = {1.0f, 0.5f, 1.2f}, least[3] = {1.75f, 1.75f, 1.75f};
    ASSERT_EQ(CCrossBilateral3().proc(a.ptr, small, kRange), 0);
    ASSERT_EQ(CCrossBilateral3().proc(b.ptr, least, kRange), 0);
    EXPECT_EQ(samples(*a.c[1]), samples(*b.c[1]));
    // Without this, two calls that left their planes alone would pass as equal.
    EXPECT_NE(samples(*a.c[1]), before);
}

TEST(CrossBilateral3, RefusesPlanesOfOtherSizesOrRegions) {
    Three planes(40, 32, 9);
    PlanePtr other = randomPlane(40, 33, 1);
    const std::vector<float> before = samples(*planes.c[0]);
    Plane* mixed[3] = {planes.ptr[0], planes.ptr[1], other.get()};
    EXPECT_EQ(CCrossBilateral3().proc(mixed, kSpatial, kRange), 4);
    // The sizes match again here; only the region of the third plane differs, and that alone is
    // refused.
    planes.c[2]->setRoi(1, 1);
    EXPECT_EQ(CCrossBilateral3().proc(planes.ptr, kSpatial, kRange), 4);
    EXPECT_EQ(samples(*planes.c[0]), before);
}

TEST(CrossBilateral3, SameResultOnAnyThreadCount) {
    denoise_test::expectSameWithOneThreadAndEight<std::vector<float>>([](std::vector<float>& result) {
        // Built anew in each call, since proc overwrites its input.
        Three planes(96, 80, 12);
        const float spatial[3] = {5.0f, 8.0f, 12.0f};
        ASSERT_EQ(CCrossBilateral3().proc(planes.ptr, spatial, kRange), 0);
        for (int k = 0; k < 3; ++k) {
            const std::vector<float> s = samples(*planes.c[k]);
            result.insert(result.end(), s.begin(), s.end());
        }
    });
}

}  // namespace
