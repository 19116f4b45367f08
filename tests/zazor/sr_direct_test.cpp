// Five-field deinterlacing: the refusals and no-op strengths, the confidence
// map, and the missing lines of a panned photograph against the in-field
// interpolation.
#include "prim/parallel.h"
#include "zazor/sr_direct.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

#include "../support/frame_sequences.h"
#include "planes.h"
#include "prim/colour.h"
#include "prim/memory.h"
#include "zazor/phase2x.h"

using namespace zazor;

namespace {

using Planes = ImageBuf3<unsigned char>;

bool samePlanes(Planes& a, Planes& b) {
    if (!(a.size == b.size)) return false;
    for (int k = 0; k < 3; ++k)
        if (planeSamples(a, k) != planeSamples(b, k)) return false;
    return true;
}

using Planes16 = ImageBuf3<short>;

// Five fields of a textured pattern moving one column a field step.
struct FiveFields {
    Planes f[5];  // previous2, previous1, current, next1, next2
    FiveFields(int w, int h) {
        for (int t = 0; t < 5; ++t)
            planes3(f[t], w, h, [t](int k, int x, int y) {
                return k == 0 ? noise(x - (t - 2), y, 3, 20, 230) : 100 + 20 * k + (x + y) % 7;
            });
    }
    int run(Planes& own, Planes& missing, float ownStrength, float missingStrength, int showConfidence = 0) {
        return sr_DI5YFieldYCbCr(f[2], f[1], f[0], f[3], f[4], own, missing, showConfidence, 3, ownStrength,
                                 missingStrength, 0.05f, 0.05f);
    }
};

TEST(FiveFieldDeinterlace, TooSmallFieldsGiveACopy) {
    for (const auto size : {ImageSize(41, 100), ImageSize(100, 29)}) {
        FiveFields fields(size.width, size.height);
        Planes own, missing;
        planes3(missing, 3, 3, [](int, int, int) { return 1; });
        EXPECT_EQ(fields.run(own, missing, 2.0f, 2.0f), 0);
        EXPECT_TRUE(samePlanes(own, fields.f[2]));
        EXPECT_TRUE(samePlanes(missing, fields.f[2]));
    }
    FiveFields smallest(42, 30);
    Planes own, missing;
    planes3(own, 42, 30, [](int, int, int) { return 0; });
    planes3(missing, 42, 30, [](int, int, int) { return 0; });
    EXPECT_EQ(smallest.run(own, missing, 2.0f, 2.0f), 1);
}

TEST(FiveFieldDeinterlace, StrengthsChooseThePasses) {
    FiveFields fields(90, 64);
    Planes interp;
    planes3(interp, 90, 64, [](int, int, int) { return 9; });
    interpolatePhase2x_8u_P3(fields.f[2], interp, 0, 1);

    // Both below 0.6: the in-field interpolation and the field itself.
    Planes own, missing;
    planes3(missing, 90, 64, [](int, int, int) { return 9; });
    EXPECT_EQ(fields.run(own, missing, 0.5f, 0.5f), 1);
    EXPECT_TRUE(samePlanes(missing, interp));
    EXPECT_TRUE(samePlanes(own, fields.f[2]));

    // The missing-line pass alone: own lines are the field, missing lines
    // change in the interior only.
    Planes own2, missing2;
    planes3(missing2, 90, 64, [](int, int, int) { return 9; });
    EXPECT_EQ(fields.run(own2, missing2, 0.8f, 2.0f), 1);
    EXPECT_TRUE(samePlanes(own2, fields.f[2]));
    EXPECT_NE(planeSamples(missing2, 0, 20, 14, 50, 36), planeSamples(interp, 0, 20, 14, 50, 36));
    EXPECT_EQ(planeSamples(missing2, 0, 0, 0, 90, 14), planeSamples(interp, 0, 0, 0, 90, 14));

    // Both passes: the own lines change in the interior only.
    Planes own3, missing3;
    planes3(own3, 90, 64, [](int, int, int) { return 5; });
    planes3(missing3, 90, 64, [](int, int, int) { return 9; });
    EXPECT_EQ(fields.run(own3, missing3, 2.0f, 2.0f), 1);
    EXPECT_EQ(planeSamples(missing3, 0), planeSamples(missing2, 0)) << "the same missing-line pass";
    EXPECT_EQ(planeSamples(own3, 0, 0, 0, 20, 64), std::vector<int>(20 * 64, 5)) << "outside the interior";
    EXPECT_NE(planeSamples(own3, 0, 20, 14, 50, 36), planeSamples(fields.f[2], 0, 20, 14, 50, 36));
}

TEST(FiveFieldDeinterlace, ConfidenceMapReplacesBothCrInteriors) {
    FiveFields fields(90, 64);
    Planes own, missing, ownShown, missingShown;
    for (Planes* p : {&own, &missing, &ownShown, &missingShown})
        planes3(*p, 90, 64, [](int, int, int) { return 7; });
    fields.run(own, missing, 2.0f, 2.0f, 0);
    fields.run(ownShown, missingShown, 2.0f, 2.0f, 1);
    const std::vector<int> map = planeSamples(missingShown, 2, 20, 14, 50, 36);
    EXPECT_EQ(planeSamples(ownShown, 2, 20, 14, 50, 36), map);
    EXPECT_NE(planeSamples(missing, 2, 20, 14, 50, 36), map);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(planeSamples(ownShown, k), planeSamples(own, k));
        EXPECT_EQ(planeSamples(missingShown, k), planeSamples(missing, k));
    }
    // The confidence is (weight sum) / (6 base) in 255ths: never below the
    // base alone, 255 / 6 rounded.
    for (const unsigned char c : map) EXPECT_GE(c, 42);
}

// ---- a panned photograph, interlaced ----

class InterlacedPhotograph : public ::testing::Test {
protected:
    void SetUp() override {
        const frames::Frame photo = frames::loadSamplePhoto("astronaut");
        if (photo.empty()) GTEST_SKIP() << frames::missingPhotoMessage("astronaut");
        w = photo.width;
        h = photo.height;
        ycc.alloc(w, h);
        unsigned char* planes[3] = {ycc.plane[0], ycc.plane[1], ycc.plane[2]};
        prim::rgbToYCbCr(photo.samples.data(), photo.rowBytes(), planes, ycc.step, {w, h});
    }
    // Field `parity` of the frame of time t: the photograph panned by
    // (vx, vy) frame pixels a frame, fw x fh field samples from (ox, oy).
    void field(Planes& out, int t, int parity, int vx, int vy, int fw, int fh, int ox, int oy) {
        planes3(out, fw, fh,
                   [&](int k, int x, int y) { return at(ycc, k, ox + x - t * vx, oy + 2 * y + parity - t * vy); });
    }

    Planes ycc;
    int w = 0, h = 0;
};

TEST_F(InterlacedPhotograph, MissingLinesBeatTheInFieldInterpolation) {
    const int fw = 200, fh = 90, ox = 150, oy = 40;
    const struct { int vx, vy; } pans[] = {{1, 0}, {2, 2}, {-3, 2}, {0, 0}};
    for (const auto& pan : pans) {
        // Top field of frame t; bottom fields of t - 1 and t + 1 (their row
        // y is missing line y of the current field); top fields of t +- 2.
        Planes cur, p1, p2, n1, n2, truth, interp;
        field(cur, 0, 0, pan.vx, pan.vy, fw, fh, ox, oy);
        field(p1, -1, 1, pan.vx, pan.vy, fw, fh, ox, oy);
        field(p2, -2, 0, pan.vx, pan.vy, fw, fh, ox, oy);
        field(n1, 1, 1, pan.vx, pan.vy, fw, fh, ox, oy);
        field(n2, 2, 0, pan.vx, pan.vy, fw, fh, ox, oy);
        field(truth, 0, 1, pan.vx, pan.vy, fw, fh, ox, oy);
        planes3(interp, fw, fh, [](int, int, int) { return 0; });
        interpolatePhase2x_8u_P3(cur, interp, 0, 1);

        std::vector<int> results[2];
        for (const int threads : {1, 8}) {
            prim::ThreadCountScope scope(threads);
            // Fresh blocks hold 0x00 in one run and 0xFF in the other.
            prim::test_hooks::fillNewImageBlocks(threads == 1 ? 0x00 : 0xFF);
            Planes own, missing;
            planes3(own, fw, fh, [](int, int, int) { return 0; });
            planes3(missing, fw, fh, [](int, int, int) { return 0; });
            ASSERT_EQ(sr_DI5YFieldYCbCr(cur, p1, p2, n1, n2, own, missing, 0, -1, 2.0f, 6.0f, 0.05f, 0.05f), 1);
            const std::vector<int> y = planeSamples(missing, 0, 20, 14, fw - 40, fh - 28);
            results[threads == 1 ? 0 : 1] = y;
            if (threads > 1) continue;
            const double ours = psnr(y, planeSamples(truth, 0, 20, 14, fw - 40, fh - 28));
            const double inField = psnr(planeSamples(interp, 0, 20, 14, fw - 40, fh - 28),
                                        planeSamples(truth, 0, 20, 14, fw - 40, fh - 28));
            EXPECT_GT(ours, inField + 1.0)
                << "pan " << pan.vx << "," << pan.vy << ": " << ours << " dB against " << inField << " dB";
        }
        prim::test_hooks::fillNewImageBlocks(-1);
        EXPECT_EQ(results[0], results[1]) << "1 and 8 threads";

        // The same fields on the 16-bit scale.
        Planes16 cur16, p1_16, p2_16, n1_16, n2_16, own16, missing16;
        const auto widen = [](Planes& from, Planes16& to) {
            planes3(to, from.size.width, from.size.height,
                         [&](int k, int x, int y) { return 128 * at(from, k, x, y); });
        };
        widen(cur, cur16);
        widen(p1, p1_16);
        widen(p2, p2_16);
        widen(n1, n1_16);
        widen(n2, n2_16);
        planes3(own16, fw, fh, [](int, int, int) { return 0; });
        planes3(missing16, fw, fh, [](int, int, int) { return 0; });
        ASSERT_EQ(sr_DI5YFieldYCbCr(cur16, p1_16, p2_16, n1_16, n2_16, own16, missing16, 0, -1, 2.0f * 128, 6.0f * 128,
                                    0.05f, 0.05f),
                  1);
        std::vector<int> y16;
        for (const int v : planeSamples(missing16, 0, 20, 14, fw - 40, fh - 28))
            y16.push_back(std::clamp((v + 64) / 128, 0, 255));
        const double ours16 = psnr(y16, planeSamples(truth, 0, 20, 14, fw - 40, fh - 28));
        const double inField =
            psnr(planeSamples(interp, 0, 20, 14, fw - 40, fh - 28), planeSamples(truth, 0, 20, 14, fw - 40, fh - 28));
        EXPECT_GT(ours16, inField + 1.0) << "16-bit, pan " << pan.vx << "," << pan.vy << ": " << ours16 << " dB";
    }
}

// ---- 16-bit fields ----

struct FiveFields16 {
    Planes16 f[5];  // previous2, previous1, current, next1, next2
    // Neighbours either the current field's texture moving one column a
    // step, or unrelated noise over the whole 16-bit range.
    FiveFields16(int w, int h, bool related) {
        for (int t = 0; t < 5; ++t)
            planes3(f[t], w, h, [&](int k, int x, int y) {
                if (t != 2 && !related) return noise(x, y, 40 + 3 * t + k, 0, 32767);
                return k == 0 ? 128 * noise(x - (t - 2), y, 3, 20, 230) : 12800 + 2560 * k + 128 * ((x + y) % 7);
            });
    }
    int run(Planes16& own, Planes16& missing, float ownStrength, float missingStrength) {
        const int w = f[2].size.width, h = f[2].size.height;
        planes3(own, w, h, [](int, int, int) { return 0; });
        planes3(missing, w, h, [](int, int, int) { return 0; });
        return sr_DI5YFieldYCbCr(f[2], f[1], f[0], f[3], f[4], own, missing, 0, -1, ownStrength, missingStrength, 0.05f,
                                 0.05f);
    }
};

// Keys beyond the weight table's last level (which lies at 32767 s / 128)
// weigh nothing: with unrelated neighbours and a narrow Gaussian every
// candidate drops out and both outputs keep their plain estimates.
TEST(FiveFieldDeinterlace16, KeysBeyondTheLastLevelWeighNothing) {
    FiveFields16 fields(90, 64, false);
    Planes16 interp;
    planes3(interp, 90, 64, [](int, int, int) { return 0; });
    interpolatePhase2x_16s_P3(fields.f[2], interp, 0, 1);
    Planes16 own, missing;
    ASSERT_EQ(fields.run(own, missing, 1.0f, 1.0f), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(planeSamples(missing, k), planeSamples(interp, k)) << "plane " << k;
        EXPECT_EQ(planeSamples(own, k, 20, 14, 50, 36), planeSamples(fields.f[2], k, 20, 14, 50, 36));
    }
}

// Strengths so small or so large that weight levels coincide still give a
// defined result: the same whatever fresh blocks held, within the samples'
// range.
TEST(FiveFieldDeinterlace16, CoincidingLevelsGiveDefinedWeights) {
    FiveFields16 fields(90, 64, true);
    for (const float strength : {0.95f, 3.0f, 1.0e6f}) {
        std::vector<int> results[2];
        for (const int fill : {0x00, 0xFF}) {
            prim::test_hooks::fillNewImageBlocks(fill);
            Planes16 own, missing;
            EXPECT_EQ(fields.run(own, missing, strength, strength), 1);
            results[fill ? 1 : 0] = planeSamples(missing, 0);
            const std::vector<int> o = planeSamples(own, 0);
            results[fill ? 1 : 0].insert(results[fill ? 1 : 0].end(), o.begin(), o.end());
        }
        prim::test_hooks::fillNewImageBlocks(-1);
        EXPECT_EQ(results[0], results[1]) << "strength " << strength;
        for (const short v : results[0]) ASSERT_TRUE(v >= 0 && v <= 32767) << "strength " << strength;
    }
}

TEST(FiveFieldDeinterlace16, TooSmallAndNoOpStrengths) {
    FiveFields16 small(41, 100, true);
    Planes16 own, missing;
    EXPECT_EQ(small.run(own, missing, 2.0f, 2.0f), 0);
    EXPECT_EQ(planeSamples(missing, 1), planeSamples(small.f[2], 1));
    EXPECT_EQ(planeSamples(own, 0), planeSamples(small.f[2], 0));
    FiveFields16 fields(90, 64, true);
    EXPECT_EQ(fields.run(own, missing, 0.5f, 0.5f), 1);
    EXPECT_EQ(planeSamples(own, 2), planeSamples(fields.f[2], 2));
}

}  // namespace
