// The noise-normalising tables and the host colour transforms through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "prim/copy.h"
#include "qvutils/noisenormalize.h"

using namespace qv;

namespace {

// Checks the tables that setup() fills, then sends host pixels through the colour transforms and
// back, comparing planes and bytes with worked numbers. A test makes Tables, calls setup() and
// only then passes n or holder to a transform, because the samples are looked up in these vectors.
// Both vectors start at -1, outside the range of table values, so an entry that setup() left out
// shows up. The struct points into itself: a copy would still use the vectors of its source.
struct Tables {
    std::vector<short> fwd = std::vector<short>(kNoiseTableSize, -1);
    std::vector<short> inv = std::vector<short>(kNoiseTableSize, -1);
    NoiseNormalize n;
    NoiseTableHolder holder;
    Tables() {
        n.fwdTable = fwd.data();
        n.invTable = inv.data();
        holder.table = &n;
    }
};

// Three planes in the form the transforms take, an array of plain pointers, while p keeps
// ownership. The -7 fill marks samples that were never written. The destructor calls release() on
// each plane before the unique_ptr deletes the object.
struct Planes {
    std::unique_ptr<GIMG<short>> p[3];
    GIMG<short>* ptr[3];
    Planes(int w, int h) {
        for (int k = 0; k < 3; ++k) {
            p[k] = std::make_unique<GIMG<short>>(w, h);
            prim::set<short>(-7, p[k]->data, p[k]->step, p[k]->size());
            ptr[k] = p[k].get();
        }
    }
    ~Planes() {
        for (auto& q : p) q->release();
    }
    short at(int k, int x, int y) { return p[k]->row(y)[x]; }
};

TEST(NoiseTables, NoNoiseGivesIdentityTables) {
    struct Case { float low, mid, high, clip; };
    // Three ways to get identity tables: no noise at all, negative noise that is limited to 0, and
    // equal noise at all three points with a clip factor of 0.
    const Case cases[] = {{0, 0, 0, 2}, {-0.1f, -1, 0, 3}, {0.02f, 0.02f, 0.02f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mid);
        Tables t;
        const float level = t.n.setup(c.low, c.mid, c.high, c.clip);
        EXPECT_EQ(level, std::max(0.0f, c.mid));
        EXPECT_EQ(t.n.noiseLow, std::max(0.0f, c.low));
        EXPECT_EQ(t.n.clipFactor, c.clip);
        for (int i = 0; i < kNoiseTableSize; ++i) {
            ASSERT_EQ(t.fwd[i], i);
            ASSERT_EQ(t.inv[i], i);
        }
    }
}

TEST(NoiseTables, ShapeHoldsForAnyModel) {
    struct Case { float low, mid, high, clip; };
    const Case cases[] = {
        {0.05f, 0.02f, 0.01f, 2}, {0.01f, 0.02f, 0.04f, 3}, {0.001f, 0.3f, 0.002f, 1},
        {0.02f, 0.02f, 0.02f, 2}, {0.5f, 0.0f, 0.5f, 0},  {0.03f, 0.01f, 0.03f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << " " << c.mid << " " << c.high << " " << c.clip);
        Tables t;
        const float level = t.n.setup(c.low, c.mid, c.high, c.clip);
        // The returned level is the middle noise scaled by how far the table moves the middle
        // code. With an identity table fwd[16382] is 16382 and c.mid comes back. The comparison is
        // exact, so multiplying and dividing in another order could fail it in the last bit.
        EXPECT_EQ(level, t.fwd[16382] * c.mid / 16382.0f);
        EXPECT_GE(t.fwd[0], 0);
        EXPECT_EQ(t.fwd[32767], 32767);
        EXPECT_EQ(t.inv[0], 0);
        EXPECT_EQ(t.inv[32767], 32767);
        int worst = 0;
        // Starts at 1 because each entry is compared with the one before. Rising values from a
        // first entry of at least 0 also keep fwd[i] a valid index into inv in the line for worst.
        for (int i = 1; i < kNoiseTableSize; ++i) {
            ASSERT_GE(t.fwd[i], t.fwd[i - 1]) << i;
            ASSERT_GE(t.inv[i], t.inv[i - 1]) << i;
            worst = std::max(worst, std::abs(t.inv[t.fwd[i]] - i));
        }
        // Step lengths lie within 0.01..0.1, so the slope stays within ten
        // times its mean either way and the inverse lands that close.
        EXPECT_LE(worst, 12);
    }
}

TEST(NoiseTables, SlopeFollowsTheInverseNoise) {
    Tables t;
    t.n.setup(0.05f, 0.02f, 0.01f, 0);  // noisy shadows, clean highlights
    EXPECT_LT(t.fwd[16383], 16383) << "shadows are compressed";
    // A slope of 1 would spread these 1000 input codes over exactly 1000 output codes, so a larger
    // difference means a steeper table where the noise is low.
    EXPECT_GT(t.fwd[32000] - t.fwd[31000], 1000) << "highlights are stretched";
}

TEST(NoiseTransforms, IdentityTablesRoundTripEightBit) {
    Tables t;
    t.n.setup(0, 0, 0, 0);
    // Each row has 12 bytes of pixels and 5 of padding, so a transform that steps by width instead
    // of rowBytes reads the wrong pixels from the second row on.
    const int w = 4, h = 3, rowBytes = w * 3 + 5;
    std::vector<std::uint8_t> img(rowBytes * h), back(rowBytes * h, 0xAA);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 37);
    Planes pl(w, h);
    qvPSRGBToGDbDr(false, img.data(), rowBytes, w, h, pl.ptr, &t.n);
    // The planes hold G, B - G and R - G, with 8-bit samples scaled by 128. The first pixel is 0,
    // 37, 74, which gives 4736, 4736 and -4736. The largest value, 255 * 128 = 32640, still fits a
    // short, and so do the differences.
    EXPECT_EQ(pl.at(0, 0, 0), img[1] * 128);
    EXPECT_EQ(pl.at(1, 0, 0), (img[2] - img[1]) * 128);
    EXPECT_EQ(pl.at(2, 0, 0), (img[0] - img[1]) * 128);
    qvGDbDrToPSRGB(pl.ptr, false, back.data(), rowBytes, w, h, 0.5f, &t.n, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) ASSERT_EQ(back[y * rowBytes + x], img[y * rowBytes + x]);
    EXPECT_EQ(back[w * 3], 0xAA) << "row padding untouched";

    // 16-bit: 32768 (and anything above 32767) is looked up at 32767.
    const std::uint16_t px[3] = {32768, 40000, 12};
    Planes one(1, 1);
    qvPSRGBToGDbDr(true, px, 6, 1, 1, one.ptr, &t.n);
    EXPECT_EQ(one.at(0, 0, 0), 32767);
    EXPECT_EQ(one.at(2, 0, 0), 0);
    // Blue 12 minus the limited green 32767 is -32755. The limit comes before the subtraction,
    // which is why the difference still fits a short.
    EXPECT_EQ(one.at(1, 0, 0), 12 - 32767);
    std::uint16_t out[3] = {};
    qvGDbDrToPSRGB(one.ptr, true, out, 6, 1, 1, 0, &t.n, nullptr);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], 12);
}

TEST(NoiseTransforms, YuvPairThroughTheTables) {
    Tables t;
    t.n.setup(0, 0, 0, 0);
    const std::uint8_t red[3] = {255, 0, 0};
    Planes pl(1, 1);
    qvRGBToYUV(red, 3, 1, 1, pl.ptr, t.holder);
    // Red 255 becomes 32640, and 0.299 * 32640 = 9759.36 is stored as 9759.
    EXPECT_EQ(pl.at(0, 0, 0), 9759);
    EXPECT_EQ(pl.at(1, 0, 0), -4801);
    EXPECT_EQ(pl.at(2, 0, 0), 20066);
    std::uint8_t back[3] = {};
    qvYUVToRGB(pl.ptr, back, 3, 1, 1, t.holder);
    // The planes hold whole numbers, so the YUV trip is not exact even with identity tables,
    // unlike the trip through green and differences.
    EXPECT_EQ(back[0], 254);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(back[2], 0);

    // A real table: the forward transform looks every sample up first.
    Tables n;
    n.n.setup(0.03f, 0.02f, 0.01f, 2);
    const std::uint16_t grey[3] = {20000, 20000, 20000};
    qvRGBToYUV(grey, 6, 1, 1, pl.ptr, n.holder);
    EXPECT_NEAR(pl.at(0, 0, 0), n.fwd[20000], 1);
    EXPECT_EQ(pl.at(1, 0, 0), 0);
    std::uint16_t g16[3] = {};
    qvYUVToRGB(pl.ptr, g16, 6, 1, 1, n.holder);
    // The same bound as for the inverse table in ShapeHoldsForAnyModel, since a grey goes through
    // fwd on the way in and inv on the way out.
    for (auto v : g16) EXPECT_NEAR(v, 20000, 12);
}

TEST(NoiseTransforms, SmallImagesAreCentredLargeOnesCut) {
    Tables t;
    t.n.setup(0, 0, 0, 0);
    const std::uint8_t px[2 * 3] = {10, 20, 30, 40, 50, 60};  // 2 x 1
    Planes pl(4, 3);
    qvPSRGBToGDbDr(false, px, 6, 2, 1, pl.ptr, &t.n);
    // Origin (1, 1); margins repeat the nearest converted sample.
    EXPECT_EQ(pl.at(0, 1, 1), 20 * 128);
    EXPECT_EQ(pl.at(0, 2, 1), 50 * 128);
    EXPECT_EQ(pl.at(0, 0, 0), 20 * 128);
    EXPECT_EQ(pl.at(0, 3, 2), 50 * 128);
    EXPECT_EQ(pl.at(2, 3, 0), (40 - 50) * 128);

    std::vector<std::uint8_t> big(6 * 5 * 3, 1);
    // Green of pixel (1, 1). An image larger than the planes is cut from its top left corner, not
    // from its centre, so this pixel lands at (1, 1) of the 2 x 2 planes.
    big[(1 * 6 + 1) * 3 + 1] = 99;
    Planes small(2, 2);
    qvPSRGBToGDbDr(false, big.data(), 18, 6, 5, small.ptr, &t.n);
    EXPECT_EQ(small.at(0, 1, 1), 99 * 128);
    std::vector<std::uint8_t> out(big.size(), 0);
    qvGDbDrToPSRGB(small.ptr, false, out.data(), 18, 6, 5, 0, &t.n, nullptr);
    EXPECT_EQ(out[(1 * 6 + 1) * 3 + 1], 99);
    EXPECT_EQ(out[(2 * 6 + 2) * 3 + 1], 0) << "beyond the planes' size nothing is written";
}

TEST(NoiseTransforms, MaskBlendsWithThePixelsAlreadyThere) {
    Tables t;
    t.n.setup(0, 0, 0, 0);
    const std::uint8_t processed[3 * 3] = {200, 100, 0, 200, 100, 0, 200, 100, 0};
    const std::uint8_t original[3 * 3] = {90, 60, 30, 90, 60, 30, 90, 60, 30};
    Planes pl(3, 1);
    qvPSRGBToGDbDr(false, processed, 9, 3, 1, pl.ptr, &t.n);
    // Three equal pixels under mask values 255, 0 and 255, so differences between the results come
    // from the mask alone.
    GIMG<unsigned char> mask(3, 1);
    mask.row(0)[0] = 255;
    mask.row(0)[1] = 0;
    mask.row(0)[2] = 255;

    std::uint8_t host[9];
    // The blend reads the host buffer as well as writing it, so the original pixels must be put
    // back before each call.
    std::copy(original, original + 9, host);
    qvGDbDrToPSRGB(pl.ptr, false, host, 9, 3, 1, 1.0f, &t.n, &mask);
    EXPECT_EQ(host[0], 90) << "mask 255, strength 1: unchanged";
    EXPECT_EQ(host[1], 60);
    EXPECT_EQ(host[2], 30);
    EXPECT_EQ(host[3], 200) << "mask 0: the unmasked result";
    EXPECT_EQ(host[4], 100);
    EXPECT_EQ(host[5], 0);

    // Strength 0 under a full mask: green stays, the differences are new.
    std::copy(original, original + 9, host);
    qvGDbDrToPSRGB(pl.ptr, false, host, 9, 3, 1, 0.0f, &t.n, &mask);
    EXPECT_EQ(host[7], 60);
    // Green stays at the original 60 and the processed R - G of 200 - 100 is added to it, giving
    // 160.
    EXPECT_EQ(host[6], 60 + 100);
    EXPECT_EQ(host[8], 0) << "60 - 100 is limited to 0";
    mask.release();
}

}  // namespace
