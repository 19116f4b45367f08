// The nine-field deinterlacer: refusals, which passes run at which
// strengths, the confidence view, and slots that never received a
// candidate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "planes.h"
#include "zazor/phase2x.h"
#include "zazor/sr_di_v3.h"
#include "zazor/wrappers.h"

using namespace zazor;

namespace {

using u8 = unsigned char;
using Field = ImageBuf3<u8>;

// Y, Cb, Cr planes from a function of (plane, x, y).
template <class F>
void fillField(Field& f, int w, int h, F value) {
    f.release();
    f.alloc(w, h);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(f, k, x, y) = static_cast<u8>(value(k, x, y));
}

// Packs the planes one after another and only as wide as the image, so that bytes between the
// width and the step never take part in a comparison. Chroma has the full luma size here.
std::vector<u8> planesOf(const Field& f) {
    std::vector<u8> v;
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < f.size.height; ++y) {
            const u8* r = prim::rowAt(static_cast<const u8*>(f.plane[k]), f.step, y);
            v.insert(v.end(), r, r + f.size.width);
        }
    return v;
}

// Nine fields of one texture moving by a pixel a field period, each with
// noise of its own.
struct Nine {
    Field f[9];  // current, prev1..4, next1..4
    Nine(int w, int h) {
        // Displacement in field periods by slot of f. A field at distance d shows the texture d
        // pixels further right: column 10 of f[6] (d = 2) and column 6 of f[2] (d = -2) both take
        // texture column 8.
        const int distance[9] = {0, -1, -2, -3, -4, 1, 2, 3, 4};
        for (int i = 0; i < 9; ++i)
            fillField(f[i], w, h, [&](int k, int x, int y) {
                const int sx = x - distance[i];
                return k ? 128 + 20 * std::cos(0.1 * sx) : 128 + 60 * std::sin(0.3 * sx + 0.2 * y) + noise(x, y, i, -9, 9);
            });
    }
    // Sizes missing and presets it to 7, while own is handed over as it comes. The preset gives
    // bytes that the call leaves alone a known value, the same one inFieldInterpolation starts
    // from. The last three later fields go in after the strengths.
    int run(Field& own, Field& missing, float ownStrength, float missingStrength, int slots, int confidence = 0) {
        const ImageSize size = f[0].size;
        if (missing.size != size) {
            missing.release();
            missing.alloc(size.width, size.height);
        }
        const u8 fillValues[3] = {7, 7, 7};
        setImage_8u_P3(fillValues, missing);
        return sr_DI9YFieldYCbCr(f[0], f[1], f[2], f[3], f[4], f[5], ownStrength, missingStrength, 1.0f, 0.05f, f[6],
                                 f[7], f[8], own, missing, confidence, slots);
    }
};

// The reference for missing when its pass does not run: interpolation of the current field alone.
// It must start from the same 7s as run, or pixels the interpolation leaves unwritten would make
// equal results compare unequal.
std::vector<u8> inFieldInterpolation(const Field& current) {
    Field out(current.size.width, current.size.height);
    const u8 fillValues[3] = {7, 7, 7};
    setImage_8u_P3(fillValues, out);
    interpolatePhase2x_8u_P3(current, out, 0, 1);
    return planesOf(out);
}

// A width of 57, a height of 37 and slot counts of 0 and 9 are refused, and both outputs are then
// the current field. Otherwise the strengths act separately: at 0.5 own stays the current field
// and missing the bare interpolation, while 30 changes own and 2 changes missing.
TEST(NineFields, RefusalsAndWhichPassesRun) {
    const struct {
        int w, h, slots;
        float own, missing;
        int result;
        bool ownIsCurrent;
        int missingIsInterpolation;  // -1: not looked at
    } cases[] = {
        {57, 100, 2, 2.0f, 2.0f, 0, true, -1}, {100, 37, 2, 2.0f, 2.0f, 0, true, -1},
        {100, 60, 9, 2.0f, 2.0f, 0, true, -1}, {100, 60, 0, 2.0f, 2.0f, 0, true, -1},
        {100, 60, 8, 0.5f, 2.0f, 1, true, 0},  {100, 60, 2, 0.5f, 0.5f, 1, true, 1},
        {100, 60, 2, 30.0f, 0.5f, 1, false, -1},
    };
    for (const auto& c : cases) {
        Nine n(c.w, c.h);
        Field own, missing;
        ASSERT_EQ(n.run(own, missing, c.own, c.missing, c.slots), c.result) << c.w << "x" << c.h << " " << c.slots;
        const std::vector<u8> current = planesOf(n.f[0]);
        EXPECT_EQ(planesOf(own) == current, c.ownIsCurrent) << c.own << "/" << c.missing;
        if (c.result == 0) {
            EXPECT_EQ(planesOf(missing), current);
        } else if (c.missingIsInterpolation >= 0) {
            EXPECT_EQ(planesOf(missing) == inFieldInterpolation(n.f[0]), c.missingIsInterpolation == 1);
        }
    }
}

TEST(NineFields, ConfidenceGoesOverTheCrInteriorOfBothOutputs) {
    const int w = 100, h = 60;
    Nine n(w, h);
    Field own, missing, plainOwn, plainMissing;
    ASSERT_EQ(n.run(own, missing, 2.0f, 2.0f, 3, 1), 1);
    ASSERT_EQ(n.run(plainOwn, plainMissing, 2.0f, 2.0f, 3, 0), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The confidence view covers columns 28 to 71 and rows 18 to 41 of the 100 x 60 field.
            // Outside it the Cr of missing has to match the run without confidence.
            const bool inside = x >= 28 && x < w - 28 && y >= 18 && y < h - 18;
            EXPECT_EQ(at(missing, 0, x, y), at(plainMissing, 0, x, y));
            if (inside) {
                ASSERT_EQ(at(own, 2, x, y), at(missing, 2, x, y));
                // S / 2 with S = 12.75 (the base) + the kept weights.
                ASSERT_GE(at(missing, 2, x, y), 6);
            } else {
                ASSERT_EQ(at(missing, 2, x, y), at(plainMissing, 2, x, y));
            }
        }
}

// Fields whose every candidate key saturates leave every slot empty: the
// slots' planes were never written and must weigh nothing, also at a
// strength where the table's last entry is not 0.
TEST(NineFields, EmptySlotsWeighNothingAtAnyStrength) {
    const int w = 90, h = 50;
    Field f[9];
    // Luma is 0 in the current and the four earlier fields and 255 in the four later ones, so a
    // pair across time differs by the full range. The output has to be the current field's own 0
    // and 128.
    for (int i = 0; i < 9; ++i) fillField(f[i], w, h, [&](int k, int, int) { return k ? 128 : (i == 0 ? 0 : i <= 4 ? 0 : 255); });
    for (float strength : {2.0f, 200.0f}) {
        Field own, missing(w, h);
        ASSERT_EQ(sr_DI9YFieldYCbCr(f[0], f[1], f[2], f[3], f[4], f[5], strength, strength, 1.0f, 0.05f, f[6], f[7],
                                    f[8], own, missing, 0, 8),
                  1);
        for (int y = 3; y < h - 3; ++y)
            for (int x = 3; x < w - 3; ++x) {
                ASSERT_EQ(at(missing, 0, x, y), 0) << strength << " at " << x << "," << y;
                ASSERT_EQ(at(own, 0, x, y), 0);
                ASSERT_EQ(at(missing, 1, x, y), 128);
            }
    }
}

}  // namespace
