// The flattening stage: quantisation, the pass areas, toggle smoothing, the
// 8-bit morphology, threads and failures.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/image_pixels.h"
#include "prim/parallel.h"
#include "qvenhlib/maxtree.h"
#include "qvenhlib/tessorafilter.h"
#include "qvutils/morphology.h"

using namespace qv;

namespace {

using Plane8 = GIMG<unsigned char>;
using PlaneF = GIMG<float>;

std::unique_ptr<PlaneF> floatPlane(int w, int h, const std::function<float(int, int)>& f) {
    auto p = std::make_unique<PlaneF>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = f(x, y);
    return p;
}

std::unique_ptr<Plane8> bytePlane(int w, int h, const std::function<int(int, int)>& f) {
    auto p = std::make_unique<Plane8>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = static_cast<unsigned char>(f(x, y));
    return p;
}

// A photograph-like plane: smooth shading, blobs of many sizes, noise.
std::function<float(int, int)> texture(unsigned seed) {
    // The table sits behind a shared_ptr because the returned std::function is copyable and
    // outlives this call: every copy reads the same 4096 values, which are freed with the last
    // copy.
    auto noise = std::make_shared<std::vector<float>>(4096);
    std::mt19937 rng(seed);
    // The output of mt19937 is fixed by the C++ standard, so a seed gives the same table on each
    // run and platform. Tests rely on this when they build one plane twice and compare results
    // exactly.
    for (float& v : *noise) v = static_cast<float>(rng() % 1000) / 1000.0f;
    return [noise](int x, int y) {
        // The shade stays within 0.2 to 0.8 and the noise adds at most 0.1 either way, so values
        // keep to about 0.1 to 0.9 and the clamp in the quantisation never flattens the texture.
        const float shade = 0.5f + 0.3f * std::sin(x * 0.07f) * std::cos(y * 0.05f);
        // The index must not be negative, so x and y have to be 0 or more. It wraps on larger
        // planes: x = 299, y = 199 gives 12652, which is entry 364.
        return shade + 0.2f * ((*noise)[(x * 31 + y * 17) % 4096] - 0.5f);
    };
}

// Expected value of a sample that was only rounded to 8 bits and back. 0.5 becomes 127.75, then
// level 128, then about 0.50098. 1.0 becomes 255.5, which rounds to 256 and is clamped to 255. The
// way back multiplies by a float reciprocal instead of dividing, since the tests compare floats
// for exact equality and a division could differ in the last bit.
float quantised(float v) {
    const float levels = std::clamp(std::nearbyint(v * 255.5f), 0.0f, 255.0f);
    return levels * static_cast<float>(1.0 / 255.5);
}

// The flattening of one plane built from the area filter alone: an exact
// opening and closing (minimum shifted to 0) at each of `areas`.
std::vector<float> referenceFlatten(const PlaneF& src, const std::vector<int>& areas) {
    const int w = src.width, h = src.height;
    Plane8 p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.row(y)[x] = static_cast<unsigned char>(std::clamp(std::nearbyint(src.row(y)[x] * 255.5f), 0.0f, 255.0f));
    // One pass step on p, in place. Inverting the samples before and after turns the opening,
    // which removes small bright areas, into a closing, which removes small dark ones.
    auto open = [&](bool inverted, int n) {
        std::vector<unsigned char> v = pixels(p);
        if (inverted)
            for (auto& s : v) s = static_cast<unsigned char>(255 - s);
        // The area filter takes the lowest level as 0, so the minimum is subtracted first and
        // added back afterwards. With a background of 40 and a single spot of 180, the filter sees
        // 0 and 140, drops the spot to 0, and adding 40 restores the background.
        const unsigned char m = *std::min_element(v.begin(), v.end());
        Plane8 q(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) q.row(y)[x] = static_cast<unsigned char>(v[y * w + x] - m);
        MaxTreeFilter filter;
        filter.area = n;
        EXPECT_EQ(filter.areaFilter(&q), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The sum fits a byte: an opening never raises a sample, so r is at most the value
                // that went in.
                const int r = q.row(y)[x] + m;
                p.row(y)[x] = static_cast<unsigned char>(inverted ? 255 - r : r);
            }
        q.release();
    };
    // Each step works on the result of the one before, with the opening first. Opening and closing
    // do not commute, so swapping the two calls or the order of the areas would change the
    // expected plane.
    for (int n : areas) {
        open(false, n);
        open(true, n);
    }
    std::vector<float> out;
    for (unsigned char s : pixels(p)) out.push_back(static_cast<float>(s) * static_cast<float>(1.0 / 255.5));
    p.release();
    return out;
}

TEST(Tessora, WithNothingToDoPlanesAreOnlyQuantised) {
    // The list covers the edges of the rounding: 1.2 and -0.1 lie out of range and are clamped to
    // levels 255 and 0, and 0.001956947 times 255.5 lands at about 0.5, the border between levels
    // 0 and 1, where rounding to even gives 0.
    const float values[] = {0.0f, 0.3f, 0.5f, 0.998f, 1.0f, 1.2f, -0.1f, 0.001956947f};
    for (int area : {0, 4}) {
        auto r = floatPlane(8, 2, [&](int x, int) { return values[x]; });
        // Green holds the values in reverse order, so a mix-up between the planes would show.
        auto g = floatPlane(8, 2, [&](int x, int) { return values[7 - x]; });
        auto b = floatPlane(8, 2, [](int, int) { return 1.0f; });
        IMG<float, 1>* planes[3] = {r.get(), g.get(), b.get()};
        TessoraFilter filter;
        EXPECT_EQ(filter.Tessora(planes, area, 0.01f), 0);
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(r->row(1)[x], quantised(values[x])) << values[x];
            EXPECT_EQ(g->row(0)[x], quantised(values[7 - x]));
        }
        EXPECT_EQ(b->row(0)[3], 255.0f * static_cast<float>(1.0 / 255.5));
        // Full white does not come back as 1: level 255 maps to about 0.998.
        EXPECT_LT(r->row(0)[4], 1.0f);
    }
}

TEST(Tessora, PassesOpenAndCloseAtGrowingAreas) {
    // The areas of the passes: area / 4, / 2, / 1, each as trunc(a + 0.49);
    // passes of area 1 or less filter nothing, and none runs for area <= 4.
    struct Case { int area; std::vector<int> filtered; };
    // For 37 the areas are 9.25, 18.5 and 37, and adding 0.49 before truncation gives 9, 18 and
    // 37, so an exact half rounds down. For 5 the first area is 1.25, which becomes 1 and is
    // skipped, leaving 2 and 5.
    const Case cases[] = {{4, {}}, {5, {2, 5}}, {7, {2, 3, 7}}, {100, {25, 50, 100}}, {37, {9, 18, 37}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        auto plane = floatPlane(40, 30, texture(5));
        // The reference has to be taken first, because tessoraPlane overwrites the plane.
        const std::vector<float> expected = referenceFlatten(*plane, c.filtered);
        TessoraFilter filter;
        EXPECT_EQ(filter.tessoraPlane(plane.get(), c.area), 0);
        EXPECT_EQ(pixels(*plane), expected);
    }
}

TEST(Tessora, RemovesBrightAndDarkPatchesBelowTheArea) {
    // Squares of 81 pixels (bright and dark) go, a square of 121 stays.
    auto plane = floatPlane(40, 20, [](int x, int y) {
        if (x >= 2 && x < 11 && y >= 2 && y < 11) return 0.9f;
        if (x >= 14 && x < 23 && y >= 2 && y < 11) return 0.1f;
        if (x >= 26 && x < 37 && y >= 2 && y < 13) return 0.9f;
        return 0.5f;
    });
    TessoraFilter filter;
    // Area 100 runs passes at 25, 50 and 100. The 9 x 9 squares survive the first two and go in
    // the last, while the 11 x 11 square is larger than any of them. Gaps of three columns keep
    // the squares from joining into one area.
    filter.tessoraPlane(plane.get(), 100);
    const float background = quantised(0.5f);
    EXPECT_EQ(plane->row(5)[5], background);
    EXPECT_EQ(plane->row(5)[18], background);
    EXPECT_EQ(plane->row(5)[30], quantised(0.9f));
    EXPECT_EQ(plane->row(0)[0], background);
}

TEST(Tessora, ToggleSnapsEachPixelToTheNearerExtreme) {
    // A step edge keeps every value; a flat plane too.
    auto edge = bytePlane(9, 7, [](int x, int) { return x < 4 ? 50 : 200; });
    // Three steps reach across the edge, but each pixel already equals its dilation or its
    // erosion, at distance 0, so nothing moves.
    const auto edgeBefore = pixels(*edge);
    TessoraFilter filter;
    filter.toggle_8u(edge.get(), 3);
    EXPECT_EQ(pixels(*edge), edgeBefore);
    auto flat = bytePlane(5, 5, [](int, int) { return 77; });
    filter.toggle_8u(flat.get(), 2);
    EXPECT_EQ(pixels(*flat), std::vector<unsigned char>(25, 77));

    // Equally far from its dilation (150) and erosion (50): the dilation.
    auto tie = bytePlane(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 100 : (x == 1 && y == 2 ? 150 : (x == 3 && y == 2 ? 50 : 100)); });
    filter.toggle_8u(tie.get(), 1);
    EXPECT_EQ(tie->row(2)[2], 150);
    // Nearer the erosion: 120 between 200 and 100.
    auto near = bytePlane(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 120 : (x == 1 && y == 1 ? 200 : 100); });
    filter.toggle_8u(near.get(), 1);
    // The 200 touches the centre only diagonally, so this also checks that the window includes
    // corners. Without them the dilation would be 120 itself and the pixel would stay. Here the
    // distances are 80 up and 20 down.
    EXPECT_EQ(near->row(2)[2], 100);

    // Counts: nothing for 0 or less, 100 acts as 32.
    auto a = bytePlane(40, 40, [](int x, int y) { return (x * 7 + y * 13) % 251; });
    auto b = bytePlane(40, 40, [](int x, int y) { return (x * 7 + y * 13) % 251; });
    const auto before = pixels(*a);
    filter.toggle_8u(a.get(), 0);
    EXPECT_EQ(pixels(*a), before);
    filter.toggle_8u(a.get(), 100);
    filter.toggle_8u(b.get(), 32);
    EXPECT_EQ(pixels(*a), pixels(*b));
}

TEST(Tessora, SmoothingBlendsTowardsOneStepMore) {
    // smooth = k + f: k toggle steps, then for f > 0.06 the k-step result S
    // blended with one more toggle T as (S (255 - a) + T a) / 255, a = trunc(255 f).
    const auto source = [](int x, int y) { return (x * 37 + y * y * 11 + (x ^ y) * 5) % 256; };
    struct Case { float smooth; int steps; int weight; };  // weight -1: no blend
    // 2.25 means two steps and a = trunc(63.75) = 63. In 1.03 and 0.05 the fraction is not above
    // 0.06, so there is no blend. 40.5 is held at 32 steps but keeps its fraction of one half,
    // hence 127.
    const Case cases[] = {{0.5f, 0, 127}, {1.03f, 1, -1}, {2.25f, 2, 63}, {40.5f, 32, 127}, {0.05f, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smooth);
        auto plane = bytePlane(23, 19, source);
        TessoraFilter filter;
        // Success is 1 here, as with the ball and areaOpen_8u calls below, whereas Tessora and
        // tessoraPlane return 0.
        EXPECT_EQ(filter.smoothPlane_8u(plane.get(), c.smooth), 1);

        auto kSteps = bytePlane(23, 19, source);
        filter.toggle_8u(kSteps.get(), c.steps);
        std::vector<unsigned char> expected = pixels(*kSteps);
        if (c.weight >= 0) {
            // One step more: the (k + 1)-step extremes of the source, chosen
            // against the k-step result.
            auto dilated = bytePlane(23, 19, source), eroded = bytePlane(23, 19, source);
            // The loop runs steps + 1 times and starts from the source, not from the k-step
            // result. Calling toggle_8u with one step more would not do: it chooses against the
            // source, and at 32 steps the count limit would swallow the extra step.
            for (int i = 0; i <= c.steps; ++i) {
                dilateStep(dilated.get());
                erodeStep(eroded.get());
            }
            auto more = bytePlane(23, 19, source);
            // toggleSelect works in place, so its first argument must hold the k-step result
            // before the call.
            for (int y = 0; y < 19; ++y) std::copy_n(kSteps->row(y), 23, more->row(y));
            toggleSelect(more.get(), dilated.get(), eroded.get());
            const auto t = pixels(*more);
            // The blend rounds to nearest. With S = 100, T = 200 and a = 63 the sum is 31800, and
            // 31800 / 255 = 124.7 gives 125.
            for (std::size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<unsigned char>(
                    std::lround((expected[i] * (255.0 - c.weight) + t[i] * static_cast<double>(c.weight)) / 255.0));
        }
        EXPECT_EQ(pixels(*plane), expected);
    }
}

TEST(Tessora, AStepIntoAnotherImageIsTheInPlaceStep) {
    // Sizes with an interior and without one (those are copied as they are).
    const auto source = [](int x, int y) { return (x * 53 + y * 29 + (x * y) % 7 * 31) % 256; };
    // 3 x 3 is the smallest size with an interior, a single pixel; 2 x 6 and 7 x 1 have none.
    for (const auto& [w, h] : {std::pair{23, 19}, std::pair{3, 3}, std::pair{2, 6}, std::pair{7, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto plane = bytePlane(w, h, source);
        for (bool dilation : {true, false}) {
            auto inPlace = bytePlane(w, h, source);
            // The target is filled with a marker value, so pixels that the step fails to write,
            // borders included, differ from the in-place result.
            auto into = bytePlane(w, h, [](int, int) { return 0xA5; });
            if (dilation) {
                dilateStep(inPlace.get());
                dilateStep(*plane, into.get());
            } else {
                erodeStep(inPlace.get());
                erodeStep(*plane, into.get());
            }
            EXPECT_EQ(pixels(*into), pixels(*inPlace)) << dilation;
        }
        EXPECT_EQ(pixels(*plane), pixels(*bytePlane(w, h, source))) << "the source is left alone";
    }
}

TEST(Tessora, RepeatedDilationGrowsASquare) {
    auto plane = bytePlane(9, 9, [](int x, int y) { return x == 4 && y == 4 ? 90 : 10; });
    TessoraFilter filter;
    // Each 3 x 3 step moves the border of the square out by one pixel, so two steps turn the dot
    // into a 5 x 5 square over columns and rows 2 to 6.
    filter.dilate3x3Repeat_8u(plane.get(), 2);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(plane->row(y)[x], std::abs(x - 4) <= 2 && std::abs(y - 4) <= 2 ? 90 : 10) << x << "," << y;
}

TEST(Tessora, BallMorphologyFollowsTheGaussianProfile) {
    // sigma 1: radius 1, structuring values 0, -100 (edges), -161 (corners).
    auto dot = bytePlane(5, 5, [](int x, int y) { return x == 1 && y == 1 ? 200 : 0; });
    Plane8 out(5, 5);
    TessoraFilter filter;
    EXPECT_EQ(filter.ballDilate_8u(dot.get(), &out, 1.0f), 1);
    // Dilation adds the structuring value and takes the maximum, so the dot of 200 gives 200 - 100
    // = 100 beside it and 200 - 161 = 39 at the corners. Sums below 0 end up as 0.
    const std::vector<unsigned char> dilated = {39, 100, 39, 0, 0, 100, 200, 100, 0, 0, 39, 100, 39,
                                                0,  0,   0,   0, 0, 0, 0,  0,   0,   0, 0, 0};
    EXPECT_EQ(pixels(out), dilated);
    // A dark dot at the corner, eroded: the replicated border sees it too.
    auto hole = bytePlane(4, 3, [](int x, int y) { return x == 0 && y == 0 ? 0 : 200; });
    // Erosion subtracts the structuring value and takes the minimum: 0 + 100 beside the hole, 0 +
    // 161 diagonally. The input is 4 x 3 while out was made 5 x 5, so the checks stay inside the
    // input's size.
    EXPECT_EQ(filter.ballErode_8u(hole.get(), &out, 1.0f), 1);
    EXPECT_EQ(out.row(0)[0], 0);
    EXPECT_EQ(out.row(0)[1], 100);
    EXPECT_EQ(out.row(1)[0], 100);
    EXPECT_EQ(out.row(1)[1], 161);
    EXPECT_EQ(out.row(2)[2], 200);
    out.release();
}

TEST(Tessora, AreaOpenFiltersWithoutShiftingTheMinimum) {
    auto plane = bytePlane(6, 5, [](int x, int y) { return x == 2 && y == 2 ? 180 : 40; });
    TessoraFilter filter;
    EXPECT_EQ(filter.areaOpen_8u(plane.get(), 1), 1);
    EXPECT_EQ(plane->row(2)[2], 180) << "area 1: untouched";
    // The plane is still the original one, as area 1 changed nothing. Unlike the reference above,
    // no minimum is taken off and added back, so the background of 40 is lost along with the spot.
    EXPECT_EQ(filter.areaOpen_8u(plane.get(), 2), 1);
    EXPECT_EQ(pixels(*plane), std::vector<unsigned char>(30, 0)) << "the minimum is the root: 0";
}

TEST(Tessora, ThreadCountDoesNotChangeTheResult) {
    auto run = [](int threads) {
        // The scope object lives to the end of the lambda, so it spans the whole Tessora call.
        prim::ThreadCountScope scope(threads);
        auto r = floatPlane(300, 200, texture(1));
        auto g = floatPlane(300, 200, texture(2));
        auto b = floatPlane(300, 200, texture(3));
        IMG<float, 1>* planes[3] = {r.get(), g.get(), b.get()};
        TessoraFilter filter;
        filter.Tessora(planes, 150, 1.7f);
        std::vector<float> all = pixels(*r);
        for (auto* p : {g.get(), b.get()}) {
            const auto v = pixels(*p);
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    };
    // The comparison is exact, over all three planes joined in one vector, so even a last-bit
    // difference between one thread and eight fails.
    EXPECT_EQ(run(1), run(8));
}

TEST(Tessora, AFailedAreaFilterOnAnyThreadReachesTheCaller) {
    for (int after : {0, 4, 11}) {
        auto r = floatPlane(60, 40, texture(1));
        auto g = floatPlane(60, 40, texture(2));
        auto b = floatPlane(60, 40, texture(3));
        IMG<float, 1>* planes[3] = {r.get(), g.get(), b.get()};
        TessoraFilter filter;
        // 0 stands for "nothing thrown": if the failure is lost on a worker thread, the check
        // against 109 fails.
        int code = 0;
        maxtree_test_hooks::failAllocation(after);
        try {
            filter.Tessora(planes, 100, 0.0f);
        } catch (int e) {
            code = e;
        }
        // The hook is reset before the check, and after the catch, so that it does not stay armed
        // for the next round or for later tests.
        maxtree_test_hooks::failAllocation(-1);
        EXPECT_EQ(code, 109) << after;
    }
}

TEST(Tessora, TemporalFilterUsesTheFramesAsTheyWereBefore) {
    auto frames = [](int count) {
        std::vector<std::unique_ptr<PlaneF>> v;
        for (int i = 0; i < count; ++i) v.push_back(floatPlane(3, 2, [i](int, int) { return static_cast<float>(i + 1); }));
        return v;
    };
    auto values = [](const std::vector<std::unique_ptr<PlaneF>>& v) {
        std::vector<float> out;
        // Each frame is uniform, so one pixel, the last, stands for the whole frame.
        for (const auto& f : v) out.push_back(f->row(1)[2]);
        return out;
    };
    auto pointers = [](std::vector<std::unique_ptr<PlaneF>>& v) {
        std::vector<IMG<float, 1>*> p;
        for (auto& f : v) p.push_back(f.get());
        return p;
    };
    const float identity[5] = {0, 0, 1, 0, 0};
    const float ramp[5] = {1, 2, 3, 4, 5};
    auto seven = frames(7);
    // The temporary pointer vector lives until the end of the full expression, which is long
    // enough for the call; storing its data() pointer for later use would leave it dangling.
    EXPECT_EQ(temporalFilter5_32f(pointers(seven).data(), 7, ramp), 0);
    // Frame 2: 1*1 + 2*2 + 3*3 + 4*4 + 5*5; frame 3 reads frame 2 as 3, not 55.
    EXPECT_EQ(values(seven), (std::vector<float>{1, 2, 55, 70, 85, 6, 7}));
    auto four = frames(4);
    temporalFilter5_32f(pointers(four).data(), 4, ramp);
    // With four frames no frame has two neighbours on both sides, so nothing is filtered.
    EXPECT_EQ(values(four), (std::vector<float>{1, 2, 3, 4}));
    auto five = frames(5);
    temporalFilter5_32f(pointers(five).data(), 5, identity);
    EXPECT_EQ(values(five), (std::vector<float>{1, 2, 3, 4, 5}));

    // Three channels: each weight applies to all of them.
    std::vector<std::unique_ptr<IMG3<float>>> c3;
    std::vector<IMG3<float>*> c3p;
    for (int i = 0; i < 5; ++i) {
        c3.push_back(std::make_unique<IMG3<float>>(2, 2));
        for (int y = 0; y < 2; ++y)
            for (int s = 0; s < 6; ++s) c3.back()->row(y)[s] = static_cast<float>((i + 1) * (s % 3 + 1));
        // The raw pointers stay valid while c3 grows, since only the unique_ptrs move, not the
        // images.
        c3p.push_back(c3.back().get());
    }
    temporalFilter5_32fC3(c3p.data(), 5, ramp);
    EXPECT_EQ(c3[2]->row(1)[3], 55.0f);
    // Samples are interleaved, so index 5 is the third channel of the second pixel. It holds three
    // times the frame number, and 3 * 55 = 165.
    EXPECT_EQ(c3[2]->row(1)[5], 165.0f);
    // Frame 1 has no full window and keeps its input: 2 * 2 = 4.
    EXPECT_EQ(c3[1]->row(0)[1], 4.0f);
}

}  // namespace
