// The primitives of the block-matching denoisers: complex products and
// magnitudes, the Hamming window, the square in-place transpose and the
// first minimum of a region.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "prim/prim.h"

using namespace prim;

namespace {

// Each primitive is run on small arrays and compared with a reference built in the test:
// double-precision complex numbers, the window formula, or tables of cases with known answers.
// Where a primitive may overwrite its input, the test keeps a copy or a separate result to compare
// against. Exact comparison is used where the result is fully determined, and a tolerance where
// rounding may differ. Null pointers, empty lengths and unsuitable sizes are checked by their
// status codes.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<f32c> randomComplex(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::vector<f32c> v(static_cast<std::size_t>(n));
    // A braced list is evaluated left to right, so the real part takes the first draw and a seed
    // gives the same pairing on every run.
    for (f32c& c : v) c = {u(rng), u(rng)};
    return v;
}

TEST(ComplexVectors, ProductsAndMagnitudesMatchTheComplexNumbers) {
    const int n = 37;  // not a multiple of any vector width
    const std::vector<f32c> a = randomComplex(n, 1), b = randomComplex(n, 2);
    // The real-by-complex product below runs in place, so scaled starts as a copy and b stays
    // intact for the reference.
    std::vector<f32c> product(n), scaled = b;
    std::vector<f32> gains(n), magnitude(n);
    for (int i = 0; i < n; ++i) gains[i] = 0.1f * i;
    ASSERT_EQ(vectorMulComplex(a.data(), b.data(), product.data(), n), StsNoErr);
    ASSERT_EQ(vectorMulRealComplex(gains.data(), scaled.data(), scaled.data(), n), StsNoErr);
    ASSERT_EQ(vectorMagnitude(a.data(), magnitude.data(), n), StsNoErr);
    for (int i = 0; i < n; ++i) {
        const std::complex<double> x(a[i].re, a[i].im), y(b[i].re, b[i].im), xy = x * y;
        // Components lie within -2..2, so a result can approach 8, where neighbouring floats are
        // about 5e-7 apart; 1e-5 leaves room for the few roundings of two products and a sum.
        EXPECT_NEAR(product[i].re, xy.real(), 1e-5) << i;
        EXPECT_NEAR(product[i].im, xy.imag(), 1e-5) << i;
        // One float multiplication has one correctly rounded result, so this comparison is exact.
        EXPECT_EQ(scaled[i].re, gains[i] * b[i].re) << i;
        EXPECT_EQ(scaled[i].im, gains[i] * b[i].im) << i;
        EXPECT_NEAR(magnitude[i], std::abs(x), 1e-6) << i;
    }
    // In place on the first operand: no conjugation, as a spectrum product.
    std::vector<f32c> inPlace = a;
    vectorMulComplex(inPlace.data(), b.data(), inPlace.data(), n);
    // The imaginary part needs both original components. An implementation that stored the real
    // part before reading it again would go wrong here.
    for (int i = 0; i < n; ++i) EXPECT_EQ(inPlace[i].im, product[i].im);

    EXPECT_EQ(vectorMulComplex(a.data(), nullptr, product.data(), n), StsNullPtrErr);
    EXPECT_EQ(vectorMagnitude(a.data(), magnitude.data(), 0), StsSizeErr);
}

TEST(WinHamming, WeightsFromPointZeroEightToOne) {
    std::vector<f32> v(9, 2.0f);
    ASSERT_EQ(winHammingInPlace(v.data(), 9), StsNoErr);
    const double pi = 3.14159265358979323846;
    // Exact equality holds only if the weight and product are computed in double and rounded to
    // float once.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(v[k], static_cast<f32>(2.0f * (0.54 - 0.46 * std::cos(2 * pi * k / 8)))) << k;
    EXPECT_FLOAT_EQ(v[0], 0.16f);
    EXPECT_FLOAT_EQ(v[4], 2.0f);
    EXPECT_EQ(winHammingInPlace(v.data(), 2), StsSizeErr);
    EXPECT_EQ(winHammingInPlace(nullptr, 9), StsNullPtrErr);
}

TEST(TransposeInPlace, SwapsAcrossTheDiagonalInsideTheRegion) {
    const int stride = 7;  // a padded row of a 5 x 5 region
    std::vector<f32> img(stride * 5, -1.0f);
    // The value 10 * y + x encodes the position, so a misplaced sample shows where it came from.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) img[y * stride + x] = static_cast<f32>(10 * y + x);
    ASSERT_EQ(transposeInPlace(img.data(), stride * 4, {5, 5}), StsNoErr);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(img[y * stride + x], static_cast<f32>(10 * x + y)) << x << "," << y;
        EXPECT_EQ(img[y * stride + 5], -1.0f) << "the padding is left alone";
    }
    // A region that is not square would change shape, which cannot be done in place within the
    // same rows.
    EXPECT_EQ(transposeInPlace(img.data(), stride * 4, {5, 4}), StsSizeErr);
}

TEST(MinIndex, FirstSmallestInRowOrderWhateverTheWidth) {
    struct Case {
        const char* what;
        std::vector<f32> values;  // rows of `width`
        int width;
        f32 value;
        int x, y;
    };
    const Case cases[] = {
        {"a tie across rows goes to the upper row", {5, 2, 7, 9, 2, 8}, 3, 2, 1, 0},
        {"a tie in one row goes to the left", {5, 9, 3, 7, 3, 3, 8, 9, 9, 9}, 10, 3, 2, 0},
        {"minus zero and zero tie", {1, -0.0f, 0.0f, 4}, 2, 0.0f, 1, 0},
        {"NaN elsewhere is never the minimum", {3, kNaN, 2, kNaN, 5, 1, kNaN, 7}, 4, 1, 1, 1},
        {"NaN first is reported at the origin", {kNaN, 1, 2, 3}, 2, kNaN, 0, 0},
        {"a long row", std::vector<f32>(33, 4.0f), 33, 4.0f, 0, 0},
    };
    for (const Case& c : cases) {
        const int height = static_cast<int>(c.values.size()) / c.width;
        f32 value = 0;
        // The position starts outside the region, so a call that leaves it unset cannot pass.
        Point at{-1, -1};
        ASSERT_EQ(minIndex(c.values.data(), c.width * 4, {c.width, height}, &value, &at), StsNoErr) << c.what;
        // NaN compares unequal to itself, so the expected NaN needs its own test.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(value)) << c.what;
        } else {
            EXPECT_EQ(value, c.value) << c.what;
        }
        EXPECT_EQ(at.x, c.x) << c.what;
        EXPECT_EQ(at.y, c.y) << c.what;
    }
}

// The phase lies above -pi and up to pi inclusive. The standard atan2 gives -pi for a negative
// real part with an imaginary part of -0, so that row of the table checks that the result is pi
// instead.
TEST(PolarForm, PhaseInTheHalfOpenRangeAndBackAgain) {
    const float pi = 3.14159265358979323846f;
    struct Case {
        float re, im, magnitude, phase;
    };
    const Case cases[] = {
        {1, 0, 1, 0},        {0, 2, 2, pi / 2},   {-3, 0, 3, pi},  {-3, -0.0f, 3, pi},  // never -pi
        {0, -1, 1, -pi / 2}, {-1, -1, std::sqrt(2.0f), -3 * pi / 4}, {0, 0, 0, 0},     {3, 4, 5, std::atan2(4.0f, 3.0f)},
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<f32> re(n), im(n), mag(n), phase(n);
    for (int i = 0; i < n; ++i) {
        re[i] = cases[i].re;
        im[i] = cases[i].im;
    }
    ASSERT_EQ(vectorCartToPolar(re.data(), im.data(), mag.data(), phase.data(), n), StsNoErr);
    for (int i = 0; i < n; ++i) {
        EXPECT_FLOAT_EQ(mag[i], cases[i].magnitude) << i;
        EXPECT_FLOAT_EQ(phase[i], cases[i].phase) << i;
        EXPECT_GT(phase[i], -pi) << i;
    }
    // Back again in place: the polar planes become the Cartesian ones.
    ASSERT_EQ(vectorPolarToCart(mag.data(), phase.data(), mag.data(), phase.data(), n), StsNoErr);
    for (int i = 0; i < n; ++i) {
        // After the in-place call mag holds real parts and phase holds imaginary parts. The
        // tolerance is absolute because pi is not exact in float: 3 * sin(pi) comes out near
        // -2.6e-7 rather than 0.
        EXPECT_NEAR(mag[i], re[i], 1e-6f) << i;
        EXPECT_NEAR(phase[i], im[i], 1e-6f) << i;
    }
    // In place the other way: magnitude over re, phase over im.
    std::vector<f32> a = re, b = im;
    // Both outputs overwrite the inputs they are computed from, so each pair must be read in full
    // before either half is stored.
    ASSERT_EQ(vectorCartToPolar(a.data(), b.data(), a.data(), b.data(), n), StsNoErr);
    for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(a[i], cases[i].magnitude) << i;
    EXPECT_EQ(vectorCartToPolar(re.data(), nullptr, mag.data(), phase.data(), n), StsNullPtrErr);
    EXPECT_EQ(vectorPolarToCart(mag.data(), phase.data(), re.data(), im.data(), 0), StsSizeErr);
}

}  // namespace
