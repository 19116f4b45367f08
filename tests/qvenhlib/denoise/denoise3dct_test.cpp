// The multi-scale 3-D DCT denoiser of 16-bit planes: tables and parameters,
// plane refusals, the run's progress and cancellation, the whole-plane
// passes, and denoising a noisy photograph.
#include "prim/parallel.h"
#include "qvenhlib/denoise/denoise3dct.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "denoise_support.h"
#include "qvutils/converters.h"

using namespace qv;

namespace {

using Plane16 = GIMG<short>;
using Plane16Ptr = std::unique_ptr<Plane16>;

// The given lines of the stored tables: [set][level][column], sets of table
// strength 0, 0.5, 1.0, 1.5 and 2.0.
const float kRow0[5][4][8] = {
    {{0.3841f, 0.5160f, 0.6561f, 0.8171f, 0.9125f, 0.9826f, 0.9849f, 0.9828f},
     {0.1404f, 0.1969f, 0.2600f, 0.3096f, 0.3197f, 0.2973f, 0.2563f, 0.2188f},
     {0.0661f, 0.0927f, 0.1216f, 0.1453f, 0.1499f, 0.1309f, 0.1063f, 0.0848f},
     {0.1187f, 0.1126f, 0.1052f, 0.0916f, 0.0796f, 0.0643f, 0.0510f, 0.0405f}},
    {{0.2982f, 0.4143f, 0.5357f, 0.6394f, 0.6825f, 0.6714f, 0.6250f, 0.5841f},
     {0.1314f, 0.1863f, 0.2418f, 0.2895f, 0.3003f, 0.2633f, 0.2147f, 0.1764f},
     {0.0638f, 0.0914f, 0.1198f, 0.1416f, 0.1461f, 0.1272f, 0.1018f, 0.0815f},
     {0.1183f, 0.1113f, 0.1048f, 0.0920f, 0.0795f, 0.0640f, 0.0497f, 0.0393f}},
    {{0.1589f, 0.2429f, 0.2996f, 0.2891f, 0.2183f, 0.1389f, 0.0708f, 0.0300f},
     {0.1116f, 0.1619f, 0.2130f, 0.2405f, 0.2294f, 0.1741f, 0.1192f, 0.0761f},
     {0.0618f, 0.0889f, 0.1171f, 0.1361f, 0.1367f, 0.1141f, 0.0872f, 0.0644f},
     {0.1152f, 0.1105f, 0.1034f, 0.0915f, 0.0779f, 0.0625f, 0.0487f, 0.0377f}},
    {{0.1076f, 0.1598f, 0.1694f, 0.1247f, 0.0630f, 0.0273f, 0.0159f, 0.0074f},
     {0.0878f, 0.1328f, 0.1712f, 0.1757f, 0.1437f, 0.0984f, 0.0557f, 0.0258f},
     {0.0572f, 0.0836f, 0.1090f, 0.1252f, 0.1214f, 0.0974f, 0.0699f, 0.0467f},
     {0.1173f, 0.1097f, 0.1026f, 0.0897f, 0.0744f, 0.0609f, 0.0464f, 0.0353f}},
    {{0.0783f, 0.1055f, 0.0907f, 0.0493f, 0.0168f, 0.0096f, 0.0078f, 0.0046f},
     {0.0720f, 0.1099f, 0.1328f, 0.1243f, 0.0897f, 0.0479f, 0.0231f, 0.0086f},
     {0.0513f, 0.0754f, 0.0986f, 0.1120f, 0.1021f, 0.0785f, 0.0520f, 0.0315f},
     {0.1138f, 0.1062f, 0.0997f, 0.0871f, 0.0721f, 0.0563f, 0.0429f, 0.0318f}},
};
// Entry k of a line sits at index 9 * k of an 8 x 8 table. The first entry of each line repeats
// that of kRow0, since both start at the same corner.
const float kDiagonal[5][4][8] = {
    {{0.3841f, 0.6243f, 0.8022f, 0.9601f, 0.9979f, 1.0109f, 0.9851f, 0.9977f},
     {0.1404f, 0.2369f, 0.3023f, 0.3062f, 0.2602f, 0.1915f, 0.1375f, 0.1025f},
     {0.0661f, 0.1122f, 0.1389f, 0.1381f, 0.1107f, 0.0751f, 0.0491f, 0.0326f},
     {0.1187f, 0.1057f, 0.0916f, 0.0742f, 0.0559f, 0.0349f, 0.0222f, 0.0137f}},
    {{0.2982f, 0.4963f, 0.6340f, 0.6515f, 0.5817f, 0.4777f, 0.3898f, 0.3415f},
     {0.1314f, 0.2250f, 0.2832f, 0.2815f, 0.2228f, 0.1550f, 0.1017f, 0.0664f},
     {0.0638f, 0.1121f, 0.1391f, 0.1374f, 0.1057f, 0.0718f, 0.0451f, 0.0282f},
     {0.1183f, 0.1039f, 0.0921f, 0.0726f, 0.0524f, 0.0350f, 0.0221f, 0.0135f}},
    {{0.1589f, 0.2830f, 0.2961f, 0.1937f, 0.0801f, 0.0246f, 0.0062f, 0.0011f},
     {0.1116f, 0.1914f, 0.2283f, 0.1995f, 0.1370f, 0.0714f, 0.0333f, 0.0132f},
     {0.0618f, 0.1078f, 0.1335f, 0.1249f, 0.0956f, 0.0595f, 0.0337f, 0.0190f},
     {0.1152f, 0.1041f, 0.0896f, 0.0714f, 0.0516f, 0.0338f, 0.0205f, 0.0121f}},
    {{0.1076f, 0.1666f, 0.1205f, 0.0439f, 0.0086f, 0.0016f, 0.0004f, 0.0001f},
     {0.0878f, 0.1535f, 0.1736f, 0.1287f, 0.0657f, 0.0239f, 0.0071f, 0.0015f},
     {0.0572f, 0.0987f, 0.1208f, 0.1098f, 0.0738f, 0.0448f, 0.0220f, 0.0100f},
     {0.1173f, 0.1047f, 0.0922f, 0.0696f, 0.0477f, 0.0317f, 0.0181f, 0.0106f}},
    {{0.0783f, 0.0962f, 0.0456f, 0.0089f, 0.0012f, 0.0003f, 0.0001f, 0.0000f},
     {0.0720f, 0.1275f, 0.1253f, 0.0704f, 0.0250f, 0.0065f, 0.0013f, 0.0002f},
     {0.0513f, 0.0910f, 0.1115f, 0.0935f, 0.0581f, 0.0299f, 0.0122f, 0.0044f},
     {0.1138f, 0.0997f, 0.0851f, 0.0653f, 0.0455f, 0.0285f, 0.0157f, 0.0083f}},
};

const float kWeights[4] = {2.7f, 2.7f, 2.7f, 2.7f};
const float kNoise[4] = {0.02f, 0.02f, 0.02f, 0.0f};

// Calls f strictly row by row, left to right. noisyPlane relies on this: its f draws from a random
// generator, so another order would give another plane for the same seed.
Plane16Ptr plane16(int w, int h, const std::function<short(int, int)>& f) {
    auto p = std::make_unique<Plane16>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->row(y)[x] = f(x, y);
    return p;
}

// Goes row by row over the roi size, so any padding between rows stays out of comparisons.
std::vector<short> samples16(const Plane16& p) {
    std::vector<short> v;
    for (int y = 0; y < p.roiHeight; ++y) v.insert(v.end(), p.row(y), p.row(y) + p.roiWidth);
    return v;
}

// A smooth picture with noise on a 16-bit plane, distinct per seed.
Plane16Ptr noisyPlane(int w, int h, std::uint32_t seed, float amplitude = 6000.0f) {
    // The seed drives the noise and also shifts the sine, so planes differ in content as well as
    // grain. Even at amplitude 12000 a sample would need noise of more than 34 standard deviations
    // to leave the range of short.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 600.0f);
    return plane16(w, h, [&](int x, int y) {
        const float v = amplitude * std::sin(0.05f * x + seed) * std::cos(0.03f * y) + noise(rng);
        return static_cast<short>(std::lround(v));
    });
}

// Three planes of w x h added to a denoiser with parameters set.
struct ThreePlanes {
    // The denoiser works directly on these planes. Declared before dn, they are destroyed after
    // it, so its pointers stay valid to the end.
    Plane16Ptr planes[3];
    std::unique_ptr<CDenoise3DCT> dn = std::make_unique<CDenoise3DCT>();

    // A count of 0 leaves the slots empty and only sets the parameters, for tests that add planes
    // of their own.
    explicit ThreePlanes(int side = 256, int count = 3, float lumaSmoothing = 0.0f) {
        for (int p = 0; p < count; ++p) {
            planes[p] = noisyPlane(side, side, 3 + p, p == 0 ? 12000.0f : 4000.0f);
            EXPECT_EQ(dn->addPlane(planes[p].get()), 0);
        }
        dn->setParams(true, kWeights, kNoise, 0.5f, 0.0f, lumaSmoothing, 0.0f);
    }
    // Every level of every pyramid, the level counts first.
    std::vector<short> state() const {
        // Level 0 is the plane itself, so there are levelCount + 1 images, hence the <= below.
        // Passes lower the count as they finish, so storing it separates two runs stopped at
        // different depths even where their samples agree.
        std::vector<short> s;
        for (int p = 0; p < dn->planeCount; ++p) {
            const CDnPlanePyramid& pyr = *dn->pyramids[p];
            s.push_back(static_cast<short>(pyr.levelCount));
            for (int l = 0; l <= pyr.levelCount; ++l) {
                const std::vector<short> level = samples16(*pyr.levels[l]);
                s.insert(s.end(), level.begin(), level.end());
            }
        }
        return s;
    }
    std::vector<short> planeSamples(int p) const { return samples16(*planes[p]); }
};

// Records every callback and cancels at call `cancelAt` (0: never).
struct Recorder {
    std::vector<int> done;
    int cancelAt = 0;
    std::function<void()> onCall;
    DnProgress record;

    // The default total of 2^30 is large enough that the cap on reported progress plays no part.
    // record.user points at this object, so a Recorder must stay where it was built while a
    // denoiser uses it.
    explicit Recorder(int quota, int total = 1 << 30) {
        record.quota = quota;
        record.total = total;
        record.user = this;
        record.callback = [](int d, int total, void* user) {
            auto* self = static_cast<Recorder*>(user);
            EXPECT_LE(d, total);
            // Recorded before the comparison, so cancelAt = 1 stops at the first call, and 0 never
            // matches because the list is no longer empty. onCall runs before the answer is
            // returned and so sees the planes as the step found them. Returning 0 cancels, 1
            // continues.
            self->done.push_back(d);
            if (self->onCall) self->onCall();
            return self->cancelAt == static_cast<int>(self->done.size()) ? 0 : 1;
        };
    }
};

// ---- tables and parameters ----

TEST(Denoise3DCTTables, GivenRowAndDiagonalOfEverySetAreReproduced) {
    CDenoise3DCT dn;
    // Spaced by 0.5, so the set index is twice the strength and no blending takes place.
    const float strengths[5] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
    for (int set = 0; set < 5; ++set) {
        dn.setParams(false, kWeights, kNoise, strengths[set], 0.0f, 0.0f, 0.0f);
        for (int level = 0; level < 4; ++level)
            for (int k = 0; k < 8; ++k) {
                SCOPED_TRACE(testing::Message() << "set " << set << " level " << level << " k " << k);
                const float* t = dn.levelTables[level];
                // Index k walks the first row, 8 * k the first column and 9 * k the diagonal. The
                // column must equal the row because the tables are symmetric.
                EXPECT_EQ(t[k], kRow0[set][level][k]);
                EXPECT_EQ(t[8 * k], kRow0[set][level][k]);
                EXPECT_EQ(t[9 * k], kDiagonal[set][level][k]);
            }
    }
}

TEST(Denoise3DCTTables, FilledEntriesAreSymmetricAndLieBetweenRowAndDiagonal) {
    for (int set = 0; set < 5; ++set)
        for (int level = 0; level < 4; ++level) {
            const float* t = CDenoise3DCT::storedTable(set, level);
            for (int r = 0; r < 8; ++r)
                for (int c = r + 1; c < 8; ++c) {
                    SCOPED_TRACE(testing::Message() << "set " << set << " level " << level << " (" << r << ", " << c << ")");
                    EXPECT_EQ(t[8 * r + c], t[8 * c + r]);
                    // Both bounds come from column c. For set 0, level 0, entry (2, 5) must lie
                    // between 0.9826 and 1.0109. The relative slack of 1e-4 allows for rounding in
                    // the fill, and min and max are needed because the diagonal can lie on either
                    // side of the row.
                    const float a = kRow0[set][level][c], b = kDiagonal[set][level][c];
                    EXPECT_GE(t[8 * r + c], std::min(a, b) * 0.9999f);
                    EXPECT_LE(t[8 * r + c], std::max(a, b) * 1.0001f);
                }
        }
}

TEST(Denoise3DCTTables, StrengthSelectsOrBlendsTheStoredSets) {
    struct Case {
        float strength;
        int lower, upper;  // expected: (set lower + set upper) / 2, or one set when equal
    };
    // Strength 0.25 falls halfway between sets 0 and 1, and 1.75 halfway between 3 and 4. Values
    // outside 0 to 2 take the end sets instead of extrapolating.
    const Case cases[] = {{0.0f, 0, 0}, {-1.0f, 0, 0}, {0.5f, 1, 1}, {1.0f, 2, 2},
                          {2.0f, 4, 4}, {3.0f, 4, 4},  {0.25f, 0, 1}, {1.75f, 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strength);
        CDenoise3DCT dn;
        dn.setParams(false, kWeights, kNoise, c.strength, 0.0f, 0.0f, 0.0f);
        for (int level = 0; level < 4; ++level) {
            const float* lower = CDenoise3DCT::storedTable(c.lower, level);
            const float* upper = CDenoise3DCT::storedTable(c.upper, level);
            for (int i = 0; i < 64; ++i) {
                // A strength that hits a set must copy it bit for bit; only a real blend is
                // allowed rounding.
                if (c.lower == c.upper) EXPECT_EQ(dn.levelTables[level][i], lower[i]);
                else EXPECT_FLOAT_EQ(dn.levelTables[level][i], 0.5f * (lower[i] + upper[i]));
            }
        }
    }
}

TEST(Denoise3DCTTables, ConstructionHoldsTheStrengthZeroSetAndNoNoise) {
    CDenoise3DCT dn;
    for (int level = 0; level < 4; ++level)
        for (int i = 0; i < 64; ++i) EXPECT_EQ(dn.levelTables[level][i], CDenoise3DCT::storedTable(0, level)[i]);
    for (float n : dn.planeNoise) EXPECT_EQ(n, 0.0f);
}

TEST(Denoise3DCTParams, SmoothingCellsAndMatchingSettings) {
    struct Case {
        float luma, chroma, lumaCell, chromaCell;
    };
    // The rows fit 4 + 100 * luma held at 10, and 8 + 200 * chroma held at 24: a chroma of 0.05
    // gives 18. The third row lands exactly on both limits and the fourth goes well past them.
    const Case cases[] = {{0.0f, 0.0f, 4.0f, 8.0f},    {0.02f, 0.05f, 6.0f, 18.0f},
                          {0.06f, 0.08f, 10.0f, 24.0f}, {0.5f, 0.5f, 10.0f, 24.0f}};
    for (const Case& c : cases) {
        CDenoise3DCT dn;
        dn.setParams(false, kWeights, kNoise, 0.0f, 0.0f, c.luma, c.chroma);
        EXPECT_FLOAT_EQ(dn.lumaSmoothCell, c.lumaCell) << c.luma;
        EXPECT_FLOAT_EQ(dn.chromaSmoothCell, c.chromaCell) << c.chroma;
    }
    // The flag changes only the two finest levels, where it selects a wider step, fewer trees and
    // fewer checks. Levels 2 and 3 get the same settings either way.
    CDenoise3DCT fast, full;
    fast.setParams(true, kWeights, kNoise, 0.0f, 0.0f, 0.0f, 0.0f);
    full.setParams(false, kWeights, kNoise, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(std::vector<int>(fast.levelStep, fast.levelStep + 4), (std::vector<int>{3, 3, 3, 3}));
    EXPECT_EQ(std::vector<int>(fast.levelTreeCount, fast.levelTreeCount + 4), (std::vector<int>{1, 2, 2, 2}));
    EXPECT_EQ(std::vector<int>(fast.levelChecks, fast.levelChecks + 4), (std::vector<int>{16, 24, 32, 32}));
    EXPECT_EQ(std::vector<int>(full.levelStep, full.levelStep + 4), (std::vector<int>{2, 2, 3, 3}));
    EXPECT_EQ(std::vector<int>(full.levelTreeCount, full.levelTreeCount + 4), (std::vector<int>{2, 4, 2, 2}));
    EXPECT_EQ(std::vector<int>(full.levelChecks, full.levelChecks + 4), (std::vector<int>{24, 32, 32, 32}));
}

// ---- planes ----

TEST(Denoise3DCTPlanes, SmallOrMismatchedPlanesAreRefusedAndAFifthThrows) {
    CDenoise3DCT dn;
    // One short of the minimum of 256, and the height of 1000 does not make up for it.
    auto narrow = plane16(255, 1000, [](int, int) { return short{0}; });
    EXPECT_EQ(dn.addPlane(narrow.get()), 4);
    EXPECT_EQ(dn.planeCount, 0);
    EXPECT_EQ(narrow->row(10)[10], 0);
    std::vector<Plane16Ptr> planes;
    for (int p = 0; p < 4; ++p) planes.push_back(noisyPlane(256, 256, p));
    EXPECT_EQ(dn.addPlane(planes[0].get()), 0);
    // Level 0 is the caller's own plane, not a copy: results appear in it, and it has to live as
    // long as the denoiser uses it. A side of 256 gives three further levels of 128, 64 and 32
    // samples.
    EXPECT_EQ(dn.pyramids[0]->levels[0], planes[0].get());
    EXPECT_EQ(dn.pyramids[0]->levelCount, 3);
    auto other = noisyPlane(256, 300, 9);
    // Adding a plane can rewrite its samples for the pyramid, so a refused one is compared in full
    // to show that the size check came first.
    const std::vector<short> before = samples16(*other);
    EXPECT_EQ(dn.addPlane(other.get()), 4);
    EXPECT_EQ(samples16(*other), before);
    for (int p = 1; p < 4; ++p) EXPECT_EQ(dn.addPlane(planes[p].get()), 0);
    EXPECT_EQ(dn.planeCount, 4);
    auto fifth = noisyPlane(256, 256, 7);
    EXPECT_THROW(
        try { dn.addPlane(fifth.get()); } catch (int e) {
            EXPECT_EQ(e, 4);
            throw;
        },
        int);
}

// ---- run: refusals, progress, cancellation ----

int thrownBy(const std::function<void()>& f) {
    // Gives the thrown int, or 0 when nothing was thrown, so an expected code of 0 would mean
    // success. Exceptions of other types pass through to the test framework.
    try {
        f();
    } catch (int e) {
        return e;
    }
    return 0;
}

TEST(Denoise3DCTRun, RefusesPlaneCountsCallOrderAndASecondRunWithNothingChanged) {
    {
        CDenoise3DCT none;
        EXPECT_EQ(thrownBy([&] { none.run(); }), 4);
    }
    // One plane or three can be run; two and four can be added but are turned away by run.
    for (int count : {2, 4}) {
        SCOPED_TRACE(count);
        ThreePlanes t(256, 0);
        std::vector<Plane16Ptr> planes;
        for (int p = 0; p < count; ++p) {
            planes.push_back(noisyPlane(256, 256, p));
            t.dn->addPlane(planes.back().get());
        }
        t.dn->setParams(true, kWeights, kNoise, 0.5f, 0.0f, 0.0f, 0.0f);
        const std::vector<short> before = t.state();
        EXPECT_EQ(thrownBy([&] { t.dn->run(); }), 4);
        EXPECT_EQ(t.state(), before);
    }
    {
        CDenoise3DCT unset;
        // The plane is valid, so what run refuses here is the missing setParams.
        auto plane = noisyPlane(256, 256, 1);
        unset.addPlane(plane.get());
        EXPECT_EQ(thrownBy([&] { unset.run(); }), 4);
    }
    ThreePlanes t;
    EXPECT_EQ(t.dn->run(), 0);
    const std::vector<short> after = t.state();
    // A finished run has used up its pyramids, so a second one is refused instead of filtering the
    // result again.
    EXPECT_EQ(thrownBy([&] { t.dn->run(); }), 4);
    EXPECT_EQ(t.state(), after);
}

TEST(Denoise3DCTRun, StepsOfEachPassOnA256Plane) {
    // q = 100. Levels 3, 2 and 1 (32, 64, 128 samples) are one tile each,
    // level 0 two pairs of tiles; the chroma pass one 256 x 256 tile.
    ThreePlanes t;
    // 3837 / 38 is 100 in integers. The surplus 37 shows that the remainder is dropped, not spread
    // over the steps.
    Recorder rec(38 * 100 + 37);
    t.dn->progress = &rec.record;
    EXPECT_EQ(t.dn->run(), 0);
    // 1800 * 1.88 / 4 = 846 for each of the two pairs of level 0 tiles.
    const int pair0 = static_cast<int>(1800.0f * 1.88f / 4.0f);
    // In units of q: the run's own first step of 1, then 1, 4 and 24 for levels 3 to 1, two level
    // 0 steps, 1.8, and 0.94 of the chroma share of 4. The running sum ends at 5149.
    const std::vector<int> steps = {1, 100, 400, 2 * 1200, pair0, pair0, 180, static_cast<int>(0.94f * 400.0f)};
    std::vector<int> expected;
    int done = 0;
    for (int s : steps) expected.push_back(done += s);
    EXPECT_EQ(rec.done, expected);
    EXPECT_EQ(rec.record.quota, 400);  // the chroma pass's share
}

TEST(Denoise3DCTRun, DoneStaysMonotoneAndWithinTotal) {
    // 37 / 38 is 0, so every later step adds nothing. 380 gives q = 10 and ends near 515, well
    // under the total. 38000 gives q = 1000 and would pass 51000, so it must be held at 3000.
    for (int quota : {37, 380, 38000}) {
        SCOPED_TRACE(quota);
        ThreePlanes t;
        Recorder rec(quota, 3000);
        t.dn->progress = &rec.record;
        EXPECT_EQ(t.dn->run(), 0);
        ASSERT_EQ(rec.done.size(), 8u);
        for (std::size_t i = 1; i < rec.done.size(); ++i) EXPECT_GE(rec.done[i], rec.done[i - 1]);
        EXPECT_LE(rec.done.back(), 3000);
        if (quota == 37) { EXPECT_EQ(rec.done, std::vector<int>(8, 1)); }  // only the run's own first step moves
        if (quota == 38000) { EXPECT_EQ(rec.done.back(), 3000); }
    }
}

TEST(Denoise3DCTRun, CancellingAtAnyStepLeavesThePlanesAsTheStepFoundThem) {
    // A cancelled pass writes nothing, so the planes after cancelling at
    // step k are those the k-th callback of a full run sees.
    ThreePlanes reference;
    Recorder full(3800);
    std::vector<std::vector<short>> seen;
    // Takes a snapshot inside each callback, before the pass it belongs to has written anything.
    full.onCall = [&] { seen.push_back(reference.state()); };
    reference.dn->progress = &full.record;
    ASSERT_EQ(reference.dn->run(), 0);
    ASSERT_EQ(seen.size(), 8u);
    const std::vector<short> detailBands = seen[0];
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        // Built from the same seeds as the reference, so any difference comes from the
        // cancellation alone.
        ThreePlanes t;
        Recorder rec(3800);
        rec.cancelAt = k;
        t.dn->progress = &rec.record;
        EXPECT_EQ(t.dn->run(), -1);
        // No further callback may follow the one that cancelled.
        EXPECT_EQ(static_cast<int>(rec.done.size()), k);
        EXPECT_EQ(t.state(), seen[k - 1]);
        if (k <= 2) { EXPECT_EQ(t.state(), detailBands); }  // before any pass, or in the base pass
        // The eighth call belongs to the chroma pass. At the seventh, plane 0 therefore already
        // holds its final samples while plane 1 still differs.
        if (k == 7) { EXPECT_EQ(t.planeSamples(0), reference.planeSamples(0)); }  // luminance finished
        if (k == 7) { EXPECT_NE(t.planeSamples(1), reference.planeSamples(1)); }
    }
    // Guards the comparisons above: had the full run changed nothing, they would all hold
    // trivially.
    EXPECT_NE(reference.state(), detailBands);
}

TEST(Denoise3DCTRun, FinestPassNeedsTheLastDetailLevel) {
    ThreePlanes t;
    EXPECT_EQ(t.dn->dnBaseLayer(), 0);
    EXPECT_EQ(t.dn->dnLayer2(), 0);
    // The base pass and level 2 together take the count from 3 to 2. The finest pass needs level 1
    // merged as well, so it throws 7 here, and that failed call must not stop the right order from
    // succeeding afterwards.
    EXPECT_EQ(t.dn->pyramids[0]->levelCount, 2);
    EXPECT_EQ(thrownBy([&] { t.dn->dnLayer0G(); }), 7);
    EXPECT_EQ(t.dn->dnLayer1G(), 0);
    EXPECT_EQ(t.dn->dnLayer0G(), 0);
    EXPECT_EQ(t.dn->pyramids[0]->levelCount, 0);
    const std::vector<short> done = t.state();
    // With the count at 0 the coarser passes find no level to work on. They report success and
    // touch nothing, unlike run, which throws when repeated.
    EXPECT_EQ(t.dn->dnLayer1G(), 0);  // nothing left: no change
    EXPECT_EQ(t.dn->dnLayer2(), 0);
    EXPECT_EQ(t.state(), done);
}

TEST(Denoise3DCTRun, LumaSmoothingRunsAboveItsThresholdAndTheLastStepAlways) {
    std::vector<short> results[3];
    // 1e-4 is positive but too small to start the smoothing, so it must match 0 exactly. The
    // number of callbacks is 7 in all three cases, so progress does not depend on whether the
    // smoothing ran.
    const float smoothing[3] = {0.0f, 1e-4f, 0.02f};
    for (int i = 0; i < 3; ++i) {
        ThreePlanes t(256, 1, smoothing[i]);
        Recorder rec(3800);
        t.dn->progress = &rec.record;
        EXPECT_EQ(t.dn->run(), 0);
        // One plane: the chroma pass declines and reports nothing.
        EXPECT_EQ(rec.done.size(), 7u);
        results[i] = t.planeSamples(0);
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_NE(results[2], results[0]);
}

// ---- whole-plane passes ----

TEST(Denoise3DCTPlanes, ChromaPassDeclinesWithTwoPlanes) {
    ThreePlanes t(256, 2);
    // Declining is not an error: the pass returns 0 and leaves every level as it was.
    const std::vector<short> before = t.state();
    EXPECT_EQ(t.dn->dnChroma(), 0);
    EXPECT_EQ(t.state(), before);
}

TEST(Denoise3DCTPlanes, SmoothingClampsToItsLimitAndLeavesAFlatPlane) {
    CDenoise3DCT dn;
    // Quadrants far apart in value, so the smoothing keeps them apart: two
    // beyond the limits (one of them a ramp) and two inside.
    auto quadrants = plane16(300, 260, [](int x, int y) {
        // The ramp rises from 21000 to 21000 + 50 * 149 = 28450, still within short. Clamping must
        // flatten all of it to 20972, which a mere shift or scaling would not do.
        if (y < 130) return static_cast<short>(x < 150 ? 21000 + 50 * x : -30000);
        return static_cast<short>(x < 150 ? 0 : 9000);
    });
    const std::vector<short> before = samples16(*quadrants);
    // Needs neither addPlane nor setParams, since the smoothing amount and cell size come in as
    // arguments.
    EXPECT_EQ(dn.smoothBilateral(*quadrants, 0.02f, 4.0f), 1);
    const std::vector<short> after = samples16(*quadrants);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (before[i] > 20972) { EXPECT_NEAR(after[i], 20972, 1) << i; }
        if (before[i] < -20972) { EXPECT_NEAR(after[i], -20972, 1) << i; }
        // Values inside the limit may drift by 2 from the smoothing's arithmetic; more would mean
        // that neighbouring quadrants had bled into each other.
        if (std::abs(before[i]) < 20972) { EXPECT_NEAR(after[i], before[i], 2) << i; }
    }
    auto flat = plane16(256, 256, [](int, int) { return short{1000}; });
    EXPECT_EQ(dn.smoothBilateral(*flat, 0.02f, 4.0f), 1);
    EXPECT_EQ(samples16(*flat), std::vector<short>(256 * 256, 1000));
}

TEST(Denoise3DCTPlanes, StoppedWaveletPassLeavesThePlaneExactly) {
    CDenoise3DCT dn;
    auto plane = noisyPlane(500, 300, 4);
    const std::vector<short> before = samples16(*plane);
    Recorder stop(1000);
    stop.cancelAt = 1;
    dn.progress = &stop.record;
    // This pass returns 0 when stopped and 1 when finished, while run reports -1 and 0. Stopping
    // at the first of two tiles shows that nothing is written back early.
    EXPECT_EQ(dn.dnPlaneWavelet(*plane, 0.02f, 0.05f), 0);
    EXPECT_EQ(samples16(*plane), before);
    Recorder go(1000);
    // The denoiser keeps only a pointer, so it is aimed at the new recorder; the old one would
    // cancel or count wrongly. The same plane serves again because the stopped pass left it
    // unchanged.
    dn.progress = &go.record;
    EXPECT_EQ(dn.dnPlaneWavelet(*plane, 0.02f, 0.05f), 1);
    EXPECT_NE(samples16(*plane), before);
    EXPECT_EQ(go.done.size(), 2u);  // 500 wide: two tiles across, one down
}

// ---- a noisy photograph ----

struct YuvPhoto {
    Plane16Ptr clean[3], noisy[3];
};

std::unique_ptr<Plane16> emptyPlane(int side) { return std::make_unique<Plane16>(side, side); }

std::optional<YuvPhoto> yuvPhoto(int side, float sigma8, std::uint32_t seed) {
    // Yields no value when the picture cannot be loaded, which lets the caller skip instead of
    // fail.
    auto rgb = denoise_test::photoCrop("astronaut.png", 0, 0, side, side);
    if (!rgb) return std::nullopt;
    const denoise_test::Rgb noisyRgb = denoise_test::withNoise(*rgb, sigma8, seed);
    YuvPhoto out;
    // Clean and noisy pictures take the same route through clamping and 8-bit rounding, so they
    // differ by the noise alone. A value of 0.5 becomes lround(127.5) = 128, and one pushed to 1.2
    // by noise becomes 255.
    auto convert = [&](const denoise_test::Rgb& src, Plane16Ptr* dst) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 3);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int k = 0; k < 3; ++k)
                    pixels[(static_cast<std::size_t>(y) * side + x) * 3 + k] = static_cast<std::uint8_t>(
                        std::lround(std::clamp(src.c[k]->row(y)[x], 0.0f, 1.0f) * 255.0f));
        GIMG<short>* planes[3];
        for (int k = 0; k < 3; ++k) {
            dst[k] = emptyPlane(side);
            planes[k] = dst[k].get();
        }
        qvRGBToYUV(pixels.data(), side * 3, side, side, planes);
    };
    convert(*rgb, out.clean);
    convert(noisyRgb, out.noisy);
    return out;
}

double rmse(const Plane16& a, const Plane16& b) {
    // Both planes must have the same roi size, as only that of a is read. The difference is formed
    // in int, so two shorts cannot overflow it.
    double sum = 0.0;
    for (int y = 0; y < a.roiHeight; ++y)
        for (int x = 0; x < a.roiWidth; ++x) {
            const double d = a.row(y)[x] - b.row(y)[x];
            sum += d * d;
        }
    return std::sqrt(sum / (static_cast<double>(a.roiWidth) * a.roiHeight));
}

std::vector<std::vector<short>> denoised(const YuvPhoto& photo, float sigma8, int threads) {
    // Declared first, so the thread count holds through setting up, running and copying out.
    prim::ThreadCountScope threadScope(threads);
    Plane16Ptr work[3];
    CDenoise3DCT dn;
    for (int k = 0; k < 3; ++k) {
        const int side = photo.noisy[k]->width;
        // run overwrites its planes, so each call works on copies and the same photo can be
        // denoised repeatedly.
        work[k] = plane16(side, side, [&](int x, int y) { return photo.noisy[k]->row(y)[x]; });
        EXPECT_EQ(dn.addPlane(work[k].get()), 0);
    }
    float rgb[3] = {sigma8, sigma8, sigma8}, yuv[3];
    rgbNoiseToYuvNoise(rgb, yuv);
    // Deviations on the 0 to 255 scale are converted to the YUV planes first, then divided by 256
    // into the fractions setParams takes. The fourth slot has no plane here and stays 0.
    const float noise[4] = {yuv[0] / 256.0f, yuv[1] / 256.0f, yuv[2] / 256.0f, 0.0f};
    dn.setParams(false, kWeights, noise, 0.5f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(dn.run(), 0);
    return {samples16(*work[0]), samples16(*work[1]), samples16(*work[2])};
}

TEST(Denoise3DCTPhoto, LowersTheErrorOfEveryPlaneAndIsTheSameOnAnyThreadCount) {
    for (float sigma8 : {10.0f, 20.0f}) {
        SCOPED_TRACE(sigma8);
        const auto photo = yuvPhoto(512, sigma8, 17);
        if (!photo) GTEST_SKIP() << "python3-skimage is not installed";
        const auto one = denoised(*photo, sigma8, 1);
        const auto eight = denoised(*photo, sigma8, 8);
        // Exact equality between one and eight threads: overlapping tiles must be combined in an
        // order that does not depend on scheduling. The repeat on eight threads catches results
        // that vary from run to run.
        EXPECT_EQ(one, eight);
        EXPECT_EQ(denoised(*photo, sigma8, 8), eight);
        for (int k = 0; k < 3; ++k) {
            Plane16 result(512, 512);
            // The samples were flattened without padding, so they are copied back row by row into
            // a plane whose rows may be padded.
            for (int y = 0; y < 512; ++y) std::copy_n(&one[k][static_cast<std::size_t>(y) * 512], 512, result.row(y));
            const double before = rmse(*photo->noisy[k], *photo->clean[k]);
            const double after = rmse(result, *photo->clean[k]);
            // Measured against the clean picture, not the noisy one, so blurring detail away
            // counts as error too. Each plane has to lose at least a fifth of its error.
            EXPECT_LT(after, 0.8 * before) << "plane " << k << ": " << before << " -> " << after;
        }
    }
}

}  // namespace
