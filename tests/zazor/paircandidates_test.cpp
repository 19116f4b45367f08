// Pair candidates and their keys: hand-computed values on planes that are
// constant over each sampled region, and the filters' borders and gates on
// varied planes.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "planes.h"
#include "prim/arith.h"
#include "prim/copy.h"
#include "prim/filter.h"
#include "prim/median.h"
#include "prim/memory.h"
#include "zazor/paircandidates.h"

using namespace zazor;

namespace {

// The usual size of a sampled region. At 12 x 10 a 5 x 5 box still has an 8 x 6 interior within
// its border of two, and W doubles as the x offset that selects the right half of a plane made by
// halves.
constexpr int W = 12, H = 10;  // the region

// A three-plane image 2W x H: the left half (sampled at (0, 0)) holds
// `left`, the right half (sampled at (W, 0)) holds `right`, per plane.
template <class T>
void halves(ImageBuf3<T>& b, const int (&left)[3], const int (&right)[3]) {
    // A region taken from one half is flat, so a key made from it is flat too, and one
    // hand-computed value can hold for the border as well as the interior.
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
// The start value matters where a function reads its output plane before writing it, as
// pairCandidateBlendKey_8u_P3 does with K, and where a test has to show that old content is
// replaced.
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
    // cw weighs the chroma term and km the whole key, both in 64ths; cw = 8 drops chroma, and km
    // up to 64 does not scale. For cw = 9 and km = 128: luma mean(mean(10, 30), 20) = 20, chroma
    // 30 * 9 / 64 = 4, sum 24, doubled 48.
    int cw, km, key;
} const kFramePairCases[] = {
    {8, 64, 20},    // no chroma term
    {9, 64, 24},    // 20 + 30 * 9 / 64
    {64, 64, 50},   // 20 + 30
    {9, 128, 48},   // doubled
    {64, 200, 156}, // 50 * 200 / 64 = 156.25
    {64, 40, 50},   // km below 64 does not scale
};

// Four forms of one key are held against one table. The shift forms read both samples from one
// image, the frame forms from two; as N is passed for both and the positions agree, the numbers
// are the same. The key planes are cleared between calls so that a result cannot come from the
// call before.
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
        // Here sigma sits between the x and the y of the reference position, whereas the shift
        // form takes it after both.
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
    // The samples lie 60000 above the reference, more than a short can hold, so the absolute
    // difference stops at 32767. The two samples are equal, which makes the third difference 0.
    // Their mean still has to come out as 30000 although their sum does not fit a short.
    halves<short>(n16, 30000, 30000);
    region(K16), region(O16), region(L16), region(T16);
    shiftPairCandidate_16s_C1(r16, n16, 128, 0, 0, 0, 0, W, 0, K16, O16, L16, T16);
    EXPECT_TRUE(everywhere(K16, 32767));  // d = 32767; mean(0, 32767) = 16384 (halves to even); doubled
    EXPECT_TRUE(everywhere(O16, 30000));
    framePairCandidate_16s_C1(r16, n16, n16, 64, 0, 0, 0, 0, W, 0, K16, O16, L16, T16);
    EXPECT_TRUE(everywhere(K16, 16384));
}

// The frame-pair key is made in one pass; the whole-plane primitive steps
// it stands for, kept here as the reference, on random planes.
template <class T>
struct PlainPairKey {
    prim::Size roi{W, H};
    // Position (x, y) of plane k of a three-plane image, or of a plane.
    static std::pair<const T*, int> pos(const ImageBuf3<T>& b, int k, int x, int y) {
        return {prim::pixelAt(static_cast<const T*>(b.plane[k]), b.step, x, y), b.step};
    }
    // The overload for one plane takes a plane index too and ignores it, which lets key compile
    // for both image kinds from one body.
    static std::pair<const T*, int> pos(const ImageBuf<T>& b, int, int x, int y) {
        return {prim::pixelAt(static_cast<const T*>(b.data), b.step, x, y), b.step};
    }
    void diff(std::pair<const T*, int> a, std::pair<const T*, int> b, ImageBuf<T>& d) {
        prim::absDiff(a.first, a.second, b.first, b.second, d.data, d.step, roi);
    }
    // Scale 1 halves the sum, so acc becomes mean(a, acc). Chaining it is not an even mean of
    // three: the first two differences end with a quarter of the weight each and the last with
    // half. Differences 40, 0, 0 give 10, but 0, 0, 40 give 20.
    void mean(const ImageBuf<T>& a, ImageBuf<T>& acc) {
        prim::add(a.data, a.step, acc.data, acc.step, acc.data, acc.step, roi, 1);
    }
    // The key before its median.
    template <class Image>
    void key(const Image& R, const Image& N1, const Image& N2, int cw, int km, ImageBuf<T>& K) {
        ImageBuf<T> t, cb, cr;
        region(t), region(cb), region(cr);
        diff(pos(R, 0, 1, 2), pos(N1, 0, 0, 0), K);
        diff(pos(R, 0, 1, 2), pos(N2, 0, W, 1), t);
        mean(t, K);
        diff(pos(N1, 0, 0, 0), pos(N2, 0, W, 1), t);
        mean(t, K);
        // The type test is an ordinary condition, so the chroma block is compiled for one plane
        // too and merely skipped at run time. Chroma uses only the two differences to the
        // reference, with no sample-to-sample term as in luma.
        if (std::is_same_v<Image, ImageBuf3<T>> && cw > 8) {
            ImageBuf<T>* planes[2] = {&cb, &cr};
            for (int c = 1; c <= 2; ++c) {
                diff(pos(R, c, 1, 2), pos(N1, c, 0, 0), *planes[c - 1]);
                diff(pos(R, c, 1, 2), pos(N2, c, W, 1), t);
                mean(t, *planes[c - 1]);
            }
            mean(cr, cb);
            // The shift by 6 makes 64 the neutral factor, which is why it is skipped. The scaled
            // term is then added to K in full, not averaged like the steps before.
            if (cw != 64) prim::mulC(static_cast<T>(cw), cb.data, cb.step, roi, 6);
            prim::addInPlace(cb.data, cb.step, K.data, K.step, roi, 0);
        }
        // km comes last and so scales luma and chroma together. Factors below 64 are passed over,
        // so km can raise a key but never lower it.
        if (km > 64) prim::mulC(static_cast<T>(km), K.data, K.step, roi, 6);
    }
};

template <class T>
void randomPlanes(ImageBuf3<T>& b, int seed, int lo, int hi) {
    b.release();
    // Two extra rows, because the reference is read from y = 2 and a region of H rows then ends at
    // row 11.
    b.alloc(2 * W, H + 2);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < H + 2; ++y)
            for (int x = 0; x < 2 * W; ++x) at(b, k, x, y) = static_cast<T>(noise(x, y, seed + k, lo, hi));
}

// Random planes show what flat ones hide: the order of the roundings and the reach of the median.
// The cw values cover a dropped, the smallest used, the neutral and a large factor; the km values
// one below 64, the neutral one and two that scale.
TEST(FramePairs, OnePassKeyEqualsThePlaneStepsOnRandomPlanes) {
    ImageBuf3<unsigned char> R, N1, N2, O;
    randomPlanes(R, 1, 0, 255);
    randomPlanes(N1, 4, 0, 255);
    randomPlanes(N2, 7, 0, 255);
    for (const int cw : {8, 9, 64, 200})
        for (const int km : {40, 64, 128, 255}) {
            ImageBuf<unsigned char> K, L, T, ref;
            region(K), region(L), region(T), region(O), region(ref);
            // A sigma that does not smooth: the tile form's key is the median.
            framePairCandidateTile_8u_P3(R, N1, N2, cw, km, 1, 0.5f, 2, 0, 0, W, 1, K, O, L, T);
            PlainPairKey<unsigned char>().key(R, N1, N2, cw, km, ref);
            // The median reads a copy because its result goes into ref itself. Its window reaches
            // one pixel out, so only the inner 10 x 8 pixels are filtered and the outermost ring
            // keeps the unfiltered key.
            ImageBuf<unsigned char> copy;
            region(copy);
            prim::copy(ref.data, ref.step, copy.data, copy.step, {W, H});
            prim::filterMedianCross(prim::pixelAt(copy.data, copy.step, 1, 1), copy.step,
                                    prim::pixelAt(ref.data, ref.step, 1, 1), ref.step, {W - 2, H - 2}, 3);
            EXPECT_EQ(samples(K), samples(ref)) << cw << " " << km;
            EXPECT_EQ(samples(L), samples(ref)) << cw << " " << km;
        }
    // 16 bits, one plane, with differences that saturate.
    ImageBuf3<short> r3, n3;
    randomPlanes(r3, 2, -32768, 32767);
    randomPlanes(n3, 5, -32768, 32767);
    ImageBuf<short> r, n, K, O16, L, T, ref;
    plane<short>(r, 2 * W, H + 2, [&](int x, int y) { return at(r3, 0, x, y); });
    plane<short>(n, 2 * W, H + 2, [&](int x, int y) { return at(n3, 0, x, y); });
    for (const int km : {64, 100, 30000}) {
        region(K), region(O16), region(L), region(T), region(ref);
        framePairCandidate_16s_C1(r, n, n, static_cast<short>(km), 1, 2, 0, 0, W, 1, K, O16, L, T);
        PlainPairKey<short>().key(r, n, n, 64, km, ref);
        ImageBuf<short> copy;
        region(copy);
        prim::copy(ref.data, ref.step, copy.data, copy.step, {W, H});
        prim::filterMedianCross(prim::pixelAt(copy.data, copy.step, 1, 1), copy.step,
                                prim::pixelAt(ref.data, ref.step, 1, 1), ref.step, {W - 2, H - 2}, 3);
        EXPECT_EQ(samples(L), samples(ref)) << km;
    }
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
    // Luma 10 + 30 = 40, plus the chroma term of 60 at the neutral cw, plus the offset 5. T
    // carries the second key out, so here it is a result and not scratch: 20 + 5 = 25.
    EXPECT_TRUE(everywhere(K, 105));
    EXPECT_TRUE(everywhere(T, 25));
    EXPECT_EQ(centre(O, 1), 80);
    // With cw = 8 the chroma term goes, and the sum of 40 is doubled by km = 128. T stays at 20,
    // so the second key is not scaled.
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
    // Here a factor below 64 does lower the key, whereas the frame pairs of the table above leave
    // km = 40 without effect.
    EXPECT_TRUE(everywhere(K, 30));
    EXPECT_TRUE(everywhere(M, 30));
    EXPECT_EQ(centre(O, 2), 30);
}

// The larger of the pair's own key and the trajectory term wins, and a row also looks at the term
// one row down. Row 5 has A = 0 itself and takes 45 from row 6; row 4 finds only zeros in rows 4
// and 5 and keeps 20.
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
    // cw = 8 and sigma 0.5 keep chroma and smoothing out, so the step between rows stays sharp.
    // The cross median sees 45 in four of its five pixels on rows 5 and 6, but in only one on rows
    // 4 and 7, so both edges stay where they are.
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

// L is the key after its median and K the 5 x 5 mean of L. The box needs two pixels on either
// side, so the ring of two along the edge has no box value and K repeats L there.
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
            // Rounds sum / 25 to nearest in whole numbers: 37 gives 99 / 50 = 1 and 38 gives 101 /
            // 50 = 2. As 25 is odd, no tie can occur.
            EXPECT_EQ(at(K, x, y), (sum * 2 + 25) / 50) << x << "," << y;
        }
}

// M is the key before the Gaussian and K the key after it, so on random input the two differ when
// smoothing ran. The pair 0.79 and 0.8 pins the threshold, with 0.8 itself included.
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
    // In the border of two the box has no full window, and the difference at the second sample
    // stands in: (30 + 20) * 2 + 3 = 103. Inside it is (mean(10, 30) + 20) * 2 + 3 = 83.
    EXPECT_EQ(at(K, 1, 5), 103);
    EXPECT_EQ(at(K, W - 2, H - 1), 103);
    // The second key is the difference of the two B samples with the same factor and offset, 20 *
    // 2 + 3 = 43, and the border is no exception.
    EXPECT_TRUE(everywhere(Wk, 43));
    EXPECT_TRUE(everywhere(O, 50));
    ImageBuf<short> A16, B16, S16, K16, W16, O16;
    halves<short>(A16, 100, 100);
    halves<short>(B16, 110, 130);
    halves<short>(S16, 40, 60);
    region(K16), region(W16), region(O16);
    edgeLineCandidate_16s_C1(S16, B16, A16, &size, 64, -50, 0, 0, 0, 0, W, 0, K16, W16, O16);
    // A negative offset may push a 16-bit key below zero, where it is kept: 40 - 50 = -10 inside,
    // 50 - 50 = 0 in the border and 20 - 50 = -30 for the second key.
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

// The two overloads let checkTrajectoryRows pick the 8-bit or 16-bit function by sample type. The
// offsets, (1, 2) for X and Xp, (W, 1) for Yp and (2, 0) for Zp, are repeated in
// PlainTrajectory::run and in trajectoryRowsOf and must be changed together.
void trajectoryOf(const ImageBuf<unsigned char>& A, const ImageBuf<unsigned char>& B,
                                   const ImageBuf<unsigned char>& X, const ImageBuf<unsigned char>& Xp,
                                   const ImageBuf<unsigned char>& Yp, const ImageBuf<unsigned char>& Zp,
                                   ImageSize size, int km, ImageBuf<unsigned char>& K, ImageBuf<unsigned char>& Wk,
                                   ImageBuf<unsigned char>& O, ImageBuf<unsigned char>& T) {
    // The extra A arguments stand where the three-plane form takes its chroma sources; the row
    // form below has no such parameters.
    trajectoryCandidate_8u_C1(A, B, A, 0, 0, &size, static_cast<unsigned char>(km), X, Xp, 1, 2, A, Yp, W, 1, A, Zp, 2,
                              0, K, Wk, O, T);
}
void trajectoryOf(const ImageBuf<short>& A, const ImageBuf<short>& B, const ImageBuf<short>& X,
                                   const ImageBuf<short>& Xp, const ImageBuf<short>& Yp, const ImageBuf<short>& Zp,
                                   ImageSize size, int km, ImageBuf<short>& K, ImageBuf<short>& Wk,
                                   ImageBuf<short>& O, ImageBuf<short>& T) {
    trajectoryCandidate_16s_C1(A, B, A, 0, 0, &size, static_cast<short>(km), X, Xp, 1, 2, A, Yp, W, 1, A, Zp, 2, 0,
                               K, Wk, O, T);
}

void trajectoryRowsOf(const ImageBuf<unsigned char>& A, const ImageBuf<unsigned char>& B,
                      const ImageBuf<unsigned char>& X, const ImageBuf<unsigned char>& Xp,
                      const ImageBuf<unsigned char>& Yp, const ImageBuf<unsigned char>& Zp, ImageSize size, int km,
                      ImageBuf<unsigned char>& K, ImageBuf<unsigned char>& Wk, ImageBuf<unsigned char>& O, int y0,
                      int y1, CandidateRows<unsigned char>& work) {
    trajectoryCandidateRows_8u_C1(B, A, 0, 0, &size, static_cast<unsigned char>(km), X, Xp, 1, 2, Yp, W, 1, Zp, 2, 0,
                                  K, Wk, O, y0, y1, work);
}
void trajectoryRowsOf(const ImageBuf<short>& A, const ImageBuf<short>& B, const ImageBuf<short>& X,
                      const ImageBuf<short>& Xp, const ImageBuf<short>& Yp, const ImageBuf<short>& Zp, ImageSize size,
                      int km, ImageBuf<short>& K, ImageBuf<short>& Wk, ImageBuf<short>& O, int y0, int y1,
                      CandidateRows<short>& work) {
    trajectoryCandidateRows_16s_C1(B, A, 0, 0, &size, static_cast<short>(km), X, Xp, 1, 2, Yp, W, 1, Zp, 2, 0, K, Wk,
                                   O, y0, y1, work);
}

// The one-plane trajectory candidate is made row by row in one pass; the
// whole-plane primitive steps it stands for, kept here as the reference.
template <class T>
struct PlainTrajectory {
    prim::Size roi;
    static const T* pos(const ImageBuf<T>& b, int x, int y) {
        return prim::pixelAt(static_cast<const T*>(b.data), b.step, x, y);
    }
    void diff(const ImageBuf<T>& a, int ax, int ay, const ImageBuf<T>& b, int bx, int by, ImageBuf<T>& d) const {
        prim::absDiff(pos(a, ax, ay), a.step, pos(b, bx, by), b.step, d.data, d.step, roi);
    }
    // A at (0, 0) and (for B) the same; Xp and X at (1, 2), Yp at (W, 1),
    // Zp at (2, 0).
    void run(const ImageBuf<T>& A, const ImageBuf<T>& B, const ImageBuf<T>& X, const ImageBuf<T>& Xp,
             const ImageBuf<T>& Yp, const ImageBuf<T>& Zp, int km, ImageBuf<T>& K, ImageBuf<T>& Wk,
             ImageBuf<T>& O) const {
        ImageBuf<T> t;
        plane<T>(t, roi.width, roi.height, [](int, int) { return T{0}; });
        diff(A, 0, 0, Xp, 1, 2, K);
        diff(B, 0, 0, Yp, W, 1, Wk);
        // The sum goes into Wk and leaves K alone, because the border of K must go on holding the
        // bare difference of A and Xp.
        prim::addInPlace(K.data, K.step, Wk.data, Wk.step, roi, 0);
        // A 5 x 5 window needs more than four columns and rows. On the 12 x 10 region the box
        // fills the inner 8 x 6 pixels; at 4 x 10 or 12 x 4 there is nothing to fill and K stays
        // the bare difference.
        if (roi.width > 4 && roi.height > 4)
            prim::filterBox(prim::pixelAt(Wk.data, Wk.step, 2, 2), Wk.step, prim::pixelAt(K.data, K.step, 2, 2),
                            K.step, {roi.width - 4, roi.height - 4}, 5);
        if (km != 64) prim::mulC(static_cast<T>(km), K.data, K.step, roi, 6);
        // The difference of B and Yp is made again, since the sum for the box overwrote it.
        diff(B, 0, 0, Yp, W, 1, Wk);
        // O is borrowed as a spare plane here. Its real content, X, arrives with the final copy,
        // which therefore has to stay behind the row means.
        prim::copy(Wk.data, Wk.step, O.data, O.step, roi);
        // A row is averaged with the unaveraged row below it; the last row has none below and
        // keeps its value.
        for (int y = 0; y + 1 < roi.height; ++y)
            prim::add(prim::rowAt(Wk.data, Wk.step, y), Wk.step, prim::rowAt(O.data, O.step, y + 1), O.step,
                      prim::rowAt(Wk.data, Wk.step, y), Wk.step, {roi.width, 1}, 1);
        diff(Xp, 1, 2, Zp, 2, 0, t);
        prim::add(t.data, t.step, Wk.data, Wk.step, Wk.data, Wk.step, roi, 1);
        if (km != 64) prim::mulC(static_cast<T>(km), Wk.data, Wk.step, roi, 6);
        prim::copy(pos(X, 1, 2), X.step, O.data, O.step, roi);
    }
};

template <class T>
void checkTrajectoryRows(int lo, int hi, std::initializer_list<int> scales) {
    ImageBuf<T> A, B, X, Xp, Yp, Zp;
    int seed = 20;
    for (ImageBuf<T>* p : {&A, &B, &X, &Xp, &Yp, &Zp}) {
        const int s = seed++;
        plane<T>(*p, 2 * W, H + 2, [&](int x, int y) { return static_cast<T>(noise(x, y, s, lo, hi)); });
    }
    // With the box, and regions too small for it (the key is then the
    // difference alone).
    for (const ImageSize size : {ImageSize{W, H}, ImageSize{4, H}, ImageSize{W, 4}})
        for (const int km : scales) {
            ImageBuf<T> K, Wk, O, Tb, rK, rW, rO;
            for (ImageBuf<T>* p : {&K, &Wk, &O, &Tb, &rK, &rW, &rO})
                plane<T>(*p, size.width, size.height, [](int, int) { return T{0}; });
            trajectoryOf(A, B, X, Xp, Yp, Zp, size, km, K, Wk, O, Tb);
            PlainTrajectory<T>{{size.width, size.height}}.run(A, B, X, Xp, Yp, Zp, km, rK, rW, rO);
            EXPECT_EQ(samples(K), samples(rK)) << km << " " << size.width << "x" << size.height;
            EXPECT_EQ(samples(Wk), samples(rW)) << km << " " << size.width << "x" << size.height;
            EXPECT_EQ(samples(O), samples(rO)) << km << " " << size.width << "x" << size.height;
            // In bands of rows cut inside the box's reach, made out of
            // order with fresh work rows: the same rows.
            ImageBuf<T> bK, bW, bO;
            for (ImageBuf<T>* p : {&bK, &bW, &bO}) plane<T>(*p, size.width, size.height, [](int, int) { return T{0}; });
            // The bands are rows 4 to the end, 0 to 2, and 3. An end of 99 lies past the region
            // and must be cut to its height, and with four rows the first band is empty. On the
            // full region row 3 needs rows 1 to 5 for its box and row 4 for its row mean, which
            // belong to other bands.
            for (const auto& [y0, y1] : {std::pair{4, 99}, std::pair{0, 3}, std::pair{3, 4}}) {
                CandidateRows<T> work;
                trajectoryRowsOf(A, B, X, Xp, Yp, Zp, size, km, bK, bW, bO, y0, y1, work);
            }
            EXPECT_EQ(samples(bK), samples(rK)) << km << " in bands";
            EXPECT_EQ(samples(bW), samples(rW)) << km << " in bands";
            EXPECT_EQ(samples(bO), samples(rO)) << km << " in bands";
        }
}

TEST(FieldLines, OnePassTrajectoryEqualsThePlaneStepsOnRandomPlanes) {
    // 64 skips the scaling, 255 drives larger differences past the byte range (100 * 255 / 64 is
    // about 398), and 1 leaves hardly anything of the key.
    checkTrajectoryRows<unsigned char>(0, 255, {64, 90, 128, 255, 1});
    // 16 bits with differences that saturate, and scales that saturate.
    checkTrajectoryRows<short>(-32768, 32767, {64, 100, 30000, -7});
}

// The chroma term goes into Wk alone and leaves K to luma. Unlike in the one-plane forms, K has
// the same value in the border as inside.
TEST(FieldLines, ThreePlaneFormsOnConstantRegions) {
    const ImageSize size{W, H};
    ImageBuf<unsigned char> A, B, K, Wk, T;
    ImageBuf3<unsigned char> S, O;
    halves<unsigned char>(A, 100, 100);
    halves<unsigned char>(B, 110, 130);
    halves<unsigned char>(S, {40, 10, 50}, {60, 30, 20});  // chroma differences 20 and 30: mean 25
    for (const bool sep : {false, true}) {
        region(K), region(Wk), region(O), region(T);
        // The Sep form takes no sigma, while the other one is given 2; on flat keys smoothing
        // changes nothing, so one set of numbers serves both.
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
    // Only the start value of T varies between the two passes; K and Wk are cleared to 0 before
    // either call. Sigma 1.2 lies above the 0.8 from which the tile form smooths.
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

// Outputs and scratch planes come fresh from the allocator: whatever their
// blocks held, every member writes the same bytes.
TEST(AllMembers, ResultsDoNotDependOnWhatNewBlocksHeld) {
    ImageBuf3<unsigned char> R, N, F;
    varied(R, 11);
    varied(N, 12);
    varied(F, 13);
    ImageBuf<unsigned char> A, B, Xp;
    plane<unsigned char>(A, 2 * W, H + 2, [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 21, 0, 255)); });
    plane<unsigned char>(B, 2 * W, H + 2, [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 22, 0, 255)); });
    plane<unsigned char>(Xp, 2 * W, H + 2, [](int x, int y) { return static_cast<unsigned char>(noise(x, y, 23, 0, 255)); });
    ImageBuf<short> r16, n16;
    plane<short>(r16, 2 * W, H + 2, [](int x, int y) { return static_cast<short>(noise(x, y, 24, -32768, 32767)); });
    plane<short>(n16, 2 * W, H + 2, [](int x, int y) { return static_cast<short>(noise(x, y, 25, -32768, 32767)); });
    const ImageSize size{W, H};
    auto run = [&](int fill) {
        // The hook presets newly allocated blocks with the given byte, and the -1 before the
        // return ends that for the tests that follow. A pixel left unwritten, or read before it is
        // written, would carry 0x00 in one run and 0xFF in the other.
        prim::test_hooks::fillNewImageBlocks(fill);
        std::vector<int> out;
        auto keep = [&](const auto& b) {
            for (const auto v : samples(b)) out.push_back(v);
        };
        auto keep3 = [&](ImageBuf3<unsigned char>& b) {
            for (int k = 0; k < 3; ++k)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) out.push_back(at(b, k, x, y));
        };
        // Allocates without writing, unlike region, whose zeros would hide a dependence on old
        // content. The release comes first so that the next call does not simply find the results
        // of the last one in its planes.
        auto fresh = [](auto& b) {
            b.release();
            b.alloc(W, H);
        };
        ImageBuf<unsigned char> K, L, T, M, D;
        ImageBuf3<unsigned char> O;
        ImageBuf<short> K16, O16, L16, T16;
        fresh(K), fresh(L), fresh(T), fresh(O);
        shiftPairCandidate_8u_P3(R, N, 20, 100, 1, 1, 0, 2, W, 0, K, O, L, T);
        keep(K), keep(L), keep3(O);
        fresh(K), fresh(M), fresh(T), fresh(O);
        shiftPairCandidateTile_8u_P3(R, N, 64, 64, 1, 1, 1.1f, 0, 2, W, 0, K, O, M, T);
        keep(K), keep(M);
        fresh(K), fresh(L), fresh(T);
        fresh(K16), fresh(O16), fresh(L16), fresh(T16);
        shiftPairCandidate_16s_C1(r16, n16, 90, 1, 1, 0, 2, W, 0, K16, O16, L16, T16);
        keep(K16), keep(L16), keep(O16);
        fresh(K), fresh(M), fresh(T), fresh(O);
        selfPairCandidate_8u_P3(F, &size, 30, 70, 0, 0, 1.3f, W, 2, K, M, O, T);
        keep(K), keep(M), keep3(O);
        fresh(K), fresh(M), fresh(T), fresh(O);
        fieldPairCandidateMaxKey_8u_P3(R, &size, 30, 70, N, 0, 1.3f, 1, F, W, 2, 1, 1, N, 2, 2, 0, 1, F, 3, 0, K, M,
                                       O, T);
        keep(K), keep(M), keep3(O);
        fresh(K), fresh(T), fresh(O);
        shiftPairCandidateSumKey_8u_P3(R, N, F, 30, 70, 4, 1.3f, 1, 1, 0, 2, W, 0, K, O, T);
        // T is kept here because the sum-key form returns its second key in it; after the other
        // calls it counts as scratch and is not compared.
        keep(K), keep(T), keep3(O);
        fresh(K), fresh(T), fresh(O);
        framePairCandidateGauss_8u_P3(R, &size, 30, 70, 1, 1, 1.3f, N, 0, 2, F, W, 0, K, O, T);
        keep(K), keep3(O);
        fresh(K), fresh(L), fresh(D);
        edgeLineCandidate_8u_C1(Xp, B, A, &size, 100, 2, 1, 1, 0, 0, W, 2, K, L, D);
        keep(K), keep(L), keep(D);
        fresh(K), fresh(L), fresh(T), fresh(O);
        edgeLineCandidateSep_8u_P3(F, B, A, &size, 30, 100, 2, 1, 1, 0, 0, W, 2, K, L, O, T);
        keep(K), keep(L), keep3(O);
        fresh(K), fresh(L), fresh(T), fresh(D);
        trajectoryCandidate_8u_C1(A, B, A, 1, 1, &size, 100, Xp, Xp, 0, 0, A, B, W, 2, A, A, 2, 1, K, L, D, T);
        keep(K), keep(L), keep(D);
        fresh(K), fresh(L), fresh(T), fresh(O);
        trajectoryCandidateSep_8u_P3(R, B, A, 1, 1, &size, 30, 100, F, Xp, 0, 0, N, B, W, 2, R, A, 2, 1, K, L, O, T);
        keep(K), keep(L), keep3(O);
        fresh(K), fresh(T);
        // The neighbour offsets are relative to the centre at (W, 1): N is read from (0, 2) and F
        // from (W - 3, 1).
        pairSumKeyRowMean_8u_P3(R, N, F, W, 1, -W, 1, -3, 0, K, T);
        keep(K);
        fresh(K), fresh(D), fresh(O);
        pairCandidateMeanKey_8u_P3(R, N, F, W, 1, -W, 1, -3, 0, D, K, O);
        keep(K), keep(D), keep3(O);
        prim::test_hooks::fillNewImageBlocks(-1);
        return out;
    };
    // A run sets and clears its own fill, so the order in which the two arguments are evaluated
    // does not matter.
    EXPECT_EQ(run(0x00), run(0xFF));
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
    // Luma only: |100 - 110| + |100 - 130| = 40. The centre's chroma is 0 against 70 and 90 in Cb
    // and would show at once if it were counted.
    pairCandidateSumKey_8u_P3(Q, A, B, W, 0, -W, 0, 0, 0, K, O);
    EXPECT_TRUE(everywhere(K, 40));
    EXPECT_EQ(centre(O, 1), 80);
    pairSumKeyRowMean_8u_P3(Q, A, B, W, 0, -W, 0, 0, 0, K, T);
    EXPECT_TRUE(everywhere(K, 40));
    // K and E are inputs here: K is read as the running key, and E is taken off the new term
    // before K is overwritten.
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
    // D stays at 20 although ay and by are now 40 apart (90 and 130), so it is not their
    // difference.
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
    // K is one row high now while T still has H rows. The centre at y = 3 reads row 3 of B, 3 * 10
    // + 1 = 31; a mean with row 4 would have given 36.
    pairSumKeyRowMean_8u_P3(Q, A, B, 0, 3, 0, 0, 0, 0, K, T);
    EXPECT_EQ(at(K, 0, 0), 31);
}

}  // namespace
