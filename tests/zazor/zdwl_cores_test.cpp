// The oriented edge cores: what every oriented filter refuses, the split
// rules, and the reconstructions the gains reduce to at their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "zazor/wrappers.h"
#include "zazor/zvgauss11.h"
#include "zdwl_fixtures.h"

using namespace zazor;

namespace {

// Runs the oriented filters in place on generated pictures and checks their return codes, which
// samples change, and the limits at which the gains reduce to a result known in advance. The
// constants here are shared settings, and a test replaces those it examines. onPlane, onPlanes and
// onFloatPlanes build a picture, keep a copy, call the filter and report an Outcome; allFilters
// wraps the filters as Runners so that one loop can try them all. The numeric tests compare with
// evenSumFiltered, which must be given the input before the filter overwrites it.
const float kNoSplit[2] = {0.0f, 0.0f};
// Eight entries, so the same array serves calls with 4 and with 8 orientations.
const float kWeights[8] = {1, 1, 1, 1, 1, 1, 1, 1};
const float kThree[3] = {60, 60, 60};
const float kSlopes[3] = {3, 3, 3};
const float kScaleThresholds[12] = {60, 60, 60, 50, 50, 50, 40, 40, 40, 30, 30, 30};
const float kScaleSlopes[12] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
const float kUppers[4] = {1.2f, 1.2f, 1.2f, 1.2f};

// Every oriented filter, run on a textured picture of the given size; the
// result and whether any sample changed.
struct Outcome {
    // The filter's return value: the tests expect 1 for a picture taken and 0 for one refused.
    int result;
    // Compares sample values from before and after, so a filter that runs but reproduces its input
    // also counts as unchanged.
    bool changed;
};
using Runner = std::function<Outcome(int w, int h, int orientations)>;

// The picture lives only inside this call and the filter works on it in place, so the copy has to
// be taken before call runs. Callers see the Outcome, not the samples.
Outcome onPlane(int w, int h, const std::function<int(ImageBuf<short>&)>& call) {
    ImageBuf<short> image;
    texturePlane(image, w, h);
    const std::vector<short> before = samples(image);
    const int result = call(image);
    return {result, samples(image) != before};
}

// The three-plane form of onPlane: a difference in a single plane is enough to set changed.
Outcome onPlanes(int w, int h, const std::function<int(ImageBuf3<short>&)>& call) {
    ImageBuf3<short> image;
    texturePlanes(image, w, h);
    const std::vector<short> before = samples3(image);
    const int result = call(image);
    return {result, samples3(image) != before};
}

Outcome onFloatPlanes(int w, int h, const std::function<int(ImageBuf3<float>&)>& call) {
    ImageBuf3<float> image;
    image.alloc(w, h);
    // The last argument varies with k, which gives each plane its own texture argument.
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(image, k, x, y) = texture(x, y, k + 1);
    const std::vector<float> before = samples3(image);
    const int result = call(image);
    return {result, samples3(image) != before};
}

struct Filter {
    std::string name;
    // The smallest width and height the filter accepts. The single-scale cores take 17, which is a
    // frame of 8 on both sides plus one sample; the multi-scale ones take 25.
    int leastSide;
    Runner run;
};

// Each Runner fixes all parameters but the size and the orientation count n. The position of n
// differs between the filters: it is last in zdwlEdgeCoreDominant_16s_P3 and fourth in
// zdwlEdgeCore_16s_C1. Since int and float convert into each other silently, a misplaced argument
// would still compile, so check new entries against the declaration.
std::vector<Filter> allFilters() {
    return {
        {"zdwlEdgeCore_16s_C1", 17,
         [](int w, int h, int n) {
             return onPlane(w, h, [&](ImageBuf<short>& im) {
                 return zdwlEdgeCore_16s_C1(im, kNoSplit, 0, n, 60, 3, 1.5f, 0.1f);
             });
         }},
        {"zdwlEdgeCore_16s_P3", 17,
         [](int w, int h, int n) {
             return onPlanes(w, h, [&](ImageBuf3<short>& im) {
                 return zdwlEdgeCore_16s_P3(im, kNoSplit, 0, kThree, kSlopes, n, 1.5f, 0.1f);
             });
         }},
        {"zdwlEdgeCoreDominant_16s_P3", 17,
         [](int w, int h, int n) {
             return onPlanes(w, h, [&](ImageBuf3<short>& im) {
                 return zdwlEdgeCoreDominant_16s_P3(im, kNoSplit, 0, kThree, kSlopes, kWeights, 1.5f, 0.5f, 0.1f, n);
             });
         }},
        {"zdwledge_16s_C1IR", 17,
         [](int w, int h, int n) {
             return onPlane(w, h, [&](ImageBuf<short>& im) {
                 return zdwledge_16s_C1IR(im, kNoSplit, 0, kWeights, n, 60, 1.2f, 0.5f, 0.1f);
             });
         }},
        {"zdwledgeAccent_16s_C1IR", 17,
         [](int w, int h, int n) {
             return onPlane(w, h, [&](ImageBuf<short>& im) {
                 return zdwledgeAccent_16s_C1IR(im, kNoSplit, 0, 3, kWeights, n, 60, 1.2f);
             });
         }},
        {"zdwlMultiScale_16s_C1", 25,
         [](int w, int h, int n) {
             // Here the lower gain 0.1 comes before the scale count 4; the float variants below
             // take the two in the opposite order.
             return onPlane(w, h, [&](ImageBuf<short>& im) {
                 return zdwlMultiScale_16s_C1(im, 0, kScaleThresholds, kScaleSlopes, kUppers, n, 0.1f, 4);
             });
         }},
        {"zdwlMultiScale_32f_C1IR", 25,
         [](int w, int h, int n) {
             // The helpers cover short planes and three float planes, so this single float plane
             // does its own copy and comparison.
             ImageBuf<float> image;
             plane<float>(image, w, h, [](int x, int y) { return static_cast<float>(texture(x, y)); });
             const std::vector<float> before = samples(image);
             const int result = zdwlMultiScale_32f_C1IR(image, kScaleThresholds, kScaleSlopes, kUppers, n, 4, 0.1f);
             return Outcome{result, samples(image) != before};
         }},
        {"zdwlMultiScale_16s_P3", 25,
         [](int w, int h, int n) {
             return onPlanes(w, h, [&](ImageBuf3<short>& im) {
                 return zdwlMultiScale_16s_P3(im, 0, kScaleThresholds, kScaleSlopes, kUppers, n, 0.1f, 4);
             });
         }},
        {"zdwldn4scale_32fRGB_P3IR", 25,
         [](int w, int h, int n) {
             return onFloatPlanes(w, h, [&](ImageBuf3<float>& im) {
                 return zdwldn4scale_32fRGB_P3IR(im, kScaleThresholds, kScaleSlopes, kUppers, n, 4, 0.1f);
             });
         }},
    };
}

// Sizes below the least side and orientation counts other than 4 and 8
// are refused with the image untouched; the least side itself is taken.
TEST(OrientedFilters, RefuseSmallImagesAndOtherOrientationCounts) {
    for (const Filter& filter : allFilters()) {
        SCOPED_TRACE(filter.name);
        const int least = filter.leastSide;
        struct Case {
            int w, h, orientations, result;
        };
        // Each bad case breaks one rule. The short side is tried as width and as height, with a
        // valid orientation count; 40 x 40 is above both least sides, so 6 and 0 can be refused
        // for the count alone. For a least side of 17 the first case is 16 x 100.
        const Case cases[] = {
            {least - 1, 100, 4, 0}, {100, least - 1, 8, 0}, {least, least, 4, 1},
            {least, least, 8, 1},   {40, 40, 6, 0},         {40, 40, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " orientations " << c.orientations);
            const Outcome outcome = filter.run(c.w, c.h, c.orientations);
            EXPECT_EQ(outcome.result, c.result);
            // The change is checked just for refusals; a picture that is taken need not differ for
            // this test to pass.
            if (c.result == 0) {
                EXPECT_FALSE(outcome.changed);
            }
        }
    }
}

TEST(EdgeCore, RefusesAZeroThresholdOnlyWithASlopeBelowOneHalf) {
    // Both conditions are needed for a refusal, and the cases sit at their edges: 1e-21 still
    // counts as zero while 1e-20 does not, and 0.49 is too flat while 0.5 is enough.
    for (auto [threshold, slope, result] : {std::tuple{0.0f, 0.4f, 0}, {1e-21f, 0.49f, 0}, {0.0f, 0.5f, 1},
                                            {1e-20f, 0.4f, 1}}) {
        SCOPED_TRACE(testing::Message() << threshold << " " << slope);
        const Outcome outcome = onPlane(40, 40, [&](ImageBuf<short>& im) {
            return zdwlEdgeCore_16s_C1(im, kNoSplit, 0, 8, threshold, slope, 1.5f, 0.1f);
        });
        EXPECT_EQ(outcome.result, result);
        if (result == 0) {
            EXPECT_FALSE(outcome.changed);
        }
    }
}

// A zero threshold with a slope of at least 0.5 is taken: the guarded ramp
// gives every sample with energy the ceiling, and none is NaN.
TEST(EdgeCore, ZeroThresholdGivesTheCeilingWhereThereIsEnergy) {
    for (int orientations : {4, 8}) {
        SCOPED_TRACE(orientations);
        ImageBuf<short> image;
        texturePlane(image, 40, 36);
        // Taken from the input before the core overwrites it.
        const std::vector<double> expected = evenSumFiltered(asDoubles(samples(image)), 40, 36, orientations);
        // The ceiling is 1 and the floor 0, so a gain stuck at the floor would show as samples
        // near 0 where the even sum is expected.
        ASSERT_EQ(zdwlEdgeCore_16s_C1(image, kNoSplit, 0, orientations, 0.0f, 3.0f, 1.0f, 0.0f), 1);
        // Leaves out the frame of 8 on each side: 36 - 8 = 28 and 40 - 8 = 32.
        for (int y = 8; y < 28; ++y)
            for (int x = 8; x < 32; ++x) EXPECT_NEAR(at(image, x, y), expected[y * 40 + x], 1.0) << x << "," << y;
    }
}

TEST(EdgeCore, SeventeenSquareChangesOnlyItsCentre) {
    ImageBuf<short> image;
    plane<short>(image, 17, 17, [](int x, int y) { return static_cast<short>(noise(x, y, 3, 0, 3000)); });
    const std::vector<short> before = samples(image);
    ASSERT_EQ(zdwlEdgeCore_16s_C1(image, kNoSplit, 0, 8, 60, 3, 1.5f, 0.1f), 1);
    const std::vector<short> after = samples(image);
    // With 8 samples of frame on each side, 17 - 16 = 1 sample is left to filter, at index 8 * 17
    // + 8 = 144.
    for (int i = 0; i < 17 * 17; ++i)
        if (i != 8 * 17 + 8) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    // Without this check a core that did nothing at all would pass.
    EXPECT_NE(after[8 * 17 + 8], before[8 * 17 + 8]);
}

// With every gain 1 and no split the interior is the picture filtered by
// the sum of the even kernels; the frame keeps its values.
TEST(EdgeCore, UnitGainsGiveTheEvenKernelSum) {
    for (int orientations : {4, 8}) {
        SCOPED_TRACE(orientations);
        ImageBuf<short> image;
        texturePlane(image, 41, 37);
        const std::vector<short> before = samples(image);
        const std::vector<double> expected = evenSumFiltered(asDoubles(before), 41, 37, orientations);
        // Ceiling and floor are both 1, which pins every gain to 1, so the threshold 60 and the
        // slope 3 have no influence on the result.
        ASSERT_EQ(zdwlEdgeCore_16s_C1(image, kNoSplit, 0, orientations, 60, 3, 1.0f, 1.0f), 1);
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 41; ++x) {
                // The tolerance of 1 allows for the conversion back to short. The frame is not
                // filtered, so there the values must match exactly.
                if (inInterior(x, y, 41, 37)) EXPECT_NEAR(at(image, x, y), expected[y * 41 + x], 1.0);
                else EXPECT_EQ(at(image, x, y), before[y * 41 + x]);
            }
    }
}

// A flat picture split into its low-pass and detail has no detail: every
// filter gives it back in the interior (the dominant core sets its frame to
// 0), and the multi-scale cores everywhere.
TEST(OrientedFilters, FlatPicturesWithASplitStayFlat) {
    // Well above the 0.2 at which a split starts. The low-pass of a constant 1000 is 1000 and the
    // detail 0, so the gains have nothing to scale.
    const float sigma[2] = {1.5f, 1.5f};
    // Compares the whole picture, frame included, which the one-plane filters must also preserve.
    const auto onFlat = [&](const std::function<int(ImageBuf<short>&)>& call) {
        ImageBuf<short> image;
        plane<short>(image, 40, 40, [](int, int) { return static_cast<short>(1000); });
        EXPECT_EQ(call(image), 1);
        EXPECT_EQ(samples(image), std::vector<short>(40 * 40, 1000));
    };
    // frameToo is false for a filter that does not keep its frame; then just the interior is
    // compared.
    const auto onFlat3 = [&](const std::function<int(ImageBuf3<short>&)>& call, bool frameToo) {
        ImageBuf3<short> image(40, 40);
        setImage_16s_P3(1000, image);
        EXPECT_EQ(call(image), 1);
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    if (frameToo || inInterior(x, y, 40, 40)) {
                        EXPECT_EQ(at(image, k, x, y), 1000);
                    }
    };
    onFlat([&](ImageBuf<short>& im) { return zdwlEdgeCore_16s_C1(im, sigma, 0, 8, 60, 3, 1.5f, 0.1f); });
    onFlat([&](ImageBuf<short>& im) { return zdwledge_16s_C1IR(im, sigma, 0, kWeights, 8, 60, 1.2f, 0.5f, 0.1f); });
    onFlat([&](ImageBuf<short>& im) { return zdwledgeAccent_16s_C1IR(im, sigma, 0, 2, kWeights, 4, 60, 1.2f); });
    onFlat([&](ImageBuf<short>& im) {
        return zdwlMultiScale_16s_C1(im, 0, kScaleThresholds, kScaleSlopes, kUppers, 8, 0.1f, 3);
    });
    onFlat3([&](ImageBuf3<short>& im) { return zdwlEdgeCore_16s_P3(im, sigma, 0, kThree, kSlopes, 8, 1.5f, 0.1f); },
            true);
    onFlat3(
        [&](ImageBuf3<short>& im) {
            return zdwlEdgeCoreDominant_16s_P3(im, sigma, 0, kThree, kSlopes, kWeights, 1.5f, 0.5f, 0.1f, 4);
        },
        false);
    onFlat3(
        [&](ImageBuf3<short>& im) {
            return zdwlMultiScale_16s_P3(im, 0, kScaleThresholds, kScaleSlopes, kUppers, 4, 0.1f, 2);
        },
        true);
}

// Only sigma[0] decides the split of the one-plane filters; the three-plane
// cores split when either sigma reaches 0.2 (their frame then holds the
// low-pass instead of 0).
TEST(EdgeCore, SigmaDecidesTheSplit) {
    // The first sigma is too small for a split and the second large enough, so the outcome tells
    // which of them a filter looks at.
    const float tall[2] = {0.1f, 5.0f};
    for (int orientations : {4, 8}) {
        ImageBuf<short> a, b;
        texturePlane(a, 40, 40);
        texturePlane(b, 40, 40);
        zdwlEdgeCore_16s_C1(a, tall, 0, orientations, 60, 3, 1.5f, 0.1f);
        zdwlEdgeCore_16s_C1(b, kNoSplit, 0, orientations, 60, 3, 1.5f, 0.1f);
        EXPECT_EQ(samples(a), samples(b));
        // Both pictures are made anew, because the calls above filtered them in place.
        texturePlane(a, 40, 40);
        texturePlane(b, 40, 40);
        zdwledge_16s_C1IR(a, tall, 0, kWeights, orientations, 60, 1.2f, 0.5f, 0.1f);
        zdwledge_16s_C1IR(b, kNoSplit, 0, kWeights, orientations, 60, 1.2f, 0.5f, 0.1f);
        EXPECT_EQ(samples(a), samples(b));
    }
    // sigma takes the address of one of the two arrays, so the comparison with tall below is a
    // comparison of pointers.
    for (const float* sigma : {tall, kNoSplit}) {
        ImageBuf3<short> image;
        texturePlanes(image, 40, 40);
        zdwlEdgeCore_16s_P3(image, sigma, 0, kThree, kSlopes, 8, 1.5f, 0.1f);
        // Column 0 lies in the frame. It holds the low-pass when tall causes a split and 0
        // otherwise, which relies on the low-pass of this texture not being 0 at that sample.
        EXPECT_EQ(at(image, 1, 0, 20) != 0, sigma == tall);
    }
}

// Split sigmas from 0.2 up to the largest float below 0.4 make a split
// whose low-pass is the picture itself: the interior comes back unchanged.
// The float 0.4 already blurs.
TEST(EdgeCore, SplitSigmasBelowTheBlurRuleLeaveTheInterior) {
    struct Case {
        float sigma[2];
        bool changes;
    };
    // With a low-pass equal to the picture the detail is 0, so the gains 1.5 and 0.1 act on
    // nothing. An unchanged picture therefore also shows that the split took place at 0.2, since
    // filtering without one would alter the samples. The second case mixes the two sigmas to show
    // they need not be equal.
    const Case cases[] = {{{0.2f, 0.2f}, false},
                          {{0.39999998f, 0.2f}, false},
                          {{0.39999998f, 0.39999998f}, false},
                          {{0.4f, 0.4f}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sigma[0] << ", " << c.sigma[1]);
        EXPECT_EQ(onPlane(40, 40,
                          [&](ImageBuf<short>& im) { return zdwlEdgeCore_16s_C1(im, c.sigma, 0, 8, 60, 3, 1.5f, 0.1f); })
                      .changed,
                  c.changes);
        EXPECT_EQ(onPlane(40, 40,
                          [&](ImageBuf<short>& im) {
                              return zdwledge_16s_C1IR(im, c.sigma, 0, kWeights, 4, 60, 1.2f, 0.5f, 0.1f);
                          })
                      .changed,
                  c.changes);
        // All samples can be compared here, frame included: the three-plane core puts the low-pass
        // in its frame, and that is the picture itself.
        EXPECT_EQ(onPlanes(40, 40,
                           [&](ImageBuf3<short>& im) {
                               return zdwlEdgeCore_16s_P3(im, c.sigma, 0, kThree, kSlopes, 8, 1.5f, 0.1f);
                           })
                      .changed,
                  c.changes);
    }
}

TEST(EdgeCore, MedianTypesOutsideOneToFourFilterNothing) {
    std::vector<short> results[4];
    // Type 0 comes first as the reference. Type 2 is the control: it must give another result, or
    // the equalities for 5 and -1 would prove nothing.
    const int types[4] = {0, 5, -1, 2};
    for (int i = 0; i < 4; ++i) {
        ImageBuf<short> image;
        texturePlane(image, 40, 40);
        zdwlEdgeCore_16s_C1(image, kNoSplit, types[i], 8, 60, 3, 1.5f, 0.1f);
        results[i] = samples(image);
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    EXPECT_NE(results[3], results[0]);
}

// With every orientation weighted 0 the energy-weighted reconstruction is
// 0, which leaves the plain one scaled by (1 - mix): none from mix 0.99 on.
TEST(EdgeReconstruction, MixLeavesThePlainPartOutFromPointNineNine) {
    const float zero[8] = {};
    struct Case {
        float mix;
        double plainShare;
    };
    // Below 0.99 the share is 1 - mix, so 0.989 leaves 0.011. At 0.99 it drops straight to 0
    // instead of 0.01; with the factor 100 used below, a sum of 500 would otherwise still give
    // 500.
    const Case cases[] = {{0.99f, 0.0}, {0.995f, 0.0}, {0.989f, 0.011}, {0.5f, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mix);
        ImageBuf<short> image;
        texturePlane(image, 40, 36);
        const std::vector<double> sum = evenSumFiltered(asDoubles(samples(image)), 40, 36, 8);
        // Every gain is 1 (lower 1); gain 100 makes the 1.1 % visible.
        ASSERT_EQ(zdwledge_16s_C1IR(image, kNoSplit, 0, zero, 8, 60, 100.0f, c.mix, 1.0f), 1);
        // The expected value is clamped because the output is short: at mix 0.5 a sum of 1000
        // gives 100 * 0.5 * 1000 = 50000, which saturates to 32767. The tolerance grows with the
        // sum, as the factor 100 also magnifies the rounding of the float mix.
        for (int y = 8; y < 28; ++y)
            for (int x = 8; x < 32; x += 3)
                EXPECT_NEAR(at(image, x, y), std::clamp(100 * c.plainShare * sum[y * 40 + x], -32768.0, 32767.0),
                            1.0 + 1e-4 * std::abs(sum[y * 40 + x]));

        ImageBuf3<short> planes;
        texturePlanes(planes, 40, 36);
        std::vector<double> sums[3];
        // Each plane is copied row by row into a vector of doubles, the layout in which the sums
        // are indexed as y * 40 + x. The 4 orientations must match the count passed to the core
        // below.
        for (int k = 0; k < 3; ++k) {
            std::vector<double> p;
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 40; ++x) p.push_back(at(planes, k, x, y));
            sums[k] = evenSumFiltered(p, 40, 36, 4);
        }
        // lower = upper = 10: every gain 10, the plain part times upper.
        ASSERT_EQ(zdwlEdgeCoreDominant_16s_P3(planes, kNoSplit, 0, kThree, kSlopes, zero, 10.0f, c.mix, 10.0f, 4), 1);
        // 10 times 10 is the same factor 100 as in the one-plane case, so the expected value has
        // the same form.
        for (int k = 0; k < 3; ++k)
            for (int y = 8; y < 28; ++y)
                for (int x = 8; x < 32; x += 3)
                    EXPECT_NEAR(at(planes, k, x, y),
                                std::clamp(100 * c.plainShare * sums[k][y * 40 + x], -32768.0, 32767.0),
                                1.0 + 1e-4 * std::abs(sums[k][y * 40 + x]));
    }
}

// threshold 0: f = 1e10, so every sample with energy above 1e-10 has the
// gain 1 whatever the floor.
TEST(EdgeReconstruction, ZeroThresholdGivesUnitGainsAboveTinyEnergy) {
    // Zero weights and a mix of 0 leave the plain reconstruction alone, so the result depends on
    // the gains and the even responses.
    const float zero[8] = {};
    for (int orientations : {4, 8}) {
        ImageBuf<short> image;
        texturePlane(image, 40, 36);
        const std::vector<double> sum = evenSumFiltered(asDoubles(samples(image)), 40, 36, orientations);
        // The gain is 1 and the floor 0: a sample that fell to the floor would come out near 0
        // instead of at the even sum.
        ASSERT_EQ(zdwledge_16s_C1IR(image, kNoSplit, 0, zero, orientations, 0.0f, 1.0f, 0.0f, 0.0f), 1);
        for (int y = 8; y < 28; ++y)
            for (int x = 8; x < 32; ++x) EXPECT_NEAR(at(image, x, y), sum[y * 40 + x], 1.0);
    }
}

TEST(EdgeAccent, ModesShapeTheWeightAndSevenIsThree) {
    // Makes a fresh picture on each call, so that results of different modes start from the same
    // input and can be compared directly.
    auto accent = [](int mode, float threshold, const float* weights) {
        ImageBuf<short> image;
        texturePlane(image, 40, 36);
        EXPECT_EQ(zdwledgeAccent_16s_C1IR(image, kNoSplit, 0, mode, weights, 8, threshold, 1.0f), 1);
        return samples(image);
    };
    const std::vector<short> three = accent(3, 60, kWeights);
    // Modes 7 and 100 must fall back to mode 3 exactly, sample for sample.
    EXPECT_EQ(accent(7, 60, kWeights), three);
    EXPECT_EQ(accent(100, 60, kWeights), three);
    // Shows that the mode does matter; otherwise the equalities above would hold trivially.
    for (int mode : {1, 2, 4, 5}) EXPECT_NE(accent(mode, 60, kWeights), three) << mode;

    // A threshold above every energy and equal weights: every orientation
    // has the same weight, and the accent is the plain sum of the even
    // responses.
    ImageBuf<short> image;
    // The same texture and size that accent() filters, so this sum belongs to its input.
    texturePlane(image, 40, 36);
    const std::vector<double> sum = evenSumFiltered(asDoubles(samples(image)), 40, 36, 8);
    // The threshold of 1e6 is the one above every energy, and the gain inside accent() is 1, so no
    // factor remains between the accent and the sum.
    const std::vector<short> flatWeights = accent(2, 1e6f, kWeights);
    for (int y = 8; y < 28; ++y)
        for (int x = 8; x < 32; ++x) EXPECT_NEAR(flatWeights[y * 40 + x], sum[y * 40 + x], 1.0);
}

TEST(MultiScale, ScaleSigmasAndCountsOutsideTwoToFourMeanFour) {
    EXPECT_EQ(zdwlScaleCount(2), 2);
    EXPECT_EQ(zdwlScaleCount(3), 3);
    // Counts below 2, negative ones included, and counts above 4 are not refused but treated as 4.
    for (int s : {4, 1, 0, 7, 9, -2}) EXPECT_EQ(zdwlScaleCount(s), 4) << s;
    // The table is returned as a bare pointer, so the caller must read no more entries than
    // zdwlScaleCount gives. The sigmas run from coarse to fine.
    EXPECT_EQ(std::vector<float>(zdwlScaleSigmas(2), zdwlScaleSigmas(2) + 2), (std::vector<float>{4.0f, 1.5f}));
    EXPECT_EQ(std::vector<float>(zdwlScaleSigmas(3), zdwlScaleSigmas(3) + 3),
              (std::vector<float>{5.0f, 2.2f, 1.0f}));
    // A count of 9 means four scales, so four entries may be read here.
    EXPECT_EQ(std::vector<float>(zdwlScaleSigmas(9), zdwlScaleSigmas(9) + 4),
              (std::vector<float>{6.0f, 3.0f, 1.5f, 0.75f}));

    // 48 x 40 is above the least side of 25, so the size can't cause a refusal and the count is
    // the one thing that varies.
    auto multiScale = [](int scales) {
        ImageBuf<short> image;
        texturePlane(image, 48, 40);
        EXPECT_EQ(zdwlMultiScale_16s_C1(image, 0, kScaleThresholds, kScaleSlopes, kUppers, 4, 0.1f, scales), 1);
        return samples(image);
    };
    const std::vector<short> four = multiScale(4);
    for (int s : {7, 1, 9}) EXPECT_EQ(multiScale(s), four) << s;
    // Two scales must give another result than four, which shows that the count reaches the
    // filter.
    EXPECT_NE(multiScale(2), four);
}

// Gains of 1 in every band give back the low-pass plus the even kernels'
// sum applied to the detail: the bands of a response add up to it.
TEST(MultiScale, UnitGainsGiveTheLowPassPlusTheEvenSumOfTheDetail) {
    // Together with the lower gain of 1 passed below, this pins the gain of every band to 1,
    // whatever the thresholds and slopes.
    const float ones[4] = {1, 1, 1, 1};
    for (int orientations : {4, 8}) {
        SCOPED_TRACE(orientations);
        ImageBuf<float> image, low;
        plane<float>(image, 48, 40, [](int x, int y) { return static_cast<float>(texture(x, y)); });
        ImageBuf<float> detail;
        // The split overwrites its first argument with the detail, so it works on a copy and image
        // stays whole for the filter.
        copyImage_32f_C1(image, detail);
        // The first and coarsest sigma, 6 for four scales, separates the low-pass from the detail
        // that the bands share out.
        splitLowHigh_32f_C1(detail, low, zdwlScaleSigmas(4)[0]);
        const std::vector<double> sum = evenSumFiltered(asDoubles(samples(detail)), 48, 40, orientations);
        const std::vector<float> lows = samples(low);
        ASSERT_EQ(zdwlMultiScale_32f_C1IR(image, kScaleThresholds, kScaleSlopes, ones, orientations, 4, 1.0f), 1);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) {
                // In the frame the detail is dropped and the low-pass stands alone. The tolerance
                // is 0.01 and not 1 because this filter works in float and nothing is rounded to
                // short.
                const double expected = lows[y * 48 + x] + (inInterior(x, y, 48, 40) ? sum[y * 48 + x] : 0.0);
                EXPECT_NEAR(at(image, x, y), expected, 0.01) << x << "," << y;
            }
    }
}

}  // namespace
