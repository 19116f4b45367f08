// The drivers end to end: a known alpha recovered, the refusals and their
// codes, the contrast step, and the same bits on one thread and on eight.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

#include "mask_support.h"
#include "../support/raised_code.h"
#include "prim/memory.h"
#include "prim/parallel.h"
#include "qvmasklib/masksolver.h"

using namespace qv;

namespace {

// Checks MaskSolver against scenes whose alpha is known at each pixel: the scene supplies the
// colour planes, a trimap and the true mask. A mask goes in with 128 or other middle levels where
// it is undetermined, the solver overwrites it in place, and the result is compared with the
// truth, with a copy taken before the call, or with the result of another path. Because runs
// change their mask, each one starts from a new mask and a new solver. Return codes report
// refusals, while failed allocations are raised and caught by the test.
struct Error {
    double mean = 0, worst = 0;
};

// Averages and maximises the difference over the pixels that the trimap marks 128; known pixels
// would only dilute the mean with zeros. The trimap must hold at least one 128, since the sum is
// divided by their count.
Error errorInBand(const TwoColourScene& scene, const Map& mask, const Map& trimap) {
    Error e;
    int n = 0;
    for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) {
            if (trimap.row(y)[x] != 128) continue;
            const double d = std::abs(mask.row(y)[x] - scene.truth(x, y));
            e.mean += d;
            e.worst = std::max(e.worst, d);
            ++n;
        }
    e.mean /= n;
    return e;
}

TEST(MaskRefine, TwoColoursGiveTheirAlphaThroughEveryDriverAndPath) {
    // Alpha rises over 12 columns; the undetermined band reaches 4 columns
    // beyond it on both sides. Error in 8-bit mask levels over the band.
    const TwoColourScene scene{48, 36, 18, 30};
    const Guide g = scene.guide();
    const FloatGuide fg(g);
    const auto trimap = scene.trimap(4);
    using Driver = std::function<int(MaskSolver&, Map&)>;
    // Each entry hides one signature behind the same call, so a single loop can hold them all to
    // the same limits. The mask passed in is both the trimap and the place for the result.
    const std::pair<const char*, Driver> drivers[] = {
        {"refineMask, 8-bit planes", [&](MaskSolver& s, Map& m) { return s.refineMask(g.planes, g.step, 48, 36, m); }},
        {"refineMask, float planes", [&](MaskSolver& s, Map& m) { return s.refineMask(fg.planes, m); }},
        {"refine with the caller's known map",
         [&](MaskSolver& s, Map& m) {
             // The known map marks undetermined pixels with 0 and determined ones with 255. It has
             // to be derived before the call, because refine() overwrites the 128s in m that it is
             // read from.
             auto known = makeMap(48, 36, [&](int x, int y) { return m.row(y)[x] == 128 ? 0 : 255; });
             return s.refine(g.planes, g.step, 48, 36, known->data, known->step, m.data, m.step);
         }},
        {"refineBuffer",
         [&](MaskSolver& s, Map& m) { return s.refineBuffer(g.planes, g.step, 48, 36, m.data, m.step); }},
    };
    for (const auto& [name, run] : drivers) {
        // Indexed by the bool: results[1] is the direct solve, results[0] the conjugate gradients.
        std::vector<int> results[2];
        for (bool direct : {true, false}) {
            SCOPED_TRACE(std::string(name) + (direct ? ", direct" : ", conjugate gradients"));
            MaskSolver s;
            s.useDirect = direct;
            auto mask = makeMap(48, 36, [&](int x, int y) { return trimap->row(y)[x]; });
            ASSERT_EQ(run(s, *mask), 0);
            const Error e = errorInBand(scene, *mask, *trimap);
            EXPECT_LT(e.mean, 1.0);
            EXPECT_LE(e.worst, 3.0);
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 48; ++x)
                    if (trimap->row(y)[x] != 128) {
                        ASSERT_EQ(mask->row(y)[x], trimap->row(y)[x]) << "known pixels stay";
                    }
            results[direct] = samples(*mask);
        }
        // Levels are whole numbers, so two solutions that hardly differ can fall on either side of
        // one: 99.99 and 100.01 truncate to 99 and 100. A difference of one level is therefore
        // allowed here.
        for (std::size_t i = 0; i < results[0].size(); ++i)
            EXPECT_LE(std::abs(results[0][i] - results[1][i]), 1) << name << " at " << i;
    }
}

TEST(MaskRefine, StretchedLevelsDecideWhatIsSolved) {
    // low 20 / high 200: 20 and below become 0 and 201 and above 255, both
    // known; 200 becomes 253, undetermined like the values between, and is
    // replaced by the solution.
    const TwoColourScene scene{30, 20, 10, 20};
    const Guide g = scene.guide();
    auto mask = makeMap(30, 20, [&](int x, int y) {
        const int t = scene.truth(x, y);
        // Background enters at low itself. Foreground alternates between 201, the first level past
        // high, and 240, so the edge of the range and a value well beyond it are both tried. The
        // whole ramp enters at 200.
        return t == 0 ? 20 : t == 255 ? (x % 2 ? 201 : 240) : 200;
    });
    MaskSolver s;
    s.low = 20;
    s.high = 200;
    ASSERT_EQ(s.refineMask(g.planes, g.step, 30, 20, *mask), 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const int t = scene.truth(x, y);
            // The ramp went in as one constant level, so following the truth within 4 levels can
            // only come from the colours of the guide.
            if (t == 0 || t == 255) EXPECT_EQ(mask->row(y)[x], t);
            else EXPECT_NEAR(mask->row(y)[x], t, 4) << "solved, not left at 253";
        }
}

TEST(MaskRefine, RefusalsLeaveTheMask) {
    const TwoColourScene scene{20, 16, 6, 12};
    const Guide g = scene.guide();
    const FloatGuide fg(g);
    unsigned char pixel = 0;
    float sample = 0;
    // Step 0 lets a header claim 5001 x 5000 = 25,005,000 pixels, just over the limit, while only
    // one float exists. The driver has to refuse on the sizes alone, as reading along a row would
    // leave that float.
    GIMG<float> huge(5001, 5000, &sample, 0);
    GIMG<float>* hugePlanes[3] = {&huge, &huge, &huge};
    struct Case {
        const char* name;
        std::function<MapPtr()> mask;
        std::function<int(MaskSolver&, Map&)> run;
        int result;
    };
    // Passes the mask's own size, so a refusal through this helper cannot come from a size that
    // disagrees with the mask.
    const auto drive8 = [&](MaskSolver& s, Map& m) { return s.refineMask(g.planes, g.step, m.roiWidth, m.roiHeight, m); };
    const auto sceneMask = [&] { return scene.trimap(2); };
    // Code 2 answers sizes that are refused, code 4 levels or masks that leave nothing to solve or
    // nothing to solve from. Undetermined means any level other than 0 and 255, not just 128: the
    // mask with levels 100 to 119 is refused like the one filled with 128.
    const Case cases[] = {
        {"3 x 3 pixels", [] { return makeMap(3, 3, [](int x, int) { return 100 * x; }); }, drive8, 2},
        {"more than 25,000,000 pixels (never read)",
         [&] { return std::make_unique<Map>(5001, 5000, &pixel, 0); },
         [&](MaskSolver& s, Map& m) { return s.refineMask(g.planes, 0, 5001, 5000, m); }, 2},
        {"float planes above 25,000,000 pixels", [&] { return std::make_unique<Map>(5001, 5000, &pixel, 0); },
         [&](MaskSolver& s, Map& m) { return s.refineMask(hugePlanes, m); }, 2},
        {"a mask of another size than the float planes", [] { return makeMap(19, 16, [](int, int) { return 128; }); },
         [&](MaskSolver& s, Map& m) { return s.refineMask(fg.planes, m); }, 2},
        {"a mask of another size than asked for", sceneMask,
         [&](MaskSolver& s, Map& m) { return s.refineMask(g.planes, g.step, 20, 15, m); }, 2},
        {"only 0 and 255: nothing undetermined", [] { return makeMap(20, 16, [](int x, int) { return x < 9 ? 0 : 255; }); },
         drive8, 4},
        {"low equal to high", sceneMask,
         [&](MaskSolver& s, Map& m) {
             s.low = s.high = 90;
             return drive8(s, m);
         },
         4},
        {"low above high, float planes", sceneMask,
         [&](MaskSolver& s, Map& m) {
             s.low = 200, s.high = 100;
             return s.refineMask(fg.planes, m);
         },
         4},
        {"low above high, buffer", sceneMask,
         [&](MaskSolver& s, Map& m) {
             // Sharpening is switched on so that the refusal also has to return before the
             // contrast step changes the buffer.
             s.low = 200, s.high = 100, s.sharpenAmount = 1.0f;
             return s.refineBuffer(g.planes, g.step, 20, 16, m.data, m.step);
         },
         4},
        // Nothing ties the mask down: every constant mask would do.
        {"no determined pixel", [] { return makeMap(20, 16, [](int, int) { return 128; }); }, drive8, 4},
        {"no determined pixel, conjugate gradients", [] { return makeMap(20, 16, [](int, int) { return 128; }); },
         [&](MaskSolver& s, Map& m) {
             s.useDirect = false;
             return drive8(s, m);
         },
         4},
        {"no determined pixel, float planes", [] { return makeMap(20, 16, [](int x, int) { return 100 + x; }); },
         [&](MaskSolver& s, Map& m) { return s.refineMask(fg.planes, m); }, 4},
        {"a known map of 0 only", sceneMask,
         [&](MaskSolver& s, Map& m) {
             // The caller's map overrules the mask: the trimap does hold 0 and 255, but with each
             // pixel declared undetermined they do not count as known.
             auto known = makeMap(20, 16, [](int, int) { return 0; });
             return s.refine(g.planes, g.step, 20, 16, known->data, known->step, m.data, m.step);
         },
         4},
        {"a known map without 0", sceneMask,
         [&](MaskSolver& s, Map& m) {
             // The reverse case: the mask still has its 128s, but the map declares them known, so
             // no pixel is left to solve.
             auto known = makeMap(20, 16, [](int, int) { return 255; });
             return s.refine(g.planes, g.step, 20, 16, known->data, known->step, m.data, m.step);
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaskSolver s;
        MapPtr mask = c.mask();
        // Step 0 marks the masks that have a header but no pixels behind it; samples() must not
        // walk over those.
        const bool readable = mask->step != 0;
        const auto before = readable ? samples(*mask) : std::vector<int>{};
        EXPECT_EQ(c.run(s, *mask), c.result);
        if (readable) {
            EXPECT_EQ(samples(*mask), before);
        }
    }
}

TEST(MaskRefine, ImagesThatCannotBeMadeRaiseTheirCodes) {
    struct Case {
        int w, h, code;
    };
    // The same failure gets a code that depends on the size: 112 for a width of 5001, 113 for a
    // height of 5001, 102 for an ordinary image. The long strips have only 10,002 pixels, so the
    // limit on the pixel count does not refuse them first.
    for (const Case c : {Case{20, 16, 102}, Case{5001, 2, 112}, Case{2, 5001, 113}}) {
        const Guide g(c.w, c.h, [](int x, int, unsigned char* rgb) { rgb[0] = rgb[1] = rgb[2] = static_cast<unsigned char>(x); });
        // Every third column is undetermined and the rest known, so even the 2-pixel-wide case has
        // both kinds and is not turned away with code 4.
        auto mask = makeMap(c.w, c.h, [](int x, int) { return x % 3 == 0 ? 128 : 255; });
        MaskSolver s;
        // Switched on only now, because the guide and the mask above have to be made first, and
        // off again before the next case makes its own.
        prim::test_hooks::failImageAllocations(-1);
        const int code = raised([&] { s.refineMask(g.planes, g.step, c.w, c.h, *mask); });
        prim::test_hooks::failImageAllocations(0);
        EXPECT_EQ(code, c.code) << c.w << " x " << c.h;
    }
}

TEST(MaskSharpen, RaisesContrastWhereTheMaskIsFlatNearby) {
    // A bump of 100 on 50 in a 7 x 7 mask, amount 1 (k = 64): at the bump
    // g = 34900 / 571 -> 61, r = 50, gain 64 + 205 * 64 / 256 -> 115,
    // 61 + 39 * 115 / 64 -> 61 + 70. Amount 0.5 (k = 32): gain 64 + 25.625
    // -> 90, 61 + 54.8 -> 116. The two-pixel frame is never changed.
    for (auto [amount, centre] : {std::pair{1.0f, 131}, std::pair{0.5f, 116}}) {
        // Inside the two-pixel frame only x and y from 2 to 4 can change, with the bump in their
        // middle.
        auto mask = makeMap(7, 7, [](int x, int y) { return x == 3 && y == 3 ? 100 : 50; });
        MaskSolver s;
        s.sharpenAmount = amount;
        s.sharpenMask(*mask);
        EXPECT_EQ(mask->row(3)[3], centre) << amount;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x)
                if (x < 2 || y < 2 || x > 4 || y > 4) {
                    EXPECT_EQ(mask->row(y)[x], 50);
                }
    }
    // A flat mask has no contrast to raise, so even amount 3 must return it exactly. At 0 and 255
    // a rounding error or an overflow would show at once.
    for (int value : {0, 77, 255}) {
        auto flat = makeMap(9, 8, [&](int, int) { return value; });
        MaskSolver s;
        s.sharpenAmount = 3.0f;
        s.sharpenMask(*flat);
        EXPECT_EQ(samples(*flat), std::vector<int>(72, value)) << value;
    }
    // Four columns are all frame, although nine rows would leave room. The levels differ from
    // pixel to pixel, so a stray write would show.
    auto tiny = makeMap(4, 9, [](int x, int y) { return 30 * x + y; });
    const auto before = samples(*tiny);
    MaskSolver s;
    s.sharpenAmount = 2.0f;
    s.sharpenMask(*tiny);
    EXPECT_EQ(samples(*tiny), before) << "below 5 x 5 the frame covers everything";
}

TEST(MaskRefine, BufferSharpensOnlyAboveAFifth) {
    const TwoColourScene scene{32, 24, 10, 22};
    const Guide g = scene.guide();
    auto refined = scene.trimap(2);
    MaskSolver plain;
    ASSERT_EQ(plain.refineMask(g.planes, g.step, 32, 24, *refined), 0);
    auto sharpened = makeMap(32, 24, [&](int x, int y) { return refined->row(y)[x]; });
    // Set after refineMask, so that refined stays the unsharpened reference and sharpened is built
    // from it by one explicit step.
    plain.sharpenAmount = 0.21f;
    plain.sharpenMask(*sharpened);
    // Without a visible difference between the two references, the loop below could not tell
    // whether refineBuffer sharpened.
    ASSERT_NE(samples(*sharpened), samples(*refined));
    // The limit itself, 0.2, still leaves the mask unsharpened. The pairs hold pointers because
    // the masks are owned by unique pointers, which cannot be copied into them.
    for (auto [amount, expected] : {std::pair{0.2f, &refined}, std::pair{0.21f, &sharpened}}) {
        auto buffer = scene.trimap(2);
        MaskSolver s;
        s.sharpenAmount = amount;
        EXPECT_EQ(s.refineBuffer(g.planes, g.step, 32, 24, buffer->data, buffer->step), 0);
        EXPECT_EQ(samples(*buffer), samples(**expected)) << amount;
    }
}

TEST(MaskRefine, OneAndEightThreadsGiveTheSameMask) {
    const TwoColourScene scene{160, 120, 60, 90};
    const Guide g = scene.guide();
    const auto run = [&](bool direct, int threads) {
        // Has to be a named object: a temporary would end at the semicolon, before the solver
        // runs.
        prim::ThreadCountScope threadScope(threads);
        auto mask = scene.trimap(6);
        MaskSolver s;
        s.useDirect = direct;
        // Above a fifth, so the contrast step is part of the comparison too.
        s.sharpenAmount = 0.5f;
        EXPECT_EQ(s.refineBuffer(g.planes, g.step, 160, 120, mask->data, mask->step), 0);
        return samples(*mask);
    };
    // Compared exactly, with no tolerance: floating-point sums depend on their order, so work
    // split differently among threads could change a level.
    for (bool direct : {true, false}) EXPECT_EQ(run(direct, 1), run(direct, 8)) << direct;
}

}  // namespace
