// The small 64f matrices (3x3 inverse, the two products) and the index
// sort of int keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "prim/matrix.h"
#include "prim/signal.h"

using namespace prim;

namespace {

TEST(SmallMatrices, InverseAndProducts) {
    // Row-major, with determinant 60 - 4.5 - 12 = 43.5, so the inverse exists and is well
    // conditioned enough for the tight tolerance below.
    const f64 m[9] = {4, 1, 2, 0.5, 3, -1, 2, 0, 5};
    f64 inv[9];
    ASSERT_EQ(matrixInvert3x3(m, inv), StsNoErr);
    f64 product[9];
    ASSERT_EQ(matrixMul(m, 3, 3, inv, 3, product), StsNoErr);
    // i % 4 == 0 picks elements 0, 4 and 8, the diagonal of the identity.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], i % 4 == 0 ? 1.0 : 0.0, 1e-14) << i;

    // transpose(a) * b with a 2 x 3 and b 2 x 2, and a (2 x 3) * c (3 x 1).
    const f64 a[6] = {1, 2, 3, 4, 5, 6}, b[4] = {1, -1, 2, 0.5}, c[3] = {1, 0, -2};
    f64 atb[6], ac[2];
    ASSERT_EQ(matrixMulTransposed(a, 2, 3, b, 2, atb), StsNoErr);
    // A 3 x 2 result, row by row: the first column of a is (1, 4), so the first element is 1 * 1 +
    // 4 * 2 = 9.
    const f64 wantAtb[6] = {9, 1, 12, 0.5, 15, 0};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(atb[i], wantAtb[i]) << i;
    ASSERT_EQ(matrixMul(a, 2, 3, c, 1, ac), StsNoErr);
    EXPECT_DOUBLE_EQ(ac[0], -5);
    EXPECT_DOUBLE_EQ(ac[1], -8);

    // The second row is twice the first. With such small integers the determinant, -2 - 4 + 6,
    // comes out as exactly zero.
    const f64 singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    f64 untouched[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(matrixInvert3x3(singular, untouched), StsDivByZero);
    EXPECT_EQ(untouched[4], 7.0);
    EXPECT_EQ(matrixMul(a, 0, 3, c, 1, ac), StsSizeErr);
    EXPECT_EQ(matrixMulTransposed(nullptr, 2, 3, b, 2, atb), StsNullPtrErr);
}

TEST(IndexSort, SortsKeysAndTellsWhereEachCameFrom) {
    std::mt19937 rng(11);
    // Short (insertion), long with wide keys (every digit) and negative
    // keys, long with few distinct keys, and all equal.
    const std::pair<int, std::uniform_int_distribution<int>> cases[] = {
        {17, std::uniform_int_distribution<int>(-5, 5)},
        {5000, std::uniform_int_distribution<int>(std::numeric_limits<int>::min(), std::numeric_limits<int>::max())},
        {3001, std::uniform_int_distribution<int>(0, 20)},
        {100, std::uniform_int_distribution<int>(42, 42)},
    };
    // Each pair is taken by value because drawing from a distribution modifies it and the array is
    // const.
    for (auto [n, keys] : cases) {
        std::vector<s32> before(static_cast<std::size_t>(n));
        for (s32& k : before) k = keys(rng);
        std::vector<s32> sorted = before;
        // -1 is no valid index, so an entry the sort never wrote fails the range check.
        std::vector<int> index(static_cast<std::size_t>(n), -1);
        ASSERT_EQ(sortIndexAscend(sorted.data(), index.data(), n), StsNoErr);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << n;
        std::vector<int> seen(static_cast<std::size_t>(n), 0);
        for (int i = 0; i < n; ++i) {
            // These have to be fatal checks, since the index is used as a subscript right after.
            ASSERT_GE(index[i], 0);
            ASSERT_LT(index[i], n);
            EXPECT_EQ(sorted[i], before[index[i]]);
            ++seen[index[i]];
        }
        // Matching keys alone prove too little: with 100 equal keys, an index array full of zeros
        // would pass the comparison above.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n) << "the indices are a permutation";
    }
    s32 one = 5;
    int at = -1;
    EXPECT_EQ(sortIndexAscend(&one, &at, 1), StsNoErr);
    EXPECT_EQ(at, 0);
    // An empty input is reported as a size error, not accepted as already sorted.
    EXPECT_EQ(sortIndexAscend(&one, &at, 0), StsSizeErr);
    EXPECT_EQ(sortIndexAscend(nullptr, &at, 1), StsNullPtrErr);
}

}  // namespace
