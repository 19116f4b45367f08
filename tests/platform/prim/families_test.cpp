// The families beyond the shared conventions: conversions, channel moves,
// thresholds and statistics, on padded steps and odd sizes.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "prim/prim.h"

using namespace prim;

namespace {

TEST(Families, ConvertReadsSixteenBitSamplesAsUnsigned) {
    const u16 src[2] = {65535, 32768};
    float dst[2];
    // Steps count bytes, so two u16 samples make 4 and two floats make 8. Both source values have
    // the top bit set; read as s16 they would come out as -1 and -32768.
    convert(src, 4, dst, 8, {2, 1});
    EXPECT_EQ(dst[0], 65535.0f);
    EXPECT_EQ(dst[1], 32768.0f);
    const s16 s[2] = {-5, 300};
    u8 d[2];
    // Narrowing saturates instead of wrapping: -5 becomes 0 and 300 becomes 255, where keeping the
    // low byte would give 251 and 44.
    convert(s, 4, d, 2, {2, 1});
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 255);
}

TEST(Families, ChannelMovesSelectTheSampleByPointer) {
    // Two rows of two four-sample pixels, with a padded step.
    u8 px[2][10] = {{10, 11, 12, 13, 20, 21, 22, 23, 0, 0}, {30, 31, 32, 33, 40, 41, 42, 43, 0, 0}};
    u8 plane[2][3] = {};
    // The pointer offset picks the channel: starting at sample 2 and moving 4 samples per pixel
    // reads 12, 22 and then, one 10-byte step down, 32, 42.
    copyChannel(&px[0][2], 10, 4, &plane[0][0], 3, 1, {2, 2});
    EXPECT_EQ(plane[0][0], 12);
    EXPECT_EQ(plane[0][1], 22);
    EXPECT_EQ(plane[1][1], 42);
    // The reverse move lands in sample 0, so px[1][4] changes from 40 to 42 while its neighbour
    // keeps 41.
    copyChannel(&plane[0][0], 3, 1, &px[0][0], 10, 4, {2, 2});
    EXPECT_EQ(px[1][4], 42);
    EXPECT_EQ(px[1][5], 41) << "other samples untouched";
    EXPECT_EQ(px[0][8], 0) << "padding untouched";
}

TEST(Families, SetChannelWritesOneSampleOfEveryPixel) {
    u8 px[2][10] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}};
    // The channel is again chosen by the start pointer: px[1][7] is sample 3 of the second pixel
    // in the second row.
    EXPECT_EQ(setChannel<u8>(255, &px[0][3], 10, 4, {2, 2}), StsNoErr);
    EXPECT_EQ(px[0][3], 255);
    EXPECT_EQ(px[1][7], 255);
    EXPECT_EQ(px[1][6], 7) << "other samples untouched";
    EXPECT_EQ(px[1][8], 9) << "padding untouched";
    EXPECT_EQ(setChannel<u8>(0, nullptr, 10, 4, {2, 2}), StsNullPtrErr);
}

TEST(Families, PlanarAndInterleavedRoundTrip) {
    const int w = 5, h = 3;
    std::vector<float> inter(w * 3 * h);
    std::iota(inter.begin(), inter.end(), 0.0f);
    // Each plane row holds 8 floats for 5 columns, which gives the 32-byte step below and leaves
    // three floats of padding.
    std::vector<float> p0(8 * h), p1(8 * h), p2(8 * h);
    float* planes[3] = {p0.data(), p1.data(), p2.data()};
    interleavedToPlanar(inter.data(), w * 12, planes, 32, {w, h});
    // Channel 1 of column 4 in row 2: plane index 20 must hold interleaved index 43.
    EXPECT_EQ(p1[8 * 2 + 4], inter[2 * w * 3 + 4 * 3 + 1]);
    // The input has no negative value, so a sample the return trip misses stays visible as -1.
    std::vector<float> back(w * 3 * h, -1);
    const float* cplanes[3] = {p0.data(), p1.data(), p2.data()};
    planarToInterleaved(cplanes, 32, back.data(), w * 12, {w, h});
    EXPECT_EQ(back, inter);
}

TEST(Families, ThresholdsLimitOnlyTheActiveSamples) {
    u16 px[8] = {40000, 40000, 40000, 40000, 1, 2, 50000, 3};
    // Start on sample 1 of the first pixel: samples 1..3 of every pixel.
    thresholdGT<u16>(&px[1], 16, {2, 1}, 32768, 4, 3);
    EXPECT_EQ(px[0], 40000);
    EXPECT_EQ(px[1], 32768);
    EXPECT_EQ(px[3], 32768);
    EXPECT_EQ(px[4], 1) << "sample 0 of the second pixel left alone";
    EXPECT_EQ(px[6], 32768);
    float f[3] = {-1, 0.5f, 2};
    // The two calls together clamp to 0..1: the first raises -1 to 0, the second lowers 2 to 1,
    // and 0.5 passes both.
    thresholdLT(f, 12, {3, 1}, 0.0f);
    thresholdGT(f, 12, {3, 1}, 1.0f);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 0.5f);
    EXPECT_EQ(f[2], 1);
}

TEST(Families, StatisticsOverARegion) {
    const float img[2][4] = {{3, 1, 4, 1}, {5, 9, 2, 6}};
    float v;
    Point at;
    // The region is 3 columns wide, so the second 1, in column 3, is outside it and cannot compete
    // for the position.
    minIndex(&img[0][0], 16, {3, 2}, &v, &at);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(at.x, 1);
    EXPECT_EQ(at.y, 0);
    maxValue(&img[0][0], 16, {3, 2}, &v);
    EXPECT_EQ(v, 9);
    // Bytes: the largest in a row's vector body, in its tail, or only in
    // the first sample, with a row step beyond the region.
    for (const auto& [at, value] : {std::pair{5, 200}, {37, 201}, {0, 7}, {70, 255}}) {
        // Rows are 48 bytes apart, so index 37 is the last column of row 0 and index 70 is column
        // 22 of row 1. The 250 in column 40 would win over 200, 201 and 7 if the padding were
        // read.
        std::vector<u8> bytes(2 * 48, 3);
        bytes[40] = 250;  // outside the region of 38 columns
        bytes[at] = static_cast<u8>(value);
        u8 largest = 0;
        maxValue(bytes.data(), 48, {38, 2}, &largest);
        EXPECT_EQ(largest, value) << at;
    }
    f64 s, m;
    sum(&img[0][0], 16, {3, 2}, &s);
    EXPECT_EQ(s, 24);
    // The full width adds the last column: (24 + 1 + 6) / 8.
    mean(&img[0][0], 16, {4, 2}, &m);
    EXPECT_EQ(m, 31.0 / 8);
    const u8 rgb[6] = {10, 20, 30, 20, 40, 60};
    f64 means[3];
    meanChannels(rgb, 6, {2, 1}, 3, means);
    EXPECT_EQ(means[0], 15);
    EXPECT_EQ(means[2], 45);
}

TEST(Families, LargeRegionsGiveTheSameResultOnManyThreads) {
    const int w = 1031, h = 517;
    std::vector<float> a(w * h);
    // The product reaches about 4.2e9, beyond a 32-bit int, hence the wider type. Values run up to
    // 333, so the conversion to u8 also has to saturate.
    for (int i = 0; i < w * h; ++i) a[i] = static_cast<float>((static_cast<long long>(i) * 7919) % 1000) / 3.0f;
    std::vector<u8> d(w * h);
    convert(a.data(), w * 4, d.data(), w, {w, h});
    for (int i = 0; i < w * h; i += 997) EXPECT_EQ(d[i], roundSaturate<u8>(a[i]));
    f64 s1, s2;
    sum(a.data(), w * 4, {w, h}, &s1);
    sum(a.data(), w * 4, {w, h}, &s2);
    // Floating-point addition depends on its order, so exact equality needs the partial sums to be
    // split and joined the same way on both runs.
    EXPECT_EQ(s1, s2);
}

}  // namespace
