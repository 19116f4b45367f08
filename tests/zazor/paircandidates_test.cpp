// Pair candidates and their keys: hand-computed values on planes that are
// constant over each sampled region, and the filters' borders and gates on
// varied planes.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "planes.h"
#include "zazor/paircandidates.h"

using namespace zazor;

namespace {

constexpr int W = 12, H = 10;  // the region

// A three-plane image 2W x H: the left half (sampled at (0, 0)) holds
// `left`, the right half (sampled at (W, 0)) holds `right`, per plane.
template <class T>
void halves(ImageBuf3<T>& b, const int (&left)[3], const int (&right)[3]) {
    b.release();
    b.alloc(2 * W, H);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < 2 * W; ++x) at(b, k, x, y) = static_cast<T>(x < W ? left[k] : right[k]);
}
template <class T>
void halves(ImageBuf<T>& b, int left, int right) {
    plane<T>(b, 2 * W, H, [&](int x, int) { return static_cast<T>(x < W ? left : right); });
}
template <class T>
void region(ImageBuf<T>& b, int v = 0) {
    plane<T>(b, W, H, [v](int, int) { return static_cast<T>(v); });
}
template <class T>
void region(ImageBuf3<T>& b, int v = 0) {
    b.release();
    b.alloc(W, H);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) at(b, k, x, y) = static_cast<T>(v);
}
template <class T>
bool everywhere(const ImageBuf<T>& b, int v) {
    for (const T s : samples(b))
        if (s != v) return false;
    return true;
}
template <class T>
int centre(ImageBuf3<T>& b, int k) {
    return at(b, k, W / 2, H / 2);
}

// Reference 100/50/60; first sample 110/70/40, second 130/90/20:
// luma differences 10 and 30 to the reference, 20 between the samples,
// chroma means 30 and 30.
struct FramePairCase {
    int cw, km, key;
} const kFramePairCases[] = {
    {8, 64, 20},    // no chroma term
    {9, 64, 24},    // 20 + 30 * 9 / 64
    {64, 64, 50},   // 20 + 30
    {9, 128, 48},   // doubled
    {64, 200, 156}, // 50 * 200 / 64 = 156.25
    {64, 40, 50},   // km below 64 does not scale
};

TEST(FramePairs, KeysAndCandidateOnConstantRegions) {
    ImageBuf3<unsigned char> R, N, O;
    halves<unsigned char>(R, {100, 50, 60}, {100, 50, 60});
    halves<unsigned char>(N, {110, 70, 40}, {130, 90, 20});
    for (const FramePairCase& c : kFramePairCases) {
        ImageBuf<unsigned char> K, L, T, M;
        region(K), region(L), region(T), region(M), region(O);
        shiftPairCandidate_8u_P3(R, N, c.cw, c.km, 0, 0, 0, 0, W, 0, K, O, L, T);
        EXPECT_TRUE(everywhere(K, c.key)) << c.cw << " " << c.km;
        EXPECT_TRUE(everywhere(L, c.key));
        EXPECT_EQ(centre(O, 0), 120);
        EXPECT_EQ(centre(O, 1), 80);
        EXPECT_EQ(centre(O, 2), 30);
        // Two sources: the same samples from N1 at p1 and N2 at p2.
        region(K), region(L);
        framePairCandidate_8u_P3(R, N, N, c.cw, c.km, 0, 0, 0, 0, W, 0, K, O, L, T);
        EXPECT_TRUE(everywhere(K, c.key));
        region(K), region(M);
        shiftPairCandidateTile_8u_P3(R, N, c.cw, c.km, 0, 0, 1.5f, 0, 0, W, 0, K, O, M, T);
        EXPECT_TRUE(everywhere(K, c.key));
        EXPECT_TRUE(everywhere(M, c.key));
        region(K), region(M);
        framePairCandidateTile_8u_P3(R, N, N, c.cw, c.km, 0, 1.5f, 0, 0, 0, W, 0, K, O, M, T);
        EXPECT_TRUE(everywhere(K, c.key));
    }
    // One plane, 8 and 16 bits: no chroma term; 16-bit differences saturate.
    ImageBuf<unsigned char> r8, n8, K8, O8, L8, T8;
    halves<unsigned char>(r8, 100, 100);
    halves<unsigned char>(n8, 110, 130);
    region(K8), region(O8), region(L8), region(T8);
    shiftPairCandidate_8u_C1(r8, n8, 128, 0, 0, 0, 0, W, 0, K8, O8, L8, T8);
    EXPECT_TRUE(everywhere(K8, 40));
    EXPECT_TRUE(everywhere(O8, 120));
    framePairCandidate_8u_C1(r8, n8, n8, 64, 0, 0, 0, 0, W, 0, K8, O8, L8, T8);
    EXPECT_TRUE(everywhere(K8, 20));
    EXPECT_TRUE(everywhere(L8, 20));
    ImageBuf<short> r16, n16, K16, O16, L16, T16;
    halves<short>(r16, -30000, -30000);
    halves<short>(n16, 30000, 30000);
    region(K16), region(O16), region(L16), region(T16);
    shiftPairCandidate_16s_C1(r16, n16, 128, 0, 0, 0, 0, W, 0, K16, O16, L16, T16);
    EXPECT_TRUE(everywhere(K16, 32767));  // d = 32767; mean(0, 32767) = 16384 (halves to even); doubled
    EXPECT_TRUE(everywhere(O16, 30000));
    framePairCandidate_16s_C1(r16, n16, n16, 64, 0, 0, 0, 0, W, 0, K16, O16, L16, T16);
    EXPECT_TRUE(everywhere(K16, 16384));
}

TEST(FramePairs, OtherKeyShapesOnConstantRegions) {
    ImageBuf3<unsigned char> R, N, O;
    halves<unsigned char>(R, {100, 50, 60}, {100, 50, 60});
    halves<unsigned char>(N, {110, 70, 40}, {130, 90, 20});
    const ImageSize size{W, H};
    ImageBuf<unsigned char> K, M, T;
    region(K), region(M), region(T), region(O);
    // Sum key: 10 + 30, chroma sums 60 and 60, second key 20, offset 5.
    shiftPairCandidateSumKey_8u_P3(R, N, N, 64, 64, 5, 2.0f, 0, 0, 0, 0, W, 0, K, O, T);
    EXPECT_TRUE(everywhere(K, 105));
    EXPECT_TRUE(everywhere(T, 25));
    EXPECT_EQ(centre(O, 1), 80);
    framePairCandidateSumKey_8u_P3(R, N, N, N, N, 8, 2.0f, 128, 0, 0, 0, 0, W, 0, K, O, T);
    EXPECT_TRUE(everywhere(K, 80));
    EXPECT_TRUE(everywhere(T, 20));
    // Mean of the two reference differences (20), chroma 30 * 9 / 64, km last.
    framePairCandidateGauss_8u_P3(R, &size, 9, 128, 0, 0, 2.0f, N, 0, 0, N, W, 0, K, O, T);
    EXPECT_TRUE(everywhere(K, 48));
    EXPECT_EQ(centre(O, 0), 120);
    // Self pair: sample difference 20, chroma differences 20 and 20; km != 64
    // scales, so 40 scales to 30 (40 * 48 / 64).
    selfPairCandidate_8u_P3(N, &size, 64, 48, 0, 0, 2.0f, W, 0, K, M, O, T);
    EXPECT_TRUE(everywhere(K, 30));
    EXPECT_TRUE(everywhere(M, 30));
    EXPECT_EQ(centre(O, 2), 30);
}

TEST(FramePairs, MaxKeyTakesTheTrajectoryTermAndTheRowBelow) {
    // K = d(X(p1), Y(p2)) = 20; A = mean(d(R, Z), d(R, U)) varies by row:
    // rows of Z at 0 except row 6 at 90, U = R, so A = 45 on row 6 only.
    ImageBuf3<unsigned char> X, R, Z, O;
    halves<unsigned char>(X, {110, 0, 0}, {130, 0, 0});
    halves<unsigned char>(R, {0, 0, 0}, {0, 0, 0});
    Z.alloc(W, H);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) at(Z, k, x, y) = k == 0 && y == 6 ? 90 : 0;
    const ImageSize size{W, H};
    ImageBuf<unsigned char> K, M, T;
    region(K), region(M), region(T), region(O);
    fieldPairCandidateMaxKey_8u_P3(R, &size, 8, 64, X, 0, 0.5f, 0, X, W, 0, 0, 0, Z, 0, 0, 0, 0, R, 0, 0, K, M, O,
                                   T);
    // Rows 5 and 6 take 45; the median keeps them (a row of two lines).
    for (int y = 1; y < H - 1; ++y) EXPECT_EQ(at(M, 5, y), y == 5 || y == 6 ? 45 : 20) << y;
    EXPECT_EQ(centre(O, 0), 120);
}

// Varied planes for the filters' borders and gates.
void varied(ImageBuf3<unsigned char>& b, int seed) {
    b.release();
    b.alloc(2 * W, H + 2);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < H + 2; ++y)
            for (int x = 0; x < 2 * W; ++x) at(b, k, x, y) = static_cast<unsigned char>(noise(x, y, seed + k, 0, 255));
}

TEST(FramePairs, BoxOfTheMedianLeavesTheMedianInTheBorder) {
    ImageBuf3<unsigned char> R, N, O;
    varied(R, 1);
    varied(N, 5);
    ImageBuf<unsigned char> K, L, T;
    region(K), region(L), region(T), region(O);
    shiftPairCandidate_8u_P3(R, N, 64, 64, 1, 1, 0, 2, W, 1, K, O, L, T);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool border = x < 2 || y < 2 || x >= W - 2 || y >= H - 2;
            if (border) {
                EXPECT_EQ(at(K, x, y), at(L, x, y)) << x << "," << y;
                continue;
            }
            int sum = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i) sum += at(L, x + i, y + j);
            EXPECT_EQ(at(K, x, y), (sum * 2 + 25) / 50) << x << "," << y;
        }
}

TEST(FramePairs, GaussianSmoothsFromSigmaPointEightOnly) {
    ImageBuf3<unsigned char> R, N, O;
    varied(R, 1);
    varied(N, 5);
    for (const auto& [sigma, smooths] : {std::pair{0.5f, false}, {0.8f, true}, {0.79f, false}, {1.5f, true}}) {
        ImageBuf<unsigned char> K, M, T;
        region(K), region(M), region(T), region(O);
        shiftPairCandidateTile_8u_P3(R, N, 9, 64, 0, 0, sigma, 0, 0, W, 0, K, O, M, T);
        EXPECT_EQ(samples(K) != samples(M), smooths) << sigma;
    }
}

TEST(FieldLines, EdgeAndTrajectoryKeysOnConstantRegions) {
    const ImageSize size{W, H};
    // Edge lines: A 100; B 110 at p1, 130 at p2; S 40 at p1, 60 at p2.
    ImageBuf<unsigned char> A, B, S, K, Wk, O;
    halves<unsigned char>(A, 100, 100);
    halves<unsigned char>(B, 110, 130);
    halves<unsigned char>(S, 40, 60);
    region(K, 7), region(Wk), region(O);
    edgeLineCandidate_8u_C1(S, B, A, &size, 128, 3, 0, 0, 0, 0, W, 0, K, Wk, O);
    // Interior: box of 20, plus 20, doubled, plus 3; border: 30 + 20.
    EXPECT_EQ(at(K, 5, 5), 83);
    EXPECT_EQ(at(K, 1, 5), 103);
    EXPECT_EQ(at(K, W - 2, H - 1), 103);
    EXPECT_TRUE(everywhere(Wk, 43));
    EXPECT_TRUE(everywhere(O, 50));
    ImageBuf<short> A16, B16, S16, K16, W16, O16;
    halves<short>(A16, 100, 100);
    halves<short>(B16, 110, 130);
    halves<short>(S16, 40, 60);
    region(K16), region(W16), region(O16);
    edgeLineCandidate_16s_C1(S16, B16, A16, &size, 64, -50, 0, 0, 0, 0, W, 0, K16, W16, O16);
    EXPECT_EQ(at(K16, 5, 5), -10);
    EXPECT_EQ(at(K16, 0, 0), 0);
    EXPECT_TRUE(everywhere(W16, -30));

    // Trajectories: A 100 against Xp 110; B 90 against Yp 120; Zp 150; X 77.
    ImageBuf<unsigned char> Xp, Yp, Zp, X, T;
    halves<unsigned char>(Xp, 110, 0);
    halves<unsigned char>(Yp, 0, 120);
    halves<unsigned char>(Zp, 0, 150);
    halves<unsigned char>(X, 77, 0);
    halves<unsigned char>(B, 90, 90);
    region(K), region(Wk), region(O), region(T);
    trajectoryCandidate_8u_C1(A, B, A, 0, 0, &size, 128, X, Xp, 0, 0, A, Yp, W, 0, A, Zp, W, 0, K, Wk, O, T);
    EXPECT_EQ(at(K, 5, 5), 80);  // box of 10 + 30, doubled
    EXPECT_EQ(at(K, 0, 5), 20);  // border: d(A, Xp) doubled
    EXPECT_TRUE(everywhere(Wk, 70));  // mean(40, 30) doubled
    EXPECT_TRUE(everywhere(O, 77));
}

TEST(FieldLines, ThreePlaneFormsOnConstantRegions) {
    const ImageSize size{W, H};
    ImageBuf<unsigned char> A, B, K, Wk, T;
    ImageBuf3<unsigned char> S, O;
    halves<unsigned char>(A, 100, 100);
    halves<unsigned char>(B, 110, 130);
    halves<unsigned char>(S, {40, 10, 50}, {60, 30, 20});  // chroma differences 20 and 30: mean 25
    for (const bool sep : {false, true}) {
        region(K), region(Wk), region(O), region(T);
        if (sep) edgeLineCandidateSep_8u_P3(S, B, A, &size, 64, 128, 0, 0, 0, 0, 0, W, 0, K, Wk, O, T);
        else edgeLineCandidate_8u_P3(S, B, A, &size, 64, 128, 2.0f, 0, 0, 0, 0, 0, W, 0, K, Wk, O, T);
        EXPECT_TRUE(everywhere(K, 80)) << sep;   // (mean(10, 30) + 20) * 2
        EXPECT_TRUE(everywhere(Wk, 90)) << sep;  // (20 + 25) * 2
        EXPECT_EQ(centre(O, 1), 20);
    }
    ImageBuf3<unsigned char> R3, X3, Y3;
    ImageBuf<unsigned char> Xp, Yp, Zp;
    halves<unsigned char>(Xp, 110, 0);
    halves<unsigned char>(Yp, 0, 120);
    halves<unsigned char>(Zp, 0, 150);
    halves<unsigned char>(B, 90, 90);
    halves<unsigned char>(R3, {0, 50, 60}, {0, 50, 60});
    halves<unsigned char>(Y3, {0, 0, 0}, {0, 60, 80});  // chroma differences 10 and 20: mean 15
    halves<unsigned char>(X3, {77, 78, 79}, {0, 0, 0});
    for (const bool sep : {false, true}) {
        region(K), region(Wk), region(O), region(T);
        if (sep)
            trajectoryCandidateSep_8u_P3(R3, B, A, 0, 0, &size, 64, 128, X3, Xp, 0, 0, Y3, Yp, W, 0, R3, Zp, W, 0, K,
                                         Wk, O, T);
        else
            trajectoryCandidate_8u_P3(R3, B, A, 0, 0, &size, 2.0f, 64, 128, X3, Xp, 0, 0, Y3, Yp, W, 0, R3, Zp, W, 0,
                                      K, Wk, O, T);
        EXPECT_TRUE(everywhere(K, 80)) << sep;   // (10 + 30) * 2
        EXPECT_TRUE(everywhere(Wk, 100)) << sep; // (mean(40, 30) + 15) * 2
        EXPECT_EQ(centre(O, 2), 79);
    }
}

// The Gaussian's first and last four rows come through the scratch plane:
// whatever the scratch held on entry, the keys are the same.
TEST(FieldLines, ScratchContentDoesNotReachTheKeys) {
    const ImageSize size{W, H};
    ImageBuf3<unsigned char> S3, X3, O;
    varied(S3, 3);
    varied(X3, 4);
    ImageBuf<unsigned char> A, B;
    plane<unsigned char>(A, 2 * W, H + 2, [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 8, 0, 255)); });
    plane<unsigned char>(B, 2 * W, H + 2, [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 9, 0, 255)); });
    std::vector<unsigned char> keys[2];
    for (const int fill : {0, 255}) {
        ImageBuf<unsigned char> K, Wk, T;
        region(K), region(Wk), region(O), region(T, fill);
        edgeLineCandidate_8u_P3(S3, B, A, &size, 9, 64, 1.2f, 0, 1, 1, 0, 0, W, 2, K, Wk, O, T);
        keys[fill ? 1 : 0] = samples(K);
        region(K), region(Wk), region(T, fill);
        trajectoryCandidate_8u_P3(S3, B, A, 1, 1, &size, 1.2f, 9, 64, X3, A, 0, 0, S3, B, W, 2, S3, A, 2, 1, K, Wk,
                                  O, T);
        const auto k = samples(K);
        keys[fill ? 1 : 0].insert(keys[fill ? 1 : 0].end(), k.begin(), k.end());
    }
    EXPECT_EQ(keys[0], keys[1]);
}

TEST(NeighbourPairs, SumBlendAndMeanKeys) {
    // Centre 100; A' 110/70/40; B' 130/90/20: neighbours at offsets (-W, 0)
    // and (0, 0) from a centre at (W, 0).
    ImageBuf3<unsigned char> Q, A, B, O;
    halves<unsigned char>(Q, {0, 0, 0}, {100, 0, 0});
    halves<unsigned char>(A, {110, 70, 40}, {0, 0, 0});
    halves<unsigned char>(B, {0, 0, 0}, {130, 90, 20});
    ImageBuf<unsigned char> K, T, D, E;
    region(K), region(T), region(O), region(D);
    pairCandidateSumKey_8u_P3(Q, A, B, W, 0, -W, 0, 0, 0, K, O);
    EXPECT_TRUE(everywhere(K, 40));
    EXPECT_EQ(centre(O, 1), 80);
    pairSumKeyRowMean_8u_P3(Q, A, B, W, 0, -W, 0, 0, 0, K, T);
    EXPECT_TRUE(everywhere(K, 40));
    region(K, 5), region(E, 3);
    pairCandidateBlendKey_8u_P3(Q, A, B, W, 0, -W, 0, 0, 0, K, E, O);
    EXPECT_TRUE(everywhere(K, 21));  // mean(20, 5 + (20 - 3))
    EXPECT_EQ(centre(O, 2), 30);
    pairCandidateMeanKey_8u_P3(Q, A, B, W, 0, -W, 0, 0, 0, D, K, O);
    EXPECT_TRUE(everywhere(K, 20));
    EXPECT_TRUE(everywhere(D, 20));
    ImageBuf<unsigned char> q, ay, by;
    halves<unsigned char>(q, 0, 100);
    halves<unsigned char>(ay, 110, 0);
    halves<unsigned char>(by, 0, 130);
    pairCandidateMeanKey_8u_P3C1(A, B, q, ay, by, W, 0, -W, 0, 0, 0, D, K, O);
    EXPECT_TRUE(everywhere(K, 20));
    // The luma planes at their own offsets: ay read at (0, 0) + (W, 0).
    halves<unsigned char>(ay, 0, 90);
    pairCandidateMeanKeySplit_8u_P3C1(A, B, Q, ay, by, W, 0, -W, 0, 0, 0, 0, 0, 0, 0, D, K, O);
    EXPECT_TRUE(everywhere(K, 20));  // mean(30, 10)
    EXPECT_TRUE(everywhere(D, 20));
}

TEST(NeighbourPairs, RowMeanMixesEachRowWithTheOneBelow) {
    // Sum key by row: rows of B' differ, the last row is unchanged; a region
    // one row high is left as it is.
    ImageBuf3<unsigned char> Q, A, B;
    halves<unsigned char>(Q, {0, 0, 0}, {0, 0, 0});
    halves<unsigned char>(A, {0, 0, 0}, {0, 0, 0});
    B.alloc(W, H);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) at(B, k, x, y) = static_cast<unsigned char>(10 * y + 1);
    ImageBuf<unsigned char> K, T;
    region(K), region(T);
    pairSumKeyRowMean_8u_P3(Q, A, B, 0, 0, 0, 0, 0, 0, K, T);
    for (int y = 0; y < H - 1; ++y) EXPECT_EQ(at(K, 3, y), 10 * y + 6) << y;  // (10y + 1 + 10y + 11) / 2
    EXPECT_EQ(at(K, 3, H - 1), 10 * (H - 1) + 1);
    plane<unsigned char>(K, W, 1, [](int, int) { return 0; });
    pairSumKeyRowMean_8u_P3(Q, A, B, 0, 3, 0, 0, 0, 0, K, T);
    EXPECT_EQ(at(K, 0, 0), 31);
}

}  // namespace
